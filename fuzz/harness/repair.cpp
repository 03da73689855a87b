/*
 * Rewrites the checksums of a fuzzed IP datagram in place. Lengths are checked before each read,
 * because the header fields they come from are fuzzed too.
 */
#include "fuzz/harness/repair.h"

#include <algorithm>

#include "net/checksum.h"
#include "net/tcp/segment.h"
#include "net/wire.h"

namespace fuzz {

void repair_ip_checksum(uint8_t* ip, int length) {
    if (length < ip_field::min_header) return;
    const int header = ip_header_bytes(ip);
    if (header < ip_field::min_header || header > length) return;
    // The field counts as 0 in its own sum, so it is cleared before summing.
    host_put16(ip + ip_field::checksum, 0);
    host_put16(ip + ip_field::checksum, uint16_t(~inet_checksum(ip, uint16_t(header))));
}

void repair_transport_checksum(uint8_t* ip, int length) {
    if (length < ip_field::min_header) return;
    const int header = ip_header_bytes(ip);
    // A total length of 1500 in a 60-byte buffer is cut to 60, which leaves 40 bytes of payload
    // behind a 20-byte header.
    const int total = std::min(ip_total_bytes(ip), length);
    if (header < ip_field::min_header || total < header) return;
    // The transport sum covers the whole datagram, which a fragment does not hold.
    if (wire_get16(ip + ip_field::fragment) & (ip_flag_more_fragments | ip_offset_mask)) return;
    uint8_t* payload = ip + header;
    const int size = total - header;
    const uint8_t protocol = ip[ip_field::protocol];
    int field;
    switch (protocol) {
    case ip_proto_icmp: field = icmp_field::checksum; break;
    case ip_proto_udp: field = udp_field::checksum; break;
    case ip_proto_tcp: field = tcp_field::checksum; break;
    default: return;
    }
    if (size < field + 2) return;
    host_put16(payload + field, 0);
    uint16_t sum = inet_checksum(payload, uint16_t(size));
    if (protocol != ip_proto_icmp) {
        // UDP and TCP cover the pseudo header too; UDP's own length field
        // gives the length it sums when that lies within the payload.
        int covered = size;
        if (protocol == ip_proto_udp && size >= udp_field::header) {
            covered = wire_get16(payload + udp_field::length);
            // Returning here leaves the field at the 0 written above, which in UDP means that no
            // checksum was made.
            if (covered < udp_field::header || covered > size) return;
            sum = inet_checksum(payload, uint16_t(covered));
        }
        net_pseudo_header pseudo;
        pseudo_header_fill(pseudo, ip_source(ip), ip_destination(ip), protocol, uint16_t(covered));
        sum = pseudo_header_sum(pseudo, sum, 0);
    }
    host_put16(payload + field, uint16_t(~sum));
}

}  // namespace fuzz
