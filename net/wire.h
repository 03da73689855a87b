#pragma once
// Reading and writing the wire formats of IP, ICMP, UDP and ARP.
//
// Packets are byte spans in a receive slot or in the transmit frame. Fields
// are read and written through the big-endian loads and stores below at the
// named offsets, never through overlaid structures, so alignment and host
// byte order never matter. Whoever hands a span to these helpers has checked
// its length first.
#include <cstdint>
#include <cstring>

// Big-endian (network order) 16- and 32-bit loads and stores.
inline uint16_t wire_get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t wire_get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void wire_put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void wire_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Machine-order (little-endian) loads and stores, for the few fields that
// the stack writes in its own order (ping's tick stamp) and for checksums,
// which are kept byte-swapped.
inline uint16_t host_get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t host_get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void host_put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void host_put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Ethernet header (IEEE 802.3, Ethernet II framing).
inline constexpr int ethernet_address_length = 6;  // bytes of a hardware address
namespace ethernet_field {
inline constexpr int destination = 0;
inline constexpr int source = 6;
inline constexpr int type = 12;
inline constexpr int header = 14;
}  // namespace ethernet_field

// IPv4 header (RFC 791).
namespace ip_field {
inline constexpr int version_ihl = 0;   // version 4 in the high nibble, header length in words below
inline constexpr int tos = 1;
inline constexpr int total_length = 2;
inline constexpr int identification = 4;
inline constexpr int fragment = 6;      // flags in the top three bits, offset in 8-byte units below
inline constexpr int ttl = 8;
inline constexpr int protocol = 9;
inline constexpr int checksum = 10;
inline constexpr int source = 12;
inline constexpr int destination = 16;
inline constexpr int min_header = 20;
}  // namespace ip_field

inline constexpr uint16_t ip_flag_dont_fragment = 0x4000;
inline constexpr uint16_t ip_flag_more_fragments = 0x2000;
inline constexpr uint16_t ip_offset_mask = 0x1FFF;

inline constexpr uint8_t ip_proto_icmp = 1;
inline constexpr uint8_t ip_proto_tcp = 6;
inline constexpr uint8_t ip_proto_udp = 17;

// Header length in bytes as the header states it (not yet checked).
inline int ip_header_bytes(const uint8_t* ip) { return (ip[ip_field::version_ihl] & 0x0F) * 4; }
inline int ip_total_bytes(const uint8_t* ip) { return wire_get16(ip + ip_field::total_length); }
inline uint32_t ip_source(const uint8_t* ip) { return wire_get32(ip + ip_field::source); }
inline uint32_t ip_destination(const uint8_t* ip) { return wire_get32(ip + ip_field::destination); }

// ICMP message (RFC 792).
namespace icmp_field {
inline constexpr int type = 0;
inline constexpr int code = 1;
inline constexpr int checksum = 2;
inline constexpr int rest = 4;     // identifier and sequence, gateway, or unused
inline constexpr int data = 8;     // echo data, or the quoted IP header of an error
}  // namespace icmp_field

// ICMP message types, and the code of an unreachable port.
inline constexpr uint8_t icmp_echo_reply = 0;
inline constexpr uint8_t icmp_unreachable = 3;
inline constexpr uint8_t icmp_source_quench = 4;
inline constexpr uint8_t icmp_redirect = 5;
inline constexpr uint8_t icmp_echo_request = 8;
inline constexpr uint8_t icmp_time_exceeded = 11;
inline constexpr uint8_t icmp_parameter_problem = 12;
inline constexpr uint8_t icmp_timestamp_request = 13;
inline constexpr uint8_t icmp_timestamp_reply = 14;
inline constexpr uint8_t icmp_info_request = 15;
inline constexpr uint8_t icmp_info_reply = 16;
inline constexpr uint8_t icmp_port_unreachable_code = 3;

// UDP header (RFC 768).
namespace udp_field {
inline constexpr int source_port = 0;
inline constexpr int destination_port = 2;
inline constexpr int length = 4;
inline constexpr int checksum = 6;
inline constexpr int header = 8;
}  // namespace udp_field

// ARP packet for IPv4 over Ethernet (RFC 826).
namespace arp_field {
inline constexpr int hardware_type = 0;
inline constexpr int protocol_type = 2;
inline constexpr int hardware_length = 4;
inline constexpr int protocol_length = 5;
inline constexpr int opcode = 6;
inline constexpr int sender_hw = 8;
inline constexpr int sender_ip = 14;
inline constexpr int target_hw = 18;
inline constexpr int target_ip = 24;
inline constexpr int packet = 28;
}  // namespace arp_field

inline constexpr uint16_t arp_hw_ethernet = 1;
inline constexpr uint16_t arp_proto_ip = 0x0800;
inline constexpr uint8_t arp_ip_length = 4;  // bytes of a protocol (IPv4) address
inline constexpr uint16_t arp_op_request = 1;
inline constexpr uint16_t arp_op_reply = 2;
