// Kernel-safe far-heap allocation: the library heap must not see a thread
// switch in the middle of an operation.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"

namespace {

// The heap guard of this build: the DOS guard, or the scheduler lock.
struct heap_guard {
    heap_guard() {
        if constexpr (variant::heap_uses_dos_guard) dos_enter();
        else kblock();
    }
    ~heap_guard() {
        if constexpr (variant::heap_uses_dos_guard) dos_exit();
        else kunblock();
    }
    heap_guard(const heap_guard&) = delete;
    heap_guard& operator=(const heap_guard&) = delete;
};

}  // namespace

void* kcalloc(uint16_t count, uint16_t size) {
    heap_guard guard;
    return pc::farcalloc(count, size);
}

void kfree(void* block) {
    if (variant::kfree_ignores_null && !block) return;
    heap_guard guard;
    pc::farfree(block);
}

void* krealloc(void* block, uint16_t size) {
    heap_guard guard;
    return pc::farrealloc(block, size);
}

uint32_t kcorefree() {
    heap_guard guard;
    return pc::farcoreleft();
}

char* kstrdup(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    // The copy is a 16-bit sized block like every kernel allocation.
    if (length >= 0xFFFF) return nullptr;
    auto* copy = static_cast<char*>(kcalloc(uint16_t(length + 1), 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}
