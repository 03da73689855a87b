#pragma once
// Inside the CPU: what the slow path and halt share. Not for devices.
#include <cstdint>

namespace pc {

// Descriptors are polled at most every 100 us on the slow path and every
// time a spinning or virtual-time halt looks; a halt that sleeps leaves
// them to its wait, whose poll ends at once when one is ready.
enum class host_poll { when_due, now, by_the_wait };

// Fires due timer events and polls the watched descriptors.
void service_host(host_poll poll);

// Polls the watched descriptors, waiting at most timeout_ns, as
// poll_fds() does, and counts it as the CPU's latest look at them.
bool poll_host_fds(uint64_t timeout_ns);

// Turns a wake_from_signal() into activity; true if there was one.
bool take_host_signal();

// Delivers interrupts while IF = 1 and the PIC has a request.
void deliver_pending();

// Clears the activity count and the idle mode back to halt.
void idle_reset();

}  // namespace pc
