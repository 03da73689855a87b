// halt(): what ends it on either clock, and the faults of a halt nothing
// could end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <thread>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"

namespace {

// Nanoseconds in a millisecond, the unit in which the clock and the events count.
constexpr uint64_t ms = 1000000;

int handled = 0;
uint64_t handled_at = 0;

void irq4_handler(pc::registers&) {
    ++handled;
    handled_at = pc::now_ns();
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}

// There is no SetUp: a test calls start() with the clock it wants, or resets the machine itself
// when it needs other options.
class halt : public ::testing::Test {
protected:
    pc::native_entry entry;
    // -1 marks an end that is not open, so TearDown can run after a test that made no pipe.
    int pipe_fds[2] = {-1, -1};

    void start(bool virtual_clock) {
        pc::machine_options options;
        options.virtual_clock = virtual_clock;
        pc::reset_machine(options);
        handled = 0;
        handled_at = 0;
        pc::make_native_entry(entry, irq4_handler);
        pc::set_vector(0x0C, &entry);
        // A set bit masks its line: 0xEF is 1110 1111, which leaves bit 4 alone open.
        pc::outportb(pc::pic_master_mask, 0xEF);  // only line 4: no timer ticks
    }
    void TearDown() override {
        // Comes before the closes, so that the host side is reset while the descriptors it may be
        // watching are still open.
        pc::host_reset();
        for (int fd : pipe_fds)
            if (fd >= 0)
                close(fd);
    }
};

TEST_F(halt, virtual_clock_jumps_to_the_event_that_raises_a_line) {
    start(true);
    pc::timer_event event;
    event.fire = [](void*) { pc::raise_irq(4); };
    // The time is absolute, but the virtual clock starts at 0 after a reset, so here it is also
    // the delay. None of the thirty seconds pass in real time.
    pc::arm(event, 30000 * ms);  // a thirty-second time-out
    pc::halt();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(handled_at, 30000 * ms);
    EXPECT_EQ(pc::now_ns(), 30000 * ms);
}

TEST_F(halt, virtual_clock_passes_events_that_wake_nothing) {
    start(true);
    pc::outportb(pc::pic_master_mask, 0xEE);  // line 0 too: the timer's interrupts end halts
    pc::raise_irq(4);  // delivered before halt waits at all
    pc::halt();
    EXPECT_EQ(handled, 1);
    // The clock has not moved, so the halt ended on the waiting interrupt without a jump to the
    // next timer tick.
    EXPECT_EQ(pc::now_ns(), 0u);
    pc::outportb(pc::pic_master_mask, 0xEF);  // timer masked: its ticks wake nothing
    pc::timer_event event;
    event.fire = [](void*) { pc::note_activity(); };
    pc::arm(event, 500 * ms);
    pc::halt();
    // The BIOS rate ticks about every 54.9 ms, so nine ticks pass on the way to 500 ms. Being
    // masked, none of them ends the halt; the event does, through note_activity alone, without an
    // interrupt.
    EXPECT_EQ(pc::now_ns(), 500 * ms);
}

TEST_F(halt, real_clock_sleeps_until_the_timer_event) {
    start(false);
    pc::timer_event event;
    event.fire = [](void*) { pc::raise_irq(4); };
    // The real clock does not stand at 0 here, so the deadline has to be taken from now.
    pc::arm(event, pc::now_ns() + 20 * ms);
    const uint64_t before = pc::host_monotonic_ns();
    pc::halt();
    const uint64_t waited = pc::host_monotonic_ns() - before;
    EXPECT_EQ(handled, 1);
    // The measurement starts a little after the event was armed, so slightly less than 20 ms may
    // be seen. The upper limit is wide to allow for a busy host.
    EXPECT_GE(waited, 19 * ms);
    EXPECT_LT(waited, 500 * ms);
}

// The host side writes to a pipe while the CPU halts; what the descriptor's
// callback does decides how the halt ends.
TEST_F(halt, real_clock_wakes_at_once_on_host_input) {
    struct wake {
        const char* name;
        pc::fd_callback callback;
        // Tells the two endings apart: 1 when an interrupt ended the halt, 0 when it ended without
        // one.
        int expected_interrupts;
    } const wakes[] = {
        {"the callback raises a line",
         [](void*, int fd, short) {
             char byte;
             // The byte has to be taken out, or the descriptor would stay readable.
             ASSERT_EQ(read(fd, &byte, 1), 1);
             pc::raise_irq(4);
         },
         1},
        {"the callback notes activity",
         [](void*, int fd, short) {
             char byte;
             ASSERT_EQ(read(fd, &byte, 1), 1);
             pc::note_activity();
         },
         0},
    };
    pc::timer_event far_away;  // would end the halt only after ten seconds
    for (const wake& w : wakes) {
        SCOPED_TRACE(w.name);
        start(false);
        ASSERT_EQ(pipe(pipe_fds), 0);
        pc::watch_fd(pipe_fds[0], POLLIN, w.callback, nullptr);
        pc::arm(far_away, pc::now_ns() + 10000 * ms);
        // The delay gives the main thread time to be inside halt() when the byte arrives. An
        // ASSERT that fails in here leaves only the lambda, not the test.
        std::thread writer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
        });
        // Taken after the thread has started its 20 ms sleep, which is why the lower limit below
        // is 15 ms and not 20.
        const uint64_t before = pc::host_monotonic_ns();
        pc::halt();
        const uint64_t waited = pc::host_monotonic_ns() - before;
        // The thread must be finished before TearDown closes the pipe it writes to, and a
        // std::thread destroyed while joinable ends the process.
        writer.join();
        EXPECT_EQ(handled, w.expected_interrupts);
        EXPECT_GE(waited, 15 * ms);
        EXPECT_LT(waited, 2000 * ms);
        // The event has not fired and is armed again in the next round, so it is taken off the
        // clock first; it is also a local that must not stay armed after the test.
        pc::disarm(far_away);
        // Called by hand to close this round's pipe, since the framework calls it only once, after
        // the whole test.
        TearDown();
        // Keeps that last TearDown from closing the same numbers again, when they may belong to
        // other files.
        pipe_fds[0] = pipe_fds[1] = -1;
    }
}

