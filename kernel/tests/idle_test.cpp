// The idle state: the CPU halts when nothing is ready and when a whole
// round found nothing to do, without changing who runs when.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "kernel/tests/kernel_test.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host.h"

namespace {

class idle : public kernel_test {};

// One poller or several, all polling until ten interrupts have come: a
// round of them all finds nothing to do, so the CPU halts once a round,
// whether the choice that ends the round goes from the last poller back to
// the first or from the only one to itself.
class idle_pollers : public kernel_test, public ::testing::WithParamInterface<int> {};

uint64_t polling_start;
int polls;

bool polling_done() { return pc::interrupts_delivered() - polling_start >= 10 || polls >= 1000; }

void poll_until_done(uintptr_t) {
    while (!polling_done()) {
        ++polls;
        YIELD();
    }
}

TEST_P(idle_pollers, threads_that_only_poll_wait_for_each_interrupt) {
    rt_init(10);
    polling_start = pc::interrupts_delivered();
    polls = 0;
    for (int i = 1; i < GetParam(); ++i) rt_newthread(poll_until_done, 0, 1024, 64, "poller");
    poll_until_done(0);
    while (knumthreads() > 1) YIELD();
    // Without halting the virtual clock would never move and the polls
    // would run out (1000); halting, each polls about once per tick.
    EXPECT_LE(polls, 3 * 10 * GetParam());
    EXPECT_GE(ktime, 9u * 55);
}

INSTANTIATE_TEST_SUITE_P(idle, idle_pollers, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::to_string(info.param) + "_pollers"; });

TEST_F(idle, nothing_ready_halts_until_a_sleeper_is_due) {
    rt_init(10);
    const uint64_t start = pc::interrupts_delivered();
    SLEEP(500);
    const uint64_t ticks = pc::interrupts_delivered() - start;
    EXPECT_GE(ticks, 500u / 55);
    EXPECT_LE(ticks, 500u / 55 + 2);
    EXPECT_GE(pc::now_ns(), 500u * 1000000);
}

thread_x* partner = nullptr;

TEST_F(idle, threads_that_pass_messages_never_halt) {
    rt_init(10);
    partner = rt_newthread(
        +[](uintptr_t) {
            int16_t value;
            uint32_t data;
            for (int i = 0; i < 1000; ++i) {
                kreadmessage(&value, &data);
                ksendmessage(kmainthread, value, data + 1);
            }
        },
        0, 1024, 64, "echo");
    const uint64_t start = pc::now_ns();
    int16_t value;
    uint32_t data = 0;
    for (int i = 0; i < 1000; ++i) {
        ksendmessage(partner, 1, data);
        kreadmessage(&value, &data);
    }
    EXPECT_EQ(data, 1000u);
    EXPECT_EQ(pc::now_ns(), start);  // no halt: the virtual clock stood still
}

TEST_F(idle, threads_that_hand_a_section_back_and_forth_never_halt) {
    rt_init(10);
    static crit_x* section;
    section = cs_alloc();
    static int turns;
    turns = 0;
    // Each takes the section, yields holding it (so the other waits on
    // entry) and leaves it, handing it over.
    auto take_turns = +[](uintptr_t) {
        for (int i = 0; i < 100; ++i) {
            cs_enter(section);
            ++turns;
            YIELD();
            cs_exit(section);
        }
    };
    rt_newthread(take_turns, 0, 1024, 64, "other");
    const uint64_t start = pc::now_ns();
    take_turns(0);
    while (knumthreads() > 1) YIELD();
    EXPECT_EQ(turns, 200);
    EXPECT_EQ(pc::now_ns(), start);  // no halt: the virtual clock stood still
    cs_free(section);
}

// Two pollers and a sleeper: the order of events is the round robin and
// the wake-ups the clock gives, halts or not.
void poll_and_note(uintptr_t rounds) {
    for (uintptr_t i = 0; i < rounds; ++i) {
        kernel_test::note(kcurthread->th_name);
        YIELD();
    }
}

TEST_F(idle, halting_between_rounds_keeps_the_round_robin_order) {
    rt_init(10);
    rt_newthread(poll_and_note, 4, 1024, 64, "A");
    rt_newthread(poll_and_note, 4, 1024, 64, "B");
    rt_newthread(
        +[](uintptr_t) {
            SLEEP(60);
            kernel_test::note("S");
        },
        0, 1024, 64, "S");
    rt_setpriority(nullptr, 200);
    while (knumthreads() > 1) YIELD();
    std::string order;
    for (const auto& event : kernel_test::trace()) order += event;
    // A and B alternate; the sleeper wakes at the first round after two
    // ticks (110 ms), which the halts between idle rounds bring.
    ASSERT_NE(order.find('S'), std::string::npos);
    std::string without_sleeper = order;
    without_sleeper.erase(without_sleeper.find('S'), 1);
    EXPECT_EQ(without_sleeper, "ABABABAB");
    EXPECT_GE(ktime, 60u);
}

