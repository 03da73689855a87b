/*
 * Takes a sent frame apart layer by layer and reports a finding at the first broken rule. The link
 * header decides between ARP and IP, and an unfragmented IP payload goes on to the ICMP, UDP or
 * TCP check. The checks depend on finding() not returning: once a length has passed require, the
 * reads behind it stay inside the frame, so the order of the checks matters. Addresses are
 * compared with the station's present settings, so a frame has to be checked as it goes out,
 * before those settings change.
 */
#include "fuzz/harness/reply_check.h"

#include <cstring>

#include "fuzz/harness/station.h"
#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/link.h"
#include "net/wire.h"
#include "pc/nic/nic.h"

namespace fuzz {

namespace {

// The frame being checked, for the report.
const uint8_t* checked_frame;
int checked_length;

void require(bool sound, const char* what) {
    if (!sound) finding(what, checked_frame, checked_length);
}

// A right checksum makes the sum over all it covers, itself included, come to all ones: data
// summing to 0x1234 stores 0xEDCB, and the two add up to 0xFFFF.
bool sums_to_ones(const uint8_t* data, int length) { return inet_checksum(data, uint16_t(length)) == 0xFFFF; }

// A source the station may send from: one of its addresses. While it has
// none it takes UDP to any address (BOOTP), and a socket answers from the
// address its datagram came to.
bool own_source(uint32_t address) { return net_is_my_ip(address) || cfg_my_ip == 0; }

void check_arp(const uint8_t* frame, int length) {
    // Only a minimum, since the padding of a short Ethernet frame may follow the ARP packet.
    require(length >= ethernet_header + arp_field::packet, "ARP frame too short");
    const uint8_t* arp = frame + ethernet_header;
    require(wire_get16(arp + arp_field::hardware_type) == 1, "ARP hardware type is not Ethernet");
    require(wire_get16(arp + arp_field::protocol_type) == 0x0800, "ARP protocol type is not IP");
    require(arp[arp_field::hardware_length] == 6 && arp[arp_field::protocol_length] == 4, "ARP address lengths");
    require(std::memcmp(arp + arp_field::sender_hw, pkt_my_hw, 6) == 0, "ARP sender is not the station's address");
    require(own_source(wire_get32(arp + arp_field::sender_ip)), "ARP sender IP is not the station's");
    const uint16_t opcode = wire_get16(arp + arp_field::opcode);
    // A request goes to everyone because the target's hardware address is what it asks for. A
    // reply already names its target, so the frame's destination must be that same address.
    if (opcode == 1) {
        require(std::memcmp(frame, pkt_bcast_hw, 6) == 0, "ARP request not broadcast");
    } else {
        require(opcode == 2, "ARP opcode neither request nor reply");
        require(std::memcmp(frame, arp + arp_field::target_hw, 6) == 0, "ARP reply not sent to its target");
    }
}

void check_icmp(const uint8_t* icmp, int length) {
    require(length >= icmp_field::data, "ICMP message shorter than its header");
    require(sums_to_ones(icmp, length), "ICMP checksum");
    const uint8_t type = icmp[icmp_field::type];
    if (type == 3) {
        // An error quotes the offending header and the 8 bytes behind it.
        require(length >= icmp_field::data + ip_field::min_header + 8, "ICMP error quotes too little");
        const int quoted = ip_header_bytes(icmp + icmp_field::data);
        // A quoted header with 4 bytes of options is 24 bytes long, so the message must be 8 + 24
        // + 8 = 40 bytes.
        require(quoted >= ip_field::min_header && length == icmp_field::data + quoted + 8,
                "ICMP error length differs from the quoted header and 8 bytes");
    } else {
        require(type == 0 || type == 8, "ICMP type the station does not send");
    }
}

void check_transport_sum(const uint8_t* ip, const uint8_t* segment, int length, uint8_t protocol, const char* what) {
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, ip_source(ip), ip_destination(ip), protocol, uint16_t(length));
    // The segment's sum includes its checksum field, so adding the pseudo header must again give
    // all ones.
    require(pseudo_header_sum(pseudo, inet_checksum(segment, uint16_t(length)), 0) == 0xFFFF, what);
}

void check_udp(const uint8_t* ip, const uint8_t* udp, int length) {
    require(length >= udp_field::header, "UDP datagram shorter than its header");
    require(wire_get16(udp + udp_field::length) == length, "UDP length differs from the IP payload");
    // A UDP checksum of 0 says that the sender made none, so there is nothing to verify. Zero
    // reads the same in either byte order.
    if (host_get16(udp + udp_field::checksum) != 0) check_transport_sum(ip, udp, length, ip_proto_udp, "UDP checksum");
}

void check_tcp(const uint8_t* ip, const uint8_t* tcp, int length) {
    constexpr int min_header = 20;
    require(length >= min_header, "TCP segment shorter than its header");
    // The upper four bits of byte 12 count 32-bit words: 0x60 gives 6 * 4 = 24 bytes, 4 of them
    // options.
    const int header = (tcp[12] >> 4) * 4;
    require(header >= min_header && header <= length, "TCP data offset outside the segment");
    check_transport_sum(ip, tcp, length, ip_proto_tcp, "TCP checksum");
    // Options: end, no-operation, or kind, length >= 2, within the header.
    for (int at = min_header; at < header;) {
        const uint8_t kind = tcp[at];
        if (kind == 0) break;
        if (kind == 1) {
            ++at;
            continue;
        }
        // The first test keeps the read of the length byte inside the header. A length of at least
        // 2 also makes sure that the loop moves on, where a 0 would hold it in place for ever.
        require(at + 1 < header && tcp[at + 1] >= 2 && at + tcp[at + 1] <= header, "TCP option overruns the header");
        if (kind == 2) require(tcp[at + 1] == 4, "TCP MSS option length");
        at += tcp[at + 1];
    }
}

// `available` counts the bytes behind the link header, and `padded` tells whether they may exceed
// the datagram.
void check_ip(const uint8_t* ip, int available, bool padded) {
    require(available >= ip_field::min_header, "IP datagram shorter than its header");
    // 0x45 is version 4 with five 32-bit words of header. The fixed 20-byte offset to the payload
    // further down depends on this.
    require(ip[ip_field::version_ihl] == 0x45, "IP version or header length (the station sends no options)");
    const int total = ip_total_bytes(ip);
    require(total >= ip_field::min_header && total <= available, "IP total length beyond the frame");
    // Only Ethernet pads a short frame; on SLIP the frame is the datagram.
    require(padded ? (total == available || ethernet_header + available == pkt_min_frame) : total == available,
            "frame length differs from the IP total length");
    require(sums_to_ones(ip, ip_field::min_header), "IP header checksum");
    require(ip[ip_field::ttl] != 0, "IP TTL 0");
    require(own_source(ip_source(ip)), "IP source is not the station's");
    const uint16_t fragment = wire_get16(ip + ip_field::fragment);
    require((fragment & 0x8000) == 0, "IP reserved flag set");
    const uint8_t protocol = ip[ip_field::protocol];
    const uint8_t* payload = ip + ip_field::min_header;
    const int length = total - ip_field::min_header;
    // The first piece has offset 0 but more fragments to come, and the last has an offset but no
    // such flag, so either one marks a fragment.
    if (fragment & (ip_flag_more_fragments | ip_offset_mask)) {
        // Only UDP output is cut into fragments; a piece carries no whole
        // transport header to check.
        require(protocol == ip_proto_udp, "a fragment of something other than UDP");
        // Offsets count in units of 8 bytes, so a piece with another behind it must end on such a
        // boundary.
        if (fragment & ip_flag_more_fragments) require(length % 8 == 0, "a fragment not a multiple of 8 bytes");
        // The UDP header travels in the first piece and gives the length of the whole datagram,
        // which must therefore exceed what this piece carries.
        if ((fragment & ip_offset_mask) == 0)
            require(length >= udp_field::header && wire_get16(payload + udp_field::length) > length,
                    "first fragment: UDP length not beyond the fragment");
        return;
    }
    switch (protocol) {
    case ip_proto_icmp: check_icmp(payload, length); break;
    case ip_proto_udp: check_udp(ip, payload, length); break;
    case ip_proto_tcp: check_tcp(ip, payload, length); break;
    default: require(false, "IP protocol the station does not send");
    }
}

}  // namespace

void check_sent_frame(const uint8_t* frame, int length) {
    checked_frame = frame;
    checked_length = length;
    // A SLIP frame has no link header, so the IP header starts at its first byte.
    if (pkt_class == pc::pkt_class_slip) {
        check_ip(frame, length, false);
        return;
    }
    require(length >= pkt_min_frame && length <= pkt_tx_size, "Ethernet frame length");
    // Bytes 0 to 5 hold the destination, 6 to 11 the source and 12 to 13 the type.
    require(std::memcmp(frame + 6, pkt_my_hw, 6) == 0, "Ethernet source is not the station's address");
    const uint16_t type = wire_get16(frame + 12);
    if (type == 0x0806) {
        check_arp(frame, length);
        return;
    }
    require(type == 0x0800, "Ethernet type neither IP nor ARP");
    check_ip(frame + ethernet_header, length - ethernet_header, true);
}

}  // namespace fuzz
