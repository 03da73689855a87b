#pragma once
// Host file descriptors that devices wait on (a pty, a TAP device, a
// socket). The CPU polls them on its slow path and waits on them in halt, so
// a byte arriving from the host ends a halt at once.
#include <cstdint>

namespace pc {

// Called when the descriptor is ready for the events asked for (poll(2)
// flags). The callback runs at an interrupt point or in halt; like a timer
// event it only updates device state and raises lines. It may change,
// remove or add watches.
using fd_callback = void (*)(void* context, int fd, short revents);

// Watches fd (a second watch of the same fd replaces the first). Events 0
// keeps the watch but waits for nothing, for a device whose buffer is full.
void watch_fd(int fd, short events, fd_callback callback, void* context);
void change_fd_events(int fd, short events);
void unwatch_fd(int fd);

// Watches with events to wait for (kept by the functions above).
extern int active_watches;
// Any watch with events to wait for. Inline: a spinning CPU's kernel asks
// at every round that found nothing to do.
inline bool watching_fds() { return active_watches > 0; }

// Polls every watched descriptor, waiting at most timeout_ns (0: do not
// wait, UINT64_MAX: no limit). Returns true if any callback ran or a host
// signal cut the wait short, so the caller looks again at what changed.
bool poll_fds(uint64_t timeout_ns);

// Drops every watch (the descriptors stay open; their owners close them).
void host_reset();

}  // namespace pc
