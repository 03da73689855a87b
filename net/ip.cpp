/*
 * Checks received IP datagrams and passes them up, and completes the headers of outgoing ones. On
 * input one view of the slot serves both the checks and the protocol handler, and the slot is
 * freed once the handler returns. On output the payload is built in the single transmit frame
 * between ip_output_begin and ip_output_send, so no other packet may be formatted between those
 * two calls.
 */
#include "net/ip.h"

#include <algorithm>
#include <cstring>

#include "net/checksum.h"
#include "net/icmp.h"
#include "net/link.h"
#include "net/tcp/tcp.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "net/wire.h"

uint16_t ip_id;
uint16_t net_debug;

int16_t net_set_debug(int16_t level) {
    net_debug = uint16_t(level);
    return level;
}

int ip_slot_capacity() { return pkt_frame_size - pkt_hdr_len; }

bool ip_take_received(ip_view& view, uint8_t* ip) {
    // The smaller bound wins: on Ethernet a slot offers 1600 - 14 = 1586 bytes, but a 60-byte
    // frame leaves only 46.
    return view.take(ip, std::min<int>(ip_slot_capacity(), pkt_packet_length(ip)));
}

void ip_input(uint8_t* ip) {
    ip_view datagram;
    if (ip_take_received(datagram, ip)) {
        // Summed together with its stored checksum, an intact header gives 0xFFFF.
        if (inet_checksum(ip, uint16_t(datagram.header)) != 0xFFFF) {
            if (net_debug > 0) scr_puts("\n\rIP: Bad Checksum\n\r");
        } else {
            switch (datagram.protocol()) {
            case ip_proto_icmp: icmp_input(datagram); break;
            case ip_proto_tcp: tcp_input(datagram); break;
            case ip_proto_udp: udp_input(datagram); break;
            default: break;
            }
        }
    }
    pkt_free(ip);
}

void ip_fill_header(uint8_t* ip, uint16_t total_length, const ip_header_fields& fields) {
    ip[ip_field::version_ihl] = 0x45;
    ip[ip_field::tos] = fields.tos;
    wire_put16(ip + ip_field::total_length, total_length);
    wire_put16(ip + ip_field::identification, fields.identification);
    wire_put16(ip + ip_field::fragment, fields.fragment);
    ip[ip_field::ttl] = fields.ttl;
    ip[ip_field::protocol] = fields.protocol;
    // The field must be zero while the header is summed.
    host_put16(ip + ip_field::checksum, 0);
    wire_put32(ip + ip_field::source, fields.source);
    wire_put32(ip + ip_field::destination, fields.destination);
    host_put16(ip + ip_field::checksum, uint16_t(~inet_checksum(ip, ip_field::min_header)));
}

uint8_t* ip_output_begin(const uint8_t* destination_hw) { return pkt_format(destination_hw, pkt_word_ip); }

int ip_output_send(uint8_t* ip, uint16_t payload_length, const ip_header_fields& fields) {
    const uint16_t total = uint16_t(ip_field::min_header + payload_length);
    ip_fill_header(ip, total, fields);
    return pkt_send(total);
}
