#pragma once
// Reading and writing the wire formats of Ethernet, IP, ICMP, UDP and ARP.
//
// Packets are byte spans in a receive slot or in the transmit frame. Fields
// are read and written through the big-endian loads and stores below at the
// named offsets, never through overlaid structures, so alignment and host
// byte order never matter. Received packets are read through the checked
// views at the end, which test the lengths once.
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

// ---- Checked views ----
//
// A view takes a byte span once and checks every length its accessors rely
// on; after a take that succeeded no accessor reads past the span. Packets
// in receive slots are the stack's own memory, so the IP and UDP views give
// out writable pointers.

// Flags and fragment offset, Don't-Fragment aside, are non-zero: a fragment
// (or a reserved flag set). Reads the fixed 20-byte header only, which a
// receive slot always holds, before the lengths are checked.
inline bool ip_is_fragment(const uint8_t* ip) {
    return (wire_get16(ip + ip_field::fragment) & ~ip_flag_dont_fragment) != 0;
}

// An IP datagram: a header of at least 20 bytes, a total length that covers
// the header and lies within the `available` bytes at hand.
struct ip_view {
    uint8_t* ip = nullptr;
    int header = 0;  // header length with options
    int total = 0;   // header and payload

    bool take(uint8_t* datagram, int available) {
        ip = datagram;
        if (available < ip_field::min_header) return false;
        header = ip_header_bytes(datagram);
        total = ip_total_bytes(datagram);
        return header >= ip_field::min_header && total >= header && total <= available;
    }

    uint8_t tos() const { return ip[ip_field::tos]; }
    uint8_t ttl() const { return ip[ip_field::ttl]; }
    uint8_t protocol() const { return ip[ip_field::protocol]; }
    uint16_t identification() const { return wire_get16(ip + ip_field::identification); }
    int fragment_offset() const { return (wire_get16(ip + ip_field::fragment) & ip_offset_mask) * 8; }  // bytes
    bool more_fragments() const { return (wire_get16(ip + ip_field::fragment) & ip_flag_more_fragments) != 0; }
    uint32_t source() const { return ip_source(ip); }
    uint32_t destination() const { return ip_destination(ip); }
    // The addresses as they stand in the header, read in machine order (the
    // network-order numbers that icmp_send takes).
    uint32_t source_as_stored() const { return host_get32(ip + ip_field::source); }
    uint32_t destination_as_stored() const { return host_get32(ip + ip_field::destination); }
    uint8_t* payload() const { return ip + header; }
    int payload_length() const { return total - header; }
};

// A UDP datagram inside an IP datagram: its 8-byte header, and a length
// field that covers the header and lies within what IP carries.
struct udp_view {
    uint8_t* udp = nullptr;
    int length = 0;  // header and data, as the length field says

    bool take(const ip_view& datagram) {
        udp = datagram.payload();
        if (datagram.payload_length() < udp_field::header) return false;
        length = wire_get16(udp + udp_field::length);
        return length >= udp_field::header && length <= datagram.payload_length();
    }

    uint16_t source_port() const { return wire_get16(udp + udp_field::source_port); }
    uint16_t destination_port() const { return wire_get16(udp + udp_field::destination_port); }
    bool has_checksum() const { return host_get16(udp + udp_field::checksum) != 0; }  // 0: the sender sent none
    uint8_t* data() const { return udp + udp_field::header; }
    int data_length() const { return length - udp_field::header; }
};

// Bytes of the offending datagram that an ICMP error quotes behind its IP
// header: where UDP and TCP headers both carry their two ports.
inline constexpr int icmp_quoted_payload = 8;

// The start of a datagram that an ICMP error quotes: its IP header whole
// and the icmp_quoted_payload bytes behind it.
struct ip_quote_view {
    const uint8_t* ip = nullptr;
    int header = 0;  // the quoted header's length with options

