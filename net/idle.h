#pragma once
// Waiting without burning the host's processor in the stack's own polling
// loops (hardware address resolution and the like), which hold net_lock and
// do not yield to other threads.

#include <cstdint>

// A mark of the machine's activity before one pass of a polling loop.
uint64_t net_activity_mark();

// After the pass: when nothing happened since `mark` (no frame, no device
// change), waits for the next interrupt (a timer tick or a frame), which is
// all that can change the outcome of the next pass.
void net_idle_since(uint64_t mark);
