#include "net/ip.h"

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

bool ip_lengths_sound(const uint8_t* ip) {
    int header = ip_header_bytes(ip);
    int total = ip_total_bytes(ip);
    return header >= ip_field::min_header && total >= header && total <= ip_slot_capacity() &&
           total <= pkt_packet_length(ip);
}

void ip_input(uint8_t* ip) {
    if (ip_lengths_sound(ip)) {
        if (inet_checksum(ip, uint16_t(ip_header_bytes(ip))) != 0xFFFF) {
            if (net_debug > 0) scr_puts("\n\rIP: Bad Checksum\n\r");
        } else {
            switch (ip[ip_field::protocol]) {
            case ip_proto_icmp: icmp_input(ip); break;
            case ip_proto_tcp: tcp_input(ip); break;
            case ip_proto_udp: udp_input(ip); break;
            default: break;
            }
        }
    }
    pkt_free(ip);
}

void ip_fill_header(uint8_t* ip, uint8_t tos, uint16_t total_length, uint16_t identification,
                    uint16_t fragment, uint8_t ttl, uint8_t protocol, uint32_t source, uint32_t destination) {
    ip[ip_field::version_ihl] = 0x45;
    ip[ip_field::tos] = tos;
    wire_put16(ip + ip_field::total_length, total_length);
    wire_put16(ip + ip_field::identification, identification);
    wire_put16(ip + ip_field::fragment, fragment);
    ip[ip_field::ttl] = ttl;
    ip[ip_field::protocol] = protocol;
    host_put16(ip + ip_field::checksum, 0);
    wire_put32(ip + ip_field::source, source);
    wire_put32(ip + ip_field::destination, destination);
    host_put16(ip + ip_field::checksum, uint16_t(~inet_checksum(ip, ip_field::min_header)));
}
