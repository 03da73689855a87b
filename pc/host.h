#pragma once
// Host file descriptors that devices wait on (a pty, a TAP device, a
// socket). The CPU polls them on its slow path and waits on them in halt, so
// a byte arriving from the host ends a halt at once.
#include <cstdint>

namespace pc {

// Called when the descriptor is ready for the events asked for (poll(2)
// flags). The callback runs at an interrupt point or in halt.
using fd_callback = void (*)(void* context, int fd, short revents);

void watch_fd(int fd, short events, fd_callback callback, void* context);
void change_fd_events(int fd, short events);
void unwatch_fd(int fd);

// Polls every watched descriptor, waiting at most timeout_ns (0: do not
// wait). Returns true if any callback ran.
bool poll_fds(uint64_t timeout_ns);

}  // namespace pc
