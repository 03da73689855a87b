#include "net/checksum.h"

#include <cstring>

#include "net/wire.h"

namespace {

// Folds a wide ones' complement accumulator to 16 bits with end-around carry.
uint16_t fold(uint64_t sum) {
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFu) + (sum >> 16);
    sum = (sum & 0xFFFFu) + (sum >> 16);
    return uint16_t(sum);
}

}  // namespace

uint16_t inet_checksum(const void* data, uint16_t length) {
    // Ones' complement addition does not care about the width of the words
    // as long as the byte order is the same throughout, so the bulk is added
    // as 32-bit halves of 64-bit loads into independent accumulators; the
    // fold at the end gives the same 16-bit sum as adding word by word.
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t a = 0, b = 0, c = 0, d = 0;
    size_t n = length;
    while (n >= 32) {
        uint64_t w[4];
        std::memcpy(w, p, 32);
        a += (w[0] & 0xFFFFFFFFu) + (w[0] >> 32);
        b += (w[1] & 0xFFFFFFFFu) + (w[1] >> 32);
        c += (w[2] & 0xFFFFFFFFu) + (w[2] >> 32);
        d += (w[3] & 0xFFFFFFFFu) + (w[3] >> 32);
        p += 32;
        n -= 32;
    }
    uint64_t sum = a + b + c + d;
    while (n >= 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        sum += w;
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        sum += host_get16(p);
        p += 2;
        n -= 2;
    }
    if (n) sum += p[0];
    return fold(sum);
}

void pseudo_header_fill(net_pseudo_header& pseudo, uint32_t source, uint32_t destination, uint8_t protocol,
                        uint16_t length) {
    wire_put32(pseudo.source, source);
    wire_put32(pseudo.destination, destination);
    pseudo.zero = 0;
    pseudo.protocol = protocol;
    wire_put16(pseudo.length, length);
}

uint16_t pseudo_header_sum(net_pseudo_header& pseudo, uint16_t header_sum, uint16_t data_sum) {
    host_put16(pseudo.header_sum, header_sum);
    host_put16(pseudo.data_sum, data_sum);
    return inet_checksum(&pseudo, sizeof pseudo);
}

uint32_t pseudo_header_source(const net_pseudo_header& pseudo) { return wire_get32(pseudo.source); }
uint32_t pseudo_header_destination(const net_pseudo_header& pseudo) { return wire_get32(pseudo.destination); }
