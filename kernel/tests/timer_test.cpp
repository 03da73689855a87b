// The tick, the clock, sleeping, the timer rate and its restoration.
#include <cstdio>
#include <ctime>
#include <string>

#include "kernel/tests/kernel_test.h"
#include "pc/clock.h"
#include "pc/dos/dos.h"
#include "pc/pit.h"
#include "pc/rtl/rtl.h"

namespace {

// Timer interrupts advance the kernel clock, and these tests check what depends on it: the BIOS
// handler's cadence, sleeping threads, preemption, the user hook and the seconds of the day. The
// clock is a 48-bit millisecond count, with its low 32 bits in ktime and its high 16 in ktime2.
// Most tests let real ticks happen by halting or sleeping, while the by-hand fixture writes the
// clock directly so that exact boundaries can be tried. Tests start the kernel themselves because
// some need a small message pool. Expectations that differ between builds are chosen through the
// variant constants.
class timer : public kernel_test {};

// Tests that set the clock by hand: the CPU never halts, so no tick moves
// the clock behind their back.
class timer_by_hand : public kernel_test {
protected:
    pc::machine_options options() override {
        pc::machine_options spin;
        spin.idle = pc::idle_mode::spin;
        return spin;
    }
};

// Lets exactly `ticks` timer interrupts happen (the main thread halts; the
// virtual clock jumps to each tick).
void run_ticks(int ticks) {
    for (int i = 0; i < ticks; ++i) pc::halt();
}

TEST_F(timer, at_the_bios_rate_every_tick_calls_the_bios_handler_once) {
    rt_init(10);
    EXPECT_EQ(pc::getvect(0x08), static_cast<pc::far_address>(&false_int));
    const uint32_t bios_before = *sysclock;
    run_ticks(5);
    // One tick at the BIOS rate counts as 55 ms, so five make 275.
    EXPECT_EQ(ktime, 5u * 55);
    EXPECT_EQ(*sysclock - bios_before, 5u);
    EXPECT_EQ(ksinceIRQ8, 0);
    if constexpr (variant::counts_seconds) {
        EXPECT_EQ(kupticks, 5u);
    }
}

struct rate_case {
    uint16_t persec;
    // Whole milliseconds added per tick; 0 when a tick is shorter than one.
    uint32_t kincr;
    // Tenths of a millisecond per tick for the fast rates. At 3000 per second the sum goes 3, 6,
    // 9, 12 and the clock moves on the 4th tick. The excess is not carried: 440 ticks give 110 ms,
    // not 132.
    uint32_t kincr0;
    int ticks;            // run this many ticks ...
    uint32_t clock_ms;    // ... and the clock has advanced this far
    // One call falls due per 55 ms of clock, and here the excess is carried. At 100 per second the
    // 6th tick reaches 60 and leaves 5, so the 11th reaches 55 again and makes the second call.
    uint32_t bios_calls;  // with this many calls of the BIOS handler
};

class timer_rates : public timer, public ::testing::WithParamInterface<rate_case> {};

TEST_P(timer_rates, the_rate_sets_increments_divisor_and_the_bios_cadence) {
    const rate_case& rate = GetParam();
    rt_init(10);
    *sysclock = 0;  // just after midnight: the seconds counting leaves the count alone
    rt_timerfreq(rate.persec);
    // Integer division: 1000 per second gives 1193, 3000 gives 397.
    EXPECT_EQ(pc::pit_divisor(), 1193180u / rate.persec);
    EXPECT_EQ(kincr, rate.kincr);
    EXPECT_EQ(kincr0, rate.kincr0);
    if constexpr (variant::counts_seconds) {
        EXPECT_EQ(kirqsper, int16_t(rate.persec));
    }
    run_ticks(rate.ticks);
    EXPECT_EQ(ktime, rate.clock_ms);
    EXPECT_EQ(*sysclock, rate.bios_calls);
    if constexpr (variant::counts_seconds) {
        EXPECT_EQ(kupticks, rate.bios_calls);
    }
}

INSTANTIATE_TEST_SUITE_P(timer, timer_rates,
                         ::testing::Values(rate_case{1000, 1, 0, 110, 110, 2},   // a BIOS call every 55th tick
                                           rate_case{2000, 0, 5, 220, 110, 2},   // the clock moves every 2nd tick
                                           rate_case{3000, 0, 3, 440, 110, 2},   // and every 4th here
                                           rate_case{100, 10, 0, 11, 110, 2}),
                         [](const auto& info) { return "at_" + std::to_string(info.param.persec) + "_per_second"; });

TEST_F(timer, a_rate_of_zero_is_refused) {
    rt_init(10);
    // The rate divides the timer's input frequency, so 0 cannot be applied; the increment and
    // divisor in force must stay.
    rt_timerfreq(0);
    EXPECT_EQ(kincr, 55u);
    EXPECT_EQ(pc::pit_divisor(), 65536u);
}

TEST_F(timer, the_low_part_carrying_over_adds_one_to_the_high_part) {
    rt_init(10);
    // Adding 55 (0x37) to 0xFFFFFFF0 gives 0x100000027, which leaves 0x27 in the low part and
    // carries 1.
    ktime = 0xFFFFFFF0u;
    run_ticks(1);
    EXPECT_EQ(ktime, 0x27u);
    EXPECT_EQ(ktime2, 1u);
}

struct add48_case {
    uint32_t alo;
    uint16_t ahi;
    uint32_t b;
    uint32_t lo;
    uint16_t hi;
};

TEST(add48, adds_a_32_bit_number_to_a_48_bit_one) {
    const add48_case cases[] = {
        {5, 0, 7, 12, 0},
        {0xFFFFFFFFu, 0, 1, 0, 1},
        {0xFFFFFFF0u, 3, 0x20, 0x10, 4},
        {0xFFFFFFFFu, 0xFFFF, 1, 0, 0},  // the 48-bit sum wraps
    };
    for (const auto& c : cases) {
        uint32_t lo = 0;
        uint16_t hi = 0;
        // The halves of the 48-bit operand go in separately and the sum comes back the same way:
        // 3:0xFFFFFFF0 plus 0x20 is 4:0x00000010.
        add48(c.alo, c.ahi, c.b, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST_F(timer_by_hand, a_wake_time_past_the_low_wrap_waits_for_the_high_part) {
    rt_init(10);
    // Sleeping 0x200 from here ends at 0x100000100, so the wake time is split into high part 1 and
    // low part 0x100.
    ktime = 0xFFFFFF00u;
    thread_x* sleeper = rt_newthread(
        +[](uintptr_t) {
            SLEEP(0x200);
            kernel_test::note("woke");
        },
        0, 1024, 64, "sleeper");
    // The sleeper computes its wake time only when it runs, so this yield must come before the
    // fields are read.
    YIELD();
    ASSERT_EQ(sleeper->th_waketime2, 1);
    ASSERT_EQ(sleeper->th_waketime, 0x100u);
    ktime = 0x200;  // low part beyond the wake time, high part not yet
    YIELD();
    YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
    // No yield may come between these two stores: high part 1 with the old low part 0x200 would
    // already be due.
    ktime2 = 1;
    ktime = 0xFF;
    YIELD();
    YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
    // The wake time itself is enough; one millisecond earlier was not.
    ktime = 0x100;
    YIELD();
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"woke"});
}

TEST_F(timer, sleeping_zero_gives_up_the_processor_for_one_round) {
    rt_init(10);
    rt_newthread(+[](uintptr_t) { kernel_test::note("other"); }, 0, 1024, 64, "other");
    SLEEP(0);
    kernel_test::note("main");
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"other", "main"}));
}

