#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "pc/random.h"

namespace {

TEST(host_random, fills_the_whole_buffer_with_bytes_that_differ_from_call_to_call) {
    std::array<uint8_t, 4096> first{};
    std::array<uint8_t, 4096> second{};
    ASSERT_TRUE(pc::host_random(first.data(), first.size()));
    ASSERT_TRUE(pc::host_random(second.data(), second.size()));
    EXPECT_NE(first, second);
    // Every byte value turns up in 4096 random bytes but for a chance of
    // about 256 * exp(-16); a buffer left partly untouched would show zeros.
    std::array<int, 256> seen{};
    for (uint8_t b : first) ++seen[b];
    int missing = 0;
    for (int n : seen) missing += n == 0;
    EXPECT_EQ(missing, 0);
    // The last bytes were written too.
    EXPECT_NE(std::count(first.end() - 64, first.end(), 0), 64);
}

}  // namespace