// Two pollers on sleep(0): after a tick, the first to run hands the other
// something to do (as a poll takes in a frame for another thread). The
// other gets its turn in the same round: the CPU halts only once every
// ready thread has had one since the last activity.
uint64_t handed_at;
uint64_t seen_at;
bool handed;

TEST_F(idle, work_one_poller_hands_another_is_taken_up_before_the_cpu_halts) {
    rt_init(10);
    handed = false;
    seen_at = handed_at = 0;
    static uint64_t start;
    start = pc::interrupts_delivered();
    rt_newthread(
        +[](uintptr_t) {
            while (pc::interrupts_delivered() == start) SLEEP(0);
            handed = true;
            handed_at = pc::now_ns();
            // Polling on, quietly: a thread's end would count as activity.
            while (!seen_at) SLEEP(0);
        },
        0, 1024, 64, "giver");
    rt_newthread(
        +[](uintptr_t) {
            while (!handed) SLEEP(0);
            seen_at = pc::now_ns();
        },
        0, 1024, 64, "taker");
    rt_setpriority(nullptr, 200);
    while (knumthreads() > 1) YIELD();
    ASSERT_TRUE(handed);
    EXPECT_GT(handed_at, 0u);
    EXPECT_EQ(seen_at, handed_at);  // no halt between: the virtual clock stood still
}

class idle_spinning : public kernel_test {
protected:
    pc::machine_options options() override {
        pc::machine_options spin;
        spin.idle = pc::idle_mode::spin;
        spin.virtual_clock = false;
        return spin;
    }
};

// A spinning CPU looks at the host where a halting one would halt: input
// that comes just after a look is taken at the next round with nothing to
// do, not when the busy CPU's next look is due (100 us on). Each round
// makes an interrupt point, as a thread that polls a device does.
int host_inputs;

// Yields, one interrupt point a round, until host_inputs reaches `count`
// or a second of host time has passed; the rounds it took.
int rounds_until_input(int count) {
    const uint64_t give_up = pc::host_monotonic_ns() + 1000000000u;
    int rounds = 0;
    while (host_inputs < count && pc::host_monotonic_ns() < give_up) {
        ++rounds;
        pc::enable();
        YIELD();
    }
    return rounds;
}

TEST_F(idle_spinning, host_input_is_taken_at_the_first_quiet_round) {
    rt_init(10);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    host_inputs = 0;
    pc::watch_fd(
        ends[0], POLLIN,
        [](void*, int fd, short) {
            char bytes[8];
            while (read(fd, bytes, sizeof bytes) > 0) {
            }
            ++host_inputs;
            pc::note_activity();
        },
        nullptr);
    ASSERT_EQ(write(ends[1], "a", 1), 1);
    rounds_until_input(1);
    ASSERT_EQ(host_inputs, 1);
    ASSERT_EQ(write(ends[1], "b", 1), 1);
    const int rounds = rounds_until_input(2);
    EXPECT_EQ(host_inputs, 2);
    EXPECT_LE(rounds, 3);
    pc::unwatch_fd(ends[0]);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(idle_spinning, with_halting_off_the_kernel_spins_and_still_wakes_sleepers) {
    ASSERT_FALSE(pc::halting_enabled());
    rt_init(10);
    const uint64_t start = pc::host_monotonic_ns();
    SLEEP(120);
    EXPECT_GE(ktime, 120u);
    EXPECT_GE(pc::host_monotonic_ns() - start, 100u * 1000000);
}

// Two threads that only yield to each other, with halting off: the rounds
// are quiet and never halt, and the sleeper still wakes on time.
bool sleeper_woke;
bool gave_up;

TEST_F(idle_spinning, threads_that_only_yield_still_wake_a_sleeper) {
    rt_init(10);
    sleeper_woke = gave_up = false;
    rt_newthread(
        +[](uintptr_t) {
            SLEEP(60);
            sleeper_woke = true;
        },
        0, 1024, 64, "sleeper");
    rt_newthread(
        +[](uintptr_t) {
            while (!sleeper_woke && !gave_up) YIELD();
        },
        0, 1024, 64, "poller");
    const uint64_t start = pc::host_monotonic_ns();
    while (!sleeper_woke && pc::host_monotonic_ns() - start < 2000u * 1000000) YIELD();
    gave_up = true;
    EXPECT_TRUE(sleeper_woke);
    EXPECT_GE(ktime, 60u);
    EXPECT_LT(pc::host_monotonic_ns() - start, 1000u * 1000000);
    if (sleeper_woke)
        while (knumthreads() > 1) YIELD();
}

}  // namespace
