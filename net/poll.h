#pragma once
// The stack poll: moves every received frame to the protocol code and runs
// the protocol timers. Called with net_lock held by every operation that
// waits inside the stack, and by the heartbeat thread.
#include <cstdint>

#include "net/socket.h"

// The yield hook copied into every socket at open; null until the stack's
// start installs it.
extern net_yield_hook net_default_yield;

// One poll. Returns the kind of `socket` (0 once it is closed), or 1 without
// one.
int stack_poll(net_socket* socket);
