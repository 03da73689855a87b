#pragma once
// The Internet checksum shared by IP, ICMP, UDP and TCP (RFC 1071).
//
// Sums are kept in the byte-swapped form that adding little-endian words
// gives: stored into a packet with a machine-order store they land in wire
// order, so no swapping is ever needed. A header or message is correct when
// the sum over it, checksum field included, is 0xFFFF; on output the field is
// cleared, the sum taken and its ones' complement stored.
#include <cstdint>

// Ones' complement sum (not complemented) of `length` bytes; a trailing odd
// byte counts as the low byte of a word, i.e. as if padded with zero.
uint16_t inet_checksum(const void* data, uint16_t length);

// The block that TCP and UDP checksums cover ahead of the transport bytes:
// the 12-byte pseudo header followed by the partial sums of the transport
// header and of its data. All fields as they stand on the wire (addresses and
// length big-endian, the sums as inet_checksum returns them). Data handlers
// receive it with every datagram or segment.
struct net_pseudo_header {
    uint8_t source[4];
    uint8_t destination[4];
    uint8_t zero;
    uint8_t protocol;
    uint8_t length[2];      // transport header plus data
    uint8_t header_sum[2];  // partial sum of the transport header
    uint8_t data_sum[2];    // partial sum of the data
};
static_assert(sizeof(net_pseudo_header) == 16);

// Fills the pseudo header part; addresses in host order.
void pseudo_header_fill(net_pseudo_header& pseudo, uint32_t source, uint32_t destination, uint8_t protocol,
                        uint16_t length);

// Stores the two partial sums and returns the sum over the whole 16-byte
// block, which is the sum of pseudo header, transport header and data.
uint16_t pseudo_header_sum(net_pseudo_header& pseudo, uint16_t header_sum, uint16_t data_sum);

// Source and destination of the pseudo header in host order.
uint32_t pseudo_header_source(const net_pseudo_header& pseudo);
uint32_t pseudo_header_destination(const net_pseudo_header& pseudo);
