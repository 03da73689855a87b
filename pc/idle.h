#pragma once
// Inside the CPU: what the slow path and halt share. Not for devices.
#include <cstdint>

namespace pc {

// Descriptors are polled at most every 100 us on the slow path; halt polls
// them every time it looks.
enum class host_poll { when_due, now };

// Fires due timer events and polls the watched descriptors.
void service_host(host_poll poll);

// Turns a wake_from_signal() into activity; true if there was one.
bool take_host_signal();

// Delivers interrupts while IF = 1 and the PIC has a request.
void deliver_pending();

// Clears the activity count and the idle mode back to halt.
void idle_reset();

}  // namespace pc
