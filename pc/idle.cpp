// halt(): the CPU with nothing to do, and the activity count that tells the
// kernel whether anything could have changed since it last looked.
#include <sys/prctl.h>

#include <csignal>
#include <cstdint>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/fault.h"
#include "pc/host.h"
#include "pc/idle.h"

namespace pc {

namespace {

volatile std::sig_atomic_t host_signal = 0;

// On the virtual clock a halt that nothing ends would jump the clock for
// ever; an hour of virtual time without a wake-up is taken as that (the
// timer alone wakes a working system 18 times a second).
constexpr uint64_t virtual_halt_limit_ns = 3600ull * 1000000000u;

[[noreturn]] void never_wakes() {
    machine_fault("halt with no timer event armed and no host descriptor watched: nothing could ever wake the CPU");
}

// Sleeps on the real clock until the next event or host input.
void wait_real() {
    // Linux lets a timed sleep overrun by the thread's timer slack, 50 us
    // unless set: more than half a character at 115200 baud, paid at every
    // device event the CPU halts for.
    static const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)precise;
    const uint64_t next = next_event_ns();
    if (next == UINT64_MAX && !watching_fds())
        never_wakes();
    const uint64_t now = now_ns();
    const uint64_t timeout = next == UINT64_MAX ? UINT64_MAX : next > now ? next - now : 0;
    poll_host_fds(timeout);
}

// Takes host input that is already there, else jumps to the next event.
void wait_virtual(uint64_t halted_at) {
    if (watching_fds() && poll_fds(0))
        return;
    const uint64_t next = next_event_ns();
    if (next == UINT64_MAX) {
        if (!watching_fds())
            never_wakes();
        // Only the host can end this wait; the virtual clock stands still.
        poll_fds(UINT64_MAX);
        return;
    }
    if (next - halted_at > virtual_halt_limit_ns)
        machine_fault("halt: an hour of virtual time passed with no interrupt delivered and no device activity");
    const uint64_t now = now_ns();
    if (next > now)
        advance_ns(next - now);
}

}  // namespace

void halt() {
    if (!(pc_cpu.flags & flag_interrupt))
        machine_fault("halt with interrupts disabled: nothing could ever wake the CPU");
    const uint64_t activity_at_start = pc_cpu.activity;
    const uint64_t halted_at = now_ns();
    const bool sleeps = get_clock_kind() == clock_kind::real && current_idle_mode == idle_mode::halt;
    const host_poll look = sleeps ? host_poll::by_the_wait : host_poll::now;
    for (;;) {
        take_host_signal();
        service_host(look);
        // A delivery may switch threads; this halt then ends when the
        // kernel resumes the thread that called it.
        deliver_pending();
        if (pc_cpu.activity != activity_at_start)
            return;
        if (get_clock_kind() == clock_kind::virtual_time)
            wait_virtual(halted_at);
        else if (current_idle_mode == idle_mode::halt)
            wait_real();
        else if (next_event_ns() == UINT64_MAX && !watching_fds())
            never_wakes();
    }
}

void spin_poll() {
    if (!watching_fds()) return;
    take_host_signal();
    service_host(host_poll::now);
    deliver_pending();
}

idle_mode current_idle_mode = idle_mode::halt;

void set_idle_mode(idle_mode new_mode) { current_idle_mode = new_mode; }

void wake_from_signal() {
    host_signal = 1;
    pc_cpu.countdown = 0;
}

bool take_host_signal() {
    if (!host_signal)
        return false;
    host_signal = 0;
    ++pc_cpu.activity;
    return true;
}

void idle_reset() {
    pc_cpu.activity = 0;
    host_signal = 0;
    current_idle_mode = idle_mode::halt;
}

}  // namespace pc
