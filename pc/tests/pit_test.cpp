// Channel 0 of the 8254 on the virtual clock: rates, catch-up of ticks the
// host owes, and the count read back through the ports.
#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"

namespace {

constexpr uint64_t ms = 1000000;
constexpr uint64_t second = 1000 * ms;

uint64_t handled = 0;

void count_tick(pc::registers&) {
    ++handled;
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}

class pit : public ::testing::Test {
protected:
    pc::native_entry timer_entry;

    void SetUp() override {
        pc::reset_machine();
        handled = 0;
        pc::make_native_entry(timer_entry, count_tick);
        pc::set_vector(0x08, &timer_entry);
    }
    // The control word announces low byte then high byte, and the count starts only with the
    // second: 1193 is 0x04A9, sent as 0xA9 and then 0x04.
    static void program(uint16_t divisor) {
        pc::outportb(pc::pit_command, pc::pit_select_channel0 | pc::pit_access_low_high | pc::pit_mode3);
        pc::outportb(pc::pit_channel0, uint8_t(divisor));
        pc::outportb(pc::pit_channel0, uint8_t(divisor >> 8));
    }
    // Halts until the next tick would come after `until`.
    static void run_until(uint64_t until) {
        // A tick falling exactly on the limit is still run. With the count stopped next_event_ns()
        // is UINT64_MAX, so the loop ends instead of halting for good.
        while (pc::next_event_ns() <= until)
            pc::halt();
    }
};

TEST_F(pit, programmed_rate_gives_that_many_interrupts_per_virtual_second) {
    struct rate {
        uint16_t divisor;
        uint64_t ticks_per_second;
    } const rates[] = {
        {1193, 1000},   // 1000.15 Hz
        {0, 18},        // 65536: the BIOS rate, 18.2 Hz
        {65535, 18},
        {11932, 99},    // 99.998 Hz: the 100th tick falls just after the second
        {20, 59659},
    };
    for (const rate& r : rates) {
        SCOPED_TRACE(r.divisor);
        // Called again for each rate, so that the clock, the tick count and handled start from 0.
        SetUp();
        program(r.divisor);
        run_until(second);
        // The input runs at 1,193,182 Hz and only whole periods count: 1193182 / 20 = 59659.1
        // gives 59659.
        EXPECT_EQ(handled, r.ticks_per_second);
        EXPECT_EQ(pc::pit_ticks(), r.ticks_per_second);
    }
}

TEST_F(pit, divisor_0_means_65536) {
    program(0);
    EXPECT_EQ(pc::pit_divisor(), 65536u);
    // 65536 cycles at 1,193,182 Hz last 54,925,401 ns. The register has 16 bits, so 0 is free to
    // stand for the value that does not fit.
    EXPECT_EQ(pc::pit_period_ns(), 54925401u);
    program(1193);
    EXPECT_EQ(pc::pit_divisor(), 1193u);
    EXPECT_EQ(pc::pit_period_ns(), 999847u);
}

TEST_F(pit, reset_programs_the_bios_rate) {
    EXPECT_EQ(pc::pit_divisor(), 65536u);
    // 182 periods end at 9.996 s and the 183rd would end at 10.051 s, beyond the limit.
    run_until(10 * second);
    EXPECT_EQ(handled, 182u);  // 10 s at 18.2065 Hz
}

TEST_F(pit, first_tick_comes_one_period_after_the_count_is_written) {
    // Moves the clock off 0 while the BIOS rate's first tick is still to come, so a period counted
    // from the reset would show.
    pc::advance_ns(7 * ms);
    program(11932);  // 10 ms
    // 11932 cycles last 10,000,150.86 ns, rounded to 10,000,151.
    EXPECT_EQ(pc::next_event_ns(), 7 * ms + 10000151);
}

TEST_F(pit, control_word_stops_the_count_until_a_new_one_is_written) {
    program(1193);
    pc::outportb(pc::pit_command, pc::pit_select_channel0 | pc::pit_access_low_high | pc::pit_mode3);
    // UINT64_MAX means that no event is due at all.
    EXPECT_EQ(pc::next_event_ns(), UINT64_MAX);
    // The low byte alone must not start the count, as the divisor is not complete yet.
    pc::outportb(pc::pit_channel0, 0xA9);
    EXPECT_EQ(pc::next_event_ns(), UINT64_MAX);
    pc::outportb(pc::pit_channel0, 0x04);
    EXPECT_EQ(pc::pit_divisor(), 1193u);
    EXPECT_NE(pc::next_event_ns(), UINT64_MAX);
}

TEST_F(pit, ticks_missed_with_interrupts_off_are_all_delivered_later) {
    program(1193);
    pc::disable();
    // A period is 999,847 ns, so the tenth ends at 9,998,470 ns, just inside the 10 ms.
    pc::advance_ns(10 * ms);  // ten periods pass: one request waits, nine are owed
    EXPECT_EQ(handled, 0u);
    EXPECT_EQ(pc::pit_owed_ticks(), 9u);
    pc::enable();
    // All ten arrive within enable(): each acknowledge lets the next owed tick be raised, and each
    // EOI lets it through.
    EXPECT_EQ(handled, 10u);
    EXPECT_EQ(pc::pit_owed_ticks(), 0u);
}

TEST_F(pit, owed_tick_is_raised_once_per_acknowledge) {
    program(1193);
    pc::disable();
    pc::advance_ns(3 * ms);
    // Three periods have passed, but pit_ticks() counts the ticks raised at the PIC, and two are
    // still owed.
    EXPECT_EQ(pc::pit_ticks(), 1u);
    EXPECT_EQ(pc::pic_acknowledge(), 0x08);
    EXPECT_EQ(pc::pit_ticks(), 2u);  // the next owed tick waits behind the one in service
    EXPECT_FALSE(pc::pic_pending());
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
    EXPECT_EQ(pc::pic_acknowledge(), 0x08);
    EXPECT_EQ(pc::pit_ticks(), 3u);
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
    EXPECT_EQ(pc::pic_acknowledge(), 0x08);
    // The last acknowledge finds nothing owed, so no further tick is raised.
    EXPECT_EQ(pc::pit_ticks(), 3u);
    EXPECT_EQ(pc::pit_owed_ticks(), 0u);
}

TEST_F(pit, owed_ticks_are_bounded) {
    program(1193);
    pc::disable();
    // About 5000 periods pass, and the debt stops at its limit; the rest are dropped.
    pc::advance_ns(5 * second);
    EXPECT_EQ(pc::pit_owed_ticks(), pc::pit_max_owed_ticks);
    pc::enable();
    // The extra 1 is the request already waiting in the PIC, which is not part of the debt.
    EXPECT_EQ(handled, 1 + pc::pit_max_owed_ticks);
}

TEST_F(pit, masked_line_keeps_one_request_and_owes_nothing) {
    program(1193);
    pc::outportb(pc::pic_master_mask, 0xF9);
    pc::advance_ns(50 * ms);
    EXPECT_EQ(pc::pit_owed_ticks(), 0u);
    pc::outportb(pc::pic_master_mask, 0xF8);
    // Some fifty ticks have melted into the one request, which the unmasking write delivers before
    // it returns.
    EXPECT_EQ(handled, 1u);
}

TEST_F(pit, latched_count_reads_back_low_then_high) {
    program(10000);
    pc::advance_ns(2095 * 1000);  // 2500 input cycles into the period
    // Freezes a copy of the count, so the two byte reads belong to the same moment while the
    // counter runs on.
    pc::outportb(pc::pit_command, pc::pit_select_channel0 | pc::pit_access_latch);
    pc::advance_ns(1 * ms);  // the latch holds the count of the moment it was taken
    const uint8_t low = pc::inportb(pc::pit_channel0);
    const uint8_t high = pc::inportb(pc::pit_channel0);
    // 2095 microseconds are 2499.7 input cycles, of which 2499 are complete, so the count has gone
    // down from 10000 to 7501.
    EXPECT_EQ(low | high << 8, 10000 - 2499);
}

}  // namespace
