#pragma once
// The stack poll: moves every received frame to the protocol code and runs
// the protocol timers. Called with net_lock held by every operation that
// waits inside the stack, and by the heartbeat thread.
#include <cstdint>

#include "net/socket.h"

// The yield hook copied into every socket at open; null until the stack's
// start installs it.
extern net_yield_hook net_default_yield;

// One poll: every received packet to its protocol, then the TCP timers. A
// TCP socket that is Closed with nothing left to read is unlinked first.
// Returns the kind of `socket` (0 once it is closed), or 1 without one; 0
// when the DHCP lease has expired (the socket then has that message).
int stack_poll(net_socket* socket);

// Asks DOS for the console input status (INT 21h function 0Bh, whose answer
// is not needed): DOS acts on a pending Ctrl-Break only there. Every
// polling loop that Ctrl-Break is to end makes this call, inside the DOS
// guard like every DOS call from a thread.
void net_let_dos_see_the_keyboard();
