#pragma once
// The platform clock and timer events.
//
// The clock is real (the host's monotonic clock) or virtual. Virtual time
// moves only when the CPU halts with nothing to do, jumping to the next armed
// event, or when a test advances it; so a 30-second time-out runs in
// microseconds and always the same way. Devices compute their counters from
// the clock lazily and arm one event for their next change.
#include <cstdint>

namespace pc {

enum class clock_kind { real, virtual_time };

// Resets the clock to 0 and disarms every event (their times were on the
// old clock).
void set_clock_kind(clock_kind kind);
clock_kind get_clock_kind();

// Nanoseconds since the machine started.
uint64_t now_ns();

// Virtual clock only: moves time forward, firing the events that fall due
// on the way, in order, each with the clock standing at its time.
void advance_ns(uint64_t ns);

// Virtual clock only: moves time forward without firing anything; events
// that fell due on the way fire late, at the next run_due_events or device
// access, as on a host that wakes late.
void pass_ns(uint64_t ns);

// An event fires once at its time, from an interrupt point or halt, with
// interrupts in whatever state the CPU is in; its callback only updates
// device state and raises lines (it may arm events, itself included).
// An armed event must stay alive until it fires or is disarmed.
struct timer_event {
    void (*fire)(void* context) = nullptr;
    void* context = nullptr;
    uint64_t when_ns = 0;
    bool armed = false;
};
// Arms (or re-arms) the event for time when_ns; a time already past fires
// at the next check. Events due at the same time fire in the order armed.
void arm(timer_event& event, uint64_t when_ns);
void disarm(timer_event& event);

// Time of the earliest armed event, or UINT64_MAX.
uint64_t next_event_ns();

// Fires every event whose time has come; called by the CPU's slow path.
void run_due_events();

// The host's monotonic clock in nanoseconds, whatever the machine's clock
// kind: for pacing host work (descriptor polls), never for device time.
uint64_t host_monotonic_ns();

}  // namespace pc
