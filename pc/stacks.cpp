// Host stacks: anonymous mappings with a guard page, for the kernel's threads.
#include "pc/stacks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace pc {
namespace {

std::size_t page_bytes() {
    static const std::size_t bytes = std::size_t(sysconf(_SC_PAGESIZE));
    return bytes;
}

}  // namespace

host_stack allocate_stack(std::size_t bytes) {
    const std::size_t page = page_bytes();
    const std::size_t usable = (bytes + page - 1) / page * page;
    void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return {};
    // The lowest page stays inaccessible: a stack that runs past its end
    // faults there.
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, usable + page);
        return {};
    }
    return {static_cast<uint8_t*>(mapping) + page, usable};
}

void release_stack(host_stack& stack) {
    if (!stack.base) return;
#if defined(__SANITIZE_ADDRESS__)
    // Frames that never returned leave their red zones poisoned; a later
    // mapping at the same address must not inherit them.
    ASAN_UNPOISON_MEMORY_REGION(stack.base, stack.bytes);
#endif
    const std::size_t page = page_bytes();
    munmap(stack.base - page, stack.bytes + page);
    stack = {};
}

const uint8_t* current_stack_limit() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
    void* lowest = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    // The lowest page of the main thread's range is the host's own guard.
    return static_cast<const uint8_t*>(lowest) + page_bytes();
}

}  // namespace pc