TEST_F(halt, spin_mode_polls_instead_of_sleeping) {
    pc::machine_options options;
    options.virtual_clock = false;
    options.idle = pc::idle_mode::spin;
    pc::reset_machine(options);
    EXPECT_FALSE(pc::halting_enabled());
    pc::native_entry timer;
    pc::make_native_entry(timer, [](pc::registers&) { pc::outportb(pc::pic_master_command, pc::pic_eoi); });
    pc::set_vector(0x08, &timer);
    const uint64_t delivered = pc::interrupts_delivered();
    pc::halt();  // ends with the next timer tick
    EXPECT_EQ(pc::interrupts_delivered(), delivered + 1);
    pc::reset_machine();
    EXPECT_TRUE(pc::halting_enabled());
}

TEST_F(halt, host_signal_handler_ends_a_halt_at_once) {
    start(false);
    // Empty braces leave sa_flags at 0, so SA_RESTART is off.
    struct sigaction action {};
    action.sa_handler = [](int) { pc::wake_from_signal(); };
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    pc::timer_event far_away;
    pc::arm(far_away, pc::now_ns() + 10000 * ms);
    // The interval stays zero, so SIGALRM comes once, after 20,000 microseconds.
    itimerval in_20_ms{};
    in_20_ms.it_value.tv_usec = 20000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &in_20_ms, nullptr), 0);
    const uint64_t activity = pc::activity_count();
    const uint64_t before = pc::host_monotonic_ns();
    pc::halt();
    const uint64_t waited = pc::host_monotonic_ns() - before;
    // far_away is a local and still armed, so it must leave the clock before the test returns.
    pc::disarm(far_away);
    // Signal actions belong to the whole process, so the earlier one is put back for later tests.
    sigaction(SIGALRM, &previous, nullptr);
    // The wake is counted as activity, which is what lets a halt end without an interrupt.
    EXPECT_GT(pc::activity_count(), activity);
    EXPECT_GE(waited, 15 * ms);
    EXPECT_LT(waited, 2000 * ms);
}

TEST_F(halt, device_callback_doing_port_io_gets_no_interrupt_inside_itself) {
    start(true);
    // Static because a lambda without captures, which converts to a plain function pointer, can
    // still reach them. They keep their values between runs and so are cleared below.
    static bool inside;
    static bool interrupted_inside;
    inside = interrupted_inside = false;
    pc::native_entry watcher;
    // Wraps irq4_handler and records whether it was entered while the callback was still running;
    // the || keeps an earlier true from being lost.
    pc::make_native_entry(watcher, [](pc::registers& regs) {
        interrupted_inside = interrupted_inside || inside;
        irq4_handler(regs);
    });
    pc::set_vector(0x0C, &watcher);
    pc::timer_event event;
    event.fire = [](void*) {
        inside = true;
        pc::raise_irq(4);
        pc::inportb(0x300);  // an interrupt point, with IF = 1
        inside = false;
    };
    pc::arm(event, 10 * ms);
    pc::halt();
    // The request raised inside the callback is held back, not dropped: it is delivered once the
    // callback has returned.
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(interrupted_inside);
}

using halt_death = halt;

TEST_F(halt_death, halt_with_interrupts_disabled_stops_the_machine) {
    start(true);
    // With IF = 0 no interrupt can be delivered, so the halt is refused instead of waiting for
    // good.
    pc::disable();
    EXPECT_DEATH(pc::halt(), "halt with interrupts disabled");
}

TEST_F(halt_death, halt_with_nothing_that_could_wake_it_stops_the_machine) {
    start(true);
    // No count follows the control word, so channel 0 has no next tick, and with no event armed
    // the virtual clock has nothing to jump to.
    pc::outportb(pc::pit_command, pc::pit_access_low_high | pc::pit_mode3);  // stops the count
    EXPECT_DEATH(pc::halt(), "nothing could ever wake the CPU");
}

TEST_F(halt_death, virtual_halt_that_nothing_ends_stops_after_an_hour_of_virtual_time) {
    start(true);  // the timer ticks, but its line is masked
    // Unlike the stopped count above, each tick is an event to jump to, so the clock could run on
    // without end. At the BIOS rate the hour is about 65,500 ticks.
    EXPECT_DEATH(pc::halt(), "an hour of virtual time passed");
}

}  // namespace