TEST_F(timer, a_sleep_lasts_at_least_its_time_on_the_kernel_clock) {
    rt_init(10);
    SLEEP(1000);
    EXPECT_GE(ktime, 1000u);
    // Waking happens on a tick. The first at or past 1000 is the 19th, at 1045, and the bound
    // leaves room for one more.
    EXPECT_LT(ktime, 1000u + 2 * 55);
}

TEST_F(timer, a_wake_up_sent_before_the_sleep_ends_it_at_once_only_where_queued_messages_count) {
    rt_init(10);
    rt_newthread(+[](uintptr_t) { kernel_test::note("other"); }, 0, 1024, 64, "other");
    // The wake-up is queued for main before it sleeps. A build that scans the queue consumes it
    // without switching, so neither the other thread nor the clock moves; otherwise the sleep runs
    // its full length.
    ksendmessage(nullptr, msg_wakeup, 0);
    SLEEP(1000);
    if constexpr (variant::special_wait_scans_queue) {
        EXPECT_TRUE(kernel_test::trace().empty());
        EXPECT_EQ(ktime, 0u);
    } else {
        EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"other"});
        EXPECT_GE(ktime, 1000u);
    }
}

TEST_F(timer_by_hand, a_due_sleeper_waits_while_no_message_record_is_free) {
    // A pool of two records, so that two unread messages to main use it up.
    rt_init(2);
    thread_x* sleeper = rt_newthread(
        +[](uintptr_t) {
            SLEEP(10);
            kernel_test::note("woke");
        },
        0, 1024, 64, "sleeper");
    YIELD();  // it sleeps
    ksendmessage(nullptr, 100, 0);
    ksendmessage(nullptr, 101, 0);
    ASSERT_EQ(kfreemessages, nullptr);
    ktime = 50;
    // Waking a sleeper takes a message record. With none free it must stay asleep and keep its
    // wake time, so that a later pass can try again.
    for (int i = 0; i < 3; ++i) YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
    EXPECT_TRUE(sleeper->th_status & th_status_asleep);
    EXPECT_EQ(sleeper->th_waketime, 10u);
    int16_t value;
    uint32_t data;
    // Reading one message returns its record to the pool, and the overdue sleeper can then be
    // woken.
    ASSERT_EQ(kgetmessage(&value, &data), 1);
    YIELD();
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"woke"});
}