    bool take(const uint8_t* quoted, int available) {
        ip = quoted;
        if (available < ip_field::min_header) return false;
        header = ip_header_bytes(quoted);
        return header >= ip_field::min_header && available >= header + icmp_quoted_payload;
    }

    uint8_t protocol() const { return ip[ip_field::protocol]; }
    uint32_t destination() const { return ip_destination(ip); }
    uint16_t source_port() const { return wire_get16(ip + header + udp_field::source_port); }
    uint16_t destination_port() const { return wire_get16(ip + header + udp_field::destination_port); }
};

// An ICMP message inside an IP datagram: at least its 8-byte header.
struct icmp_view {
    const uint8_t* icmp = nullptr;
    int length = 0;  // the whole message

    bool take(const ip_view& datagram) {
        icmp = datagram.payload();
        length = datagram.payload_length();
        return length >= icmp_field::data;
    }

    uint8_t type() const { return icmp[icmp_field::type]; }
    uint8_t code() const { return icmp[icmp_field::code]; }
    uint32_t gateway() const { return wire_get32(icmp + icmp_field::rest); }  // of a redirect

    // The identifier and sequence and the first four data bytes of an echo
    // as they stand, read in machine order (ping's tick stamp and data);
    // false when the message carries fewer than four data bytes.
    bool echo_words(uint32_t& stamp, uint32_t& data) const {
        if (length < icmp_field::data + 4) return false;
        stamp = host_get32(icmp + icmp_field::rest);
        data = host_get32(icmp + icmp_field::data);
        return true;
    }

    // The datagram an error message quotes; false when the message holds
    // less than its header and the bytes behind it.
    bool take_quote(ip_quote_view& quote) const {
        return quote.take(icmp + icmp_field::data, length - icmp_field::data);
    }
};

// An ARP packet: at least the 28 bytes of IPv4 over Ethernet.
struct arp_view {
    const uint8_t* arp = nullptr;

    bool take(const uint8_t* packet, int available) {
        arp = packet;
        return available >= arp_field::packet;
    }

    // IPv4 over Ethernet, the one kind the stack reads.
    bool ipv4_over_ethernet() const {
        return wire_get16(arp + arp_field::hardware_type) == arp_hw_ethernet &&
               wire_get16(arp + arp_field::protocol_type) == arp_proto_ip &&
               arp[arp_field::hardware_length] == ethernet_address_length &&
               arp[arp_field::protocol_length] == arp_ip_length;
    }
    uint16_t opcode() const { return wire_get16(arp + arp_field::opcode); }
    const uint8_t* sender_hw() const { return arp + arp_field::sender_hw; }
    uint32_t sender_ip() const { return wire_get32(arp + arp_field::sender_ip); }
    const uint8_t* target_hw() const { return arp + arp_field::target_hw; }
    uint32_t target_ip() const { return wire_get32(arp + arp_field::target_ip); }
};

// Writes an IPv4-over-Ethernet ARP packet of arp_field::packet bytes at
// `p`. A null `target_hw` leaves that field as it stands (zero in a frame
// that pkt_format has cleared).
inline void arp_write(uint8_t* p, uint16_t opcode, const uint8_t* sender_hw, uint32_t sender_ip,
                      const uint8_t* target_hw, uint32_t target_ip) {
    wire_put16(p + arp_field::hardware_type, arp_hw_ethernet);
    wire_put16(p + arp_field::protocol_type, arp_proto_ip);
    p[arp_field::hardware_length] = ethernet_address_length;
    p[arp_field::protocol_length] = arp_ip_length;
    wire_put16(p + arp_field::opcode, opcode);
    std::memcpy(p + arp_field::sender_hw, sender_hw, ethernet_address_length);
    wire_put32(p + arp_field::sender_ip, sender_ip);
    if (target_hw) std::memcpy(p + arp_field::target_hw, target_hw, ethernet_address_length);
    wire_put32(p + arp_field::target_ip, target_ip);
}
