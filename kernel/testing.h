#pragma once
// For test fixtures only: puts the kernel back to its state before rt_init,
// so that every test starts from a fresh program.

namespace kernel::testing {

// Releases the host stacks of every thread left behind and returns every
// kernel global to its load-time value. Call it from the main thread before
// pc::reset_machine() (the records live in the far heap it rebuilds) and
// after it.
void reset();

}  // namespace kernel::testing
