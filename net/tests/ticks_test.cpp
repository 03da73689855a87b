// Stack time, deadlines across midnight, byte order and the BIOS console
// helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "net/net.h"
#include "net/tests/teletype_capture.h"
#include "pc/bios/bios.h"
#include "pc/machine.h"

namespace {

// The BIOS count starts again from 0 at midnight, so its last value is 1573039 and each midnight
// adds this much to stack time.
constexpr uint32_t ticks_per_day = 1573040;

class stack_time : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first because it would take the hook away. The tick variables must start
        // at zero: a high part left by an earlier test would make a smaller count look like a new
        // day.
        pc::reset_machine();
        tick_day_offset = 0;
        tick_last_high = 0;
        teletype_capture::install();
    }
    void TearDown() override {
        tick_day_offset = 0;
        tick_last_high = 0;
    }
};

TEST_F(stack_time, seconds_become_ticks_at_1165_over_64) {
    pc::bios_set_tick_count(1000);
    // The quotient is cut, not rounded: 10 seconds give 11650 / 64 = 182.03, so 182. For 65535 the
    // product is 76348275, which needs 32 bits.
    const struct {
        uint16_t seconds;
        uint32_t ticks;
    } cases[] = {{0, 0}, {1, 18}, {10, 182}, {60, 1092}, {65535, 1192941}};
    for (const auto& c : cases) EXPECT_EQ(deadline_after_seconds(c.seconds), 1000 + c.ticks) << c.seconds;
    EXPECT_EQ(deadline_after_ticks(65535), 1000u + 65535u);
}

// The comparison is strict, so a wait of 10 ticks from 5000 is over at 5011, not at 5010.
TEST_F(stack_time, a_deadline_reached_exactly_has_not_passed) {
    pc::bios_set_tick_count(5000);
    const uint32_t deadline = deadline_after_ticks(10);
    pc::bios_set_tick_count(5010);
    EXPECT_EQ(deadline_passed(deadline), 0);
    pc::bios_set_tick_count(5011);
    EXPECT_EQ(deadline_passed(deadline), 1);
}

TEST_F(stack_time, no_deadline_has_always_passed_after_the_first_tick) {
    pc::bios_set_tick_count(1);
    EXPECT_EQ(deadline_passed(0), 1);
}

TEST_F(stack_time, deadlines_stay_ordered_across_midnight) {
    pc::bios_set_tick_count(ticks_per_day - 60);
    // The deadline lies 182 - 60 = 122 ticks into the new day. Count 122 only equals it, and 123
    // is the first to pass.
    const uint32_t deadline = deadline_after_ticks(182);
    EXPECT_EQ(deadline_passed(deadline), 0);
    pc::bios_set_tick_count(ticks_per_day - 1);
    EXPECT_EQ(deadline_passed(deadline), 0);
    for (const uint32_t count : {0u, 1u, 122u}) {
        pc::bios_set_tick_count(count);
        EXPECT_EQ(deadline_passed(deadline), 0) << count;
    }
    EXPECT_EQ(tick_day_offset, int32_t(ticks_per_day));
    pc::bios_set_tick_count(123);
    EXPECT_EQ(deadline_passed(deadline), 1);
    // A deadline made after midnight is on the same rising scale.
    EXPECT_EQ(deadline_after_ticks(0), ticks_per_day + 123);
}

TEST_F(stack_time, the_offset_grows_once_per_midnight_not_per_look) {
    pc::bios_set_tick_count(ticks_per_day - 5);
    // Called for its side effect: the stack must see a count from before midnight, or the drop to
    // 3 would go unnoticed.
    deadline_passed(0);
    pc::bios_set_tick_count(3);
    for (int i = 0; i < 5; ++i) deadline_passed(0);
    pc::bios_set_tick_count(0x10000);  // an hour later the high byte moves up
    deadline_passed(0);
    EXPECT_EQ(tick_day_offset, int32_t(ticks_per_day));
}

TEST_F(stack_time, byte_swaps_turn_host_order_into_wire_order) {
    EXPECT_EQ(net_swap16(0x1234), 0x3412);
    const uint8_t in_memory[4] = {10, 0, 0, 1};
    uint32_t value;
    std::memcpy(&value, in_memory, 4);
    const uint32_t swapped = net_swap32(value);
    uint8_t out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 10);
}

TEST_F(stack_time, copy_words_moves_an_odd_last_byte_and_survives_overlap) {
    const uint8_t source[5] = {1, 2, 3, 4, 5};
    uint8_t destination[6] = {9, 9, 9, 9, 9, 9};
    // Five bytes are two words and a single byte; the 9 behind them shows that no whole word is
    // written at the end.
    net_copy_words(source, destination, 5);
    EXPECT_EQ(std::memcmp(destination, source, 5), 0);
    EXPECT_EQ(destination[5], 9);

    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination starts inside the source, so a plain upward copy would reread its own output
    // and give 1 2 1 2 1 2 1 2.
    net_copy_words(buffer, buffer + 2, 6);
    const uint8_t moved[8] = {1, 2, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(buffer, moved, 8), 0);
}

TEST_F(stack_time, console_helpers_write_through_the_bios_teletype) {
    scr_put_hex(0x3C);
    scr_puts(" ok\n\r");
    const uint8_t bytes[3] = {0x00, 0xAF, 0x10};
    scr_hex_dump(bytes, 3);
    // A space follows each dumped byte, the last one too, and a length of zero adds nothing.
    scr_hex_dump(bytes, 0);
    EXPECT_EQ(teletype_capture::text, "3C ok\n\r00 AF 10 ");
}

}  // namespace
