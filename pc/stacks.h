#pragma once
// Host stacks for the kernel's threads. A thread of the system runs on a
// stack of host memory: zero-filled, with an unmapped guard page below it so
// that an overflow stops the process at once instead of corrupting a
// neighbour.
#include <cstddef>
#include <cstdint>

namespace pc {

struct host_stack {
    uint8_t* base = nullptr;  // lowest usable byte (just above the guard page)
    std::size_t bytes = 0;    // usable bytes from base upward
};

// Maps a zero-filled stack of at least `bytes` (rounded up to whole pages)
// with a guard page below it. Returns a stack with a null base when the host
// refuses the memory.
host_stack allocate_stack(std::size_t bytes);

// Unmaps a stack from allocate_stack(); a null stack is ignored. The stack
// must not be in use.
void release_stack(host_stack& stack);

// The lowest address the calling host thread's own stack may grow to (the
// host's limit for it), for code that reserves part of that stack.
const uint8_t* current_stack_limit();

}  // namespace pc