TEST_F(timer, sleeping_while_the_lock_is_held_halts_where_the_build_checks_it) {
    if constexpr (!variant::sleep_checks_lock) GTEST_SKIP() << "this build does not check";
    rt_init(10);
    kblock();
    EXPECT_HALT(SLEEP(5), "HALT in main: sleep called when kblocked > 0, .*timer_test.cpp line [0-9]+");
    kunblock();
}

// A thread that spins at interrupt points while the clock runs, and says
// whether it got to the end of its spin.
volatile bool spinner_done = false;
void spin_a_while(uintptr_t) {
    for (int i = 0; i < 300; ++i) {
        // 300 steps of 1 ms span more than five ticks at 55 ms, which leaves ample chance to be
        // preempted.
        pc::advance_ns(1000000);
        pc::interrupt_point();
    }
    spinner_done = true;
    kernel_test::note("spinner");
}

TEST_F(timer, with_preemption_on_the_tick_switches_away_from_a_spinning_thread) {
    rt_init(10);
    spinner_done = false;
    kpreemptive = 1;
    rt_newthread(spin_a_while, 0, 1024, 64, "spinner");
    // The spinner never yields, so main gets back here before the spin is over only if a tick
    // switches threads.
    YIELD();
    kernel_test::note("main");
    EXPECT_FALSE(spinner_done);
    // Preemption goes off so that the rest of the spin runs through in one turn.
    kpreemptive = 0;
    while (!spinner_done) YIELD();
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"main", "spinner"}));
}

TEST_F(timer, kinisr_and_th_inkernel_hold_off_preemption_only_in_the_fullest_build) {
    // Round 0 sets the global flag and round 1 the thread's own, each from a freshly reset machine
    // and kernel.
    for (int which = 0; which < 2; ++which) {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
        rt_init(10);
        spinner_done = false;
        kpreemptive = 1;
        thread_x* spinner = rt_newthread(spin_a_while, 0, 1024, 64, "spinner");
        if (which == 0) kinisr = 1;
        else spinner->th_inkernel = 1;
        YIELD();
        // A finished spin means no tick switched away from it, which is expected only where the
        // build honours these flags.
        EXPECT_EQ(spinner_done, variant::preemption_checks_inkernel) << which;
        kpreemptive = 0;
        kinisr = 0;
        while (!spinner_done) YIELD();
    }
}

int hook_calls = 0;

TEST_F(timer, the_user_hook_runs_on_every_tick) {
    rt_init(10);
    hook_calls = 0;
    // The hook is a plain function pointer, so the lambda captures nothing and counts in a
    // namespace-scope variable.
    k_user_int8 = +[] { ++hook_calls; };
    run_ticks(3);
    EXPECT_EQ(hook_calls, 3);
}

TEST_F(timer, debug_level_2_shows_the_lock_count_in_the_corner) {
    rt_init(10);
    kdebug = 2;
    // Cleared first, so that the value found afterwards must come from the tick.
    screen[0] = 0;
    run_ticks(1);
    // Character 0x30 is the digit '0', the lock count at this point, in attribute 0x0F, bright
    // white on black.
    EXPECT_EQ(screen[0], 0x0F30);
}

TEST_F(timer, restoring_puts_back_the_bios_vector_and_the_slowest_rate) {
    rt_init(10);
    rt_timerfreq(1000);
    rt_restoretimer();
    // Restoring loads 0xFFFF, one less than the 65536 in force after start-up.
    EXPECT_EQ(pc::pit_divisor(), 0xFFFFu);
    EXPECT_EQ(pc::getvect(0x08), koldtimer);
}

