#pragma once
// The TCP header on the wire (RFC 793) and sequence-number arithmetic.
//
// Segments are byte spans in a receive slot or in the transmit frame, read
// and written through the big-endian helpers of net/wire.h at the named
// offsets below. tcp_segment_view checks the lengths once; after that no
// accessor can reach past the segment.
#include <cstdint>

#include "net/wire.h"

namespace tcp_field {
inline constexpr int source_port = 0;
inline constexpr int destination_port = 2;
inline constexpr int sequence = 4;
inline constexpr int acknowledgement = 8;
inline constexpr int data_offset = 12;  // header length in words in the high nibble
inline constexpr int flags = 13;
inline constexpr int window = 14;
inline constexpr int checksum = 16;
inline constexpr int urgent = 18;
inline constexpr int header = 20;       // without options
inline constexpr int options = 20;
}  // namespace tcp_field

// Flags as they stand in byte 13 (and in a connection's tx_flags).
inline constexpr uint16_t tcp_fin = 0x01;
inline constexpr uint16_t tcp_syn = 0x02;
inline constexpr uint16_t tcp_rst = 0x04;
inline constexpr uint16_t tcp_psh = 0x08;
inline constexpr uint16_t tcp_ack = 0x10;

// Options read and written.
inline constexpr uint8_t tcp_option_end = 0;
inline constexpr uint8_t tcp_option_nop = 1;
inline constexpr uint8_t tcp_option_mss = 2;
inline constexpr uint8_t tcp_option_mss_length = 4;
inline constexpr uint8_t tcp_option_sack_permitted = 4;  // RFC 2018, on SYNs only
inline constexpr uint8_t tcp_option_sack_permitted_length = 2;
inline constexpr uint8_t tcp_option_sack = 5;            // blocks of left and right edges
inline constexpr int tcp_sack_block_length = 8;

// How far sequence number a lies after b (negative: before), in the 32-bit
// circle of sequence space.
inline int32_t seq_diff(uint32_t a, uint32_t b) { return int32_t(a - b); }

// A received segment behind its IP header, with its lengths checked.
struct tcp_segment_view {
    const uint8_t* ip = nullptr;
    const uint8_t* tcp = nullptr;
    int length = 0;  // TCP header and data
    int header = 0;  // TCP header with its options

    // False (and nothing usable) when the datagram leaves no room for a
    // TCP header or the header claims more than the segment holds.
    bool take(const ip_view& datagram) {
        ip = datagram.ip;
        length = datagram.payload_length();
        tcp = datagram.payload();
        if (length < tcp_field::header) return false;
        header = (tcp[tcp_field::data_offset] >> 4) * 4;
        return header >= tcp_field::header && header <= length;
    }

    uint16_t source_port() const { return wire_get16(tcp + tcp_field::source_port); }
    uint16_t destination_port() const { return wire_get16(tcp + tcp_field::destination_port); }
    uint32_t sequence() const { return wire_get32(tcp + tcp_field::sequence); }
    uint32_t acknowledgement() const { return wire_get32(tcp + tcp_field::acknowledgement); }
    uint16_t flags() const { return tcp[tcp_field::flags]; }
    bool has(uint16_t flag) const { return (flags() & flag) != 0; }
    uint16_t window() const { return wire_get16(tcp + tcp_field::window); }
    int data_length() const { return length - header; }
    const uint8_t* data() const { return tcp + header; }
    uint32_t source() const { return ip_source(ip); }
    uint32_t destination() const { return ip_destination(ip); }
    uint8_t tos() const { return ip[ip_field::tos]; }
};

// Walks the options of a segment's header, calling `each(kind, body,
// length)` for every option with a sound length; the walk stops at the end
// option or at the first length that does not fit the header.
template <typename Each>
void for_each_option(const tcp_segment_view& seg, Each each) {
    int i = tcp_field::options;
    while (i < seg.header) {
        const uint8_t kind = seg.tcp[i];
        if (kind == tcp_option_end) return;
        if (kind == tcp_option_nop) {
            ++i;
            continue;
        }
        if (i + 1 >= seg.header) return;
        const int length = seg.tcp[i + 1];
        if (length < 2 || i + length > seg.header) return;
        each(kind, seg.tcp + i + 2, length - 2);
        i += length;
    }
}
