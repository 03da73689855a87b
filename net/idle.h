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

// Counts what a stack poll took in as activity of the machine. The frame's
// arrival counted already, but its consequences come later: the data it
// brings lands in a socket whose thread may have had its turn in the round
// already, or may be the polling thread itself, which yields before it
// looks. Without this the kernel sees a quiet round and halts, and that
// thread finds its data only after the next timer tick.
void net_note_progress();
