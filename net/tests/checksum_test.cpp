// The Internet checksum and the pseudo-header sums, against the examples of
// RFC 1071 and RFC 791 and against a word-by-word reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/checksum.h"
#include "net/wire.h"

namespace {

// RFC 1071's definition, word by word in network order: the reference the
// fast routine must agree with (after swapping into its byte order).
uint16_t reference_sum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

uint16_t swapped(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

TEST(InetChecksum, MatchesTheWorkedExampleOfRfc1071) {
    // RFC 1071 section 3: the sum of 0001 f203 f4f5 f6f7 is ddf2.
    const uint8_t bytes[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(inet_checksum(bytes, sizeof bytes), swapped(0xDDF2));
}

TEST(InetChecksum, AcceptsACorrectIpHeaderAndStoresWithoutSwapping) {
    uint8_t header[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                        0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    EXPECT_EQ(inet_checksum(header, sizeof header), 0xFFFF);
    // Recomputed the output way, the stored field comes out as b8 61 on the wire.
    header[10] = header[11] = 0;
    host_put16(header + 10, uint16_t(~inet_checksum(header, sizeof header)));
    EXPECT_EQ(header[10], 0xB8);
    EXPECT_EQ(header[11], 0x61);
}

TEST(InetChecksum, CountsATrailingOddByteAsPaddedWithZero) {
    const uint8_t odd[] = {0x12, 0x34, 0x56};
    const uint8_t padded[] = {0x12, 0x34, 0x56, 0x00};
    EXPECT_EQ(inet_checksum(odd, 3), inet_checksum(padded, 4));
    EXPECT_EQ(inet_checksum(odd, 0), 0);
}

TEST(InetChecksum, AgreesWithTheReferenceForEveryLengthAndAlignment) {
    std::mt19937 random(1071);
    std::vector<uint8_t> buffer(1600 + 8);
    for (auto& b : buffer) b = uint8_t(random());
    // Runs of 0xFF make the carries fold more than once.
    std::memset(buffer.data() + 700, 0xFF, 400);
    for (size_t start = 0; start < 8; ++start)
        for (size_t length = 0; length <= 1600; length += (length < 80 ? 1 : 37))
            ASSERT_EQ(inet_checksum(buffer.data() + start, uint16_t(length)),
                      swapped(reference_sum(buffer.data() + start, length)))
                << "start " << start << " length " << length;
}

TEST(PseudoHeader, SumsToTheChecksumOfTheWholeUdpDatagram) {
    // A UDP datagram 10.0.0.1:1234 -> 10.0.0.2:53 with five data bytes; its
    // checksum laid out in one block with the pseudo header must verify.
    uint8_t block[12 + 8 + 5] = {10, 0, 0, 1, 10, 0, 0, 2, 0, 17, 0, 13,
                                 0x04, 0xD2, 0x00, 0x35, 0x00, 0x0D, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    uint16_t expected = uint16_t(~inet_checksum(block, sizeof block));
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, 0x0A000001, 0x0A000002, 17, 13);
    EXPECT_EQ(std::memcmp(&pseudo, block, 12), 0);
    uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(block + 12, 8), inet_checksum(block + 20, 5));
    EXPECT_EQ(uint16_t(~sum), expected);
    EXPECT_EQ(pseudo_header_source(pseudo), 0x0A000001u);
    EXPECT_EQ(pseudo_header_destination(pseudo), 0x0A000002u);
}

}  // namespace