TEST_F(timer, the_timer_is_restored_at_exit_between_priorities_255_and_50) {
    rt_init(10);
    auto report = +[] { std::fprintf(stderr, "%s ", pc::getvect(0x08) == &false_int ? "stub" : "bios"); };
    // Static, because the exit routines below capture nothing and can reach it only this way.
    static void (*reporter)() = report;
    pc::add_exit_routine(+[] { std::fprintf(stderr, "255:"); reporter(); }, 255);
    pc::add_exit_routine(+[] { std::fprintf(stderr, "50:"); reporter(); }, 50);
    // Exit routines with higher numbers run first, so the kernel's vector is still installed at
    // 255 and the BIOS one is back by 50.
    EXPECT_EXIT(pc::exit(0), ::testing::ExitedWithCode(0), "255:stub 50:bios");
}

#if KERNEL_HAS_SET_TIME
struct seconds_case {
    uint32_t seconds;    // kseconds before the tick that ends a second
    uint32_t expected;   // kseconds after it
    // The cases place the rewrite off at 6 and on at 11, and on at 86389 but off from 86390, so
    // the count is left alone around midnight.
    bool rewrites;       // whether the BIOS count is set from it
};

TEST_F(timer, the_seconds_count_wraps_at_midnight_and_leaves_the_bios_count_near_it) {
    const seconds_case cases[] = {
        {3600, 3601, true}, {86399, 0, false}, {5, 6, false}, {10, 11, true}, {86388, 86389, true}, {86389, 86390, false},
    };
    rt_init(10);
    *sysclock = 0;
    rt_timerfreq(1000);
    for (const auto& c : cases) {
        kseconds = c.seconds;
        // One short of the 1000 ticks in a second, so the single tick below completes it.
        kirqscount = 999;
        *sysclock = 12345;
        run_ticks(1);
        EXPECT_EQ(kseconds, c.expected) << c.seconds;
        EXPECT_EQ(kirqscount, 0);
        // 37287 / 2048 is about 18.2065 BIOS ticks per second: 3601 seconds give 65561. The
        // product stays within 32 bits for a whole day. The six 1 ms ticks of this loop are too
        // few for a BIOS call, which would add to the count.
        EXPECT_EQ(*sysclock, c.rewrites ? (c.expected * 37287u) >> 11 : 12345u) << c.seconds;
    }
}

TEST_F(timer, a_new_rate_counts_the_seconds_of_day_from_the_bios_tick_count) {
    struct {
        uint32_t bios_ticks;
        uint32_t seconds;
    } const cases[] = {
        {18, 0},            // 0.99 s: not yet a second
        {19, 1},            // 1.04 s
        {65543, 3599},      // 3599.98 s: rounded down, never up
        {786432, 43195},    // about noon
        {1573039, 86399},   // the last tick before midnight
    };
    rt_init(10);
    for (const auto& c : cases) {
        *sysclock = c.bios_ticks;
        // Nonzero, so that the reset by the new rate shows.
        kirqscount = 7;
        // The rate is the same on each pass, yet the seconds must be taken afresh from the BIOS
        // count.
        rt_timerfreq(1000);
        EXPECT_EQ(kseconds, c.seconds) << c.bios_ticks;
        EXPECT_EQ(kirqscount, 0);
    }
}

TEST_F(timer, settime_sets_the_seconds_of_day) {
    rt_init(10);
    kirqscount = 7;
    // The fields run minute, hour, hundredths, second: 1 * 3600 + 2 * 60 + 3 = 3723. The
    // hundredths are dropped and the part-second count starts at 0.
    struct pc::time t = {2, 1, 99, 3};  // 01:02:03.99
    rt_settime(&t);
    EXPECT_EQ(kseconds, 3723u);
    EXPECT_EQ(kirqscount, 0);
}

TEST_F(timer, stime_sets_the_dos_clock_and_the_seconds_of_day) {
    rt_init(10);
    std::time_t when = 1700000000;  // some afternoon in November 2023
    rt_stime(&when);
    const std::tm local = *pc::localtime(&when);
    // Worked out from local time, so the expectation holds in whatever time zone the test runs.
    EXPECT_EQ(kseconds, uint32_t(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
    const std::time_t now = pc::time(nullptr);
    EXPECT_GE(now, when);
    // The DOS clock may move on between setting and reading, hence a window of five seconds.
    EXPECT_LE(now, when + 5);
}
#else
TEST_F(timer, this_build_counts_no_seconds_and_leaves_the_bios_count_to_the_bios) {
    rt_init(10);
    *sysclock = 1000;
    rt_timerfreq(1000);
    EXPECT_EQ(kirqsper, 0);
    // 1100 ticks of 1 ms hold 20 BIOS calls of 55 ms, which takes the count from 1000 to 1020.
    // They also last longer than a second, so any counting of seconds would show.
    run_ticks(1100);
    EXPECT_EQ(*sysclock, 1020u);
    EXPECT_EQ(kseconds, 0u);
    EXPECT_EQ(kupticks, 0u);
}
#endif

}  // namespace
