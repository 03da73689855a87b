#pragma once
// AddressSanitizer's fiber annotations around the context switch. Without
// ASan they compile to nothing.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ASAN_FIBERS 1
#endif
#endif

#if defined(KERNEL_ASAN_FIBERS)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "kernel/rtos.h"

namespace kernel {

// Before leaving `from` for `to`. A thread that has ended passes no save
// slot, telling ASan its stack is finished.
inline void fiber_leave(thread_x* from, const thread_x* to, bool from_ended) {
#if defined(KERNEL_ASAN_FIBERS)
    __sanitizer_start_switch_fiber(from_ended ? nullptr : &from->th_host.asan_fake_stack,
                                   to->th_host.asan_stack_bottom, to->th_host.asan_stack_size);
#else
    (void)from, (void)to, (void)from_ended;
#endif
}

// The leak checker scans only the stack the process is running on; the
// stacks of threads switched out (the main thread's among them, when a
// thread other than main ends the program) are made roots of its scan, so
// what they point to is not reported as leaked.
inline void fiber_watch_stack(thread_x* thread) {
#if defined(KERNEL_ASAN_FIBERS)
    if (thread->th_host.asan_stack_bottom && !thread->th_host.leak_root) {
        __lsan_register_root_region(thread->th_host.asan_stack_bottom, thread->th_host.asan_stack_size);
        thread->th_host.leak_root = true;
    }
#else
    (void)thread;
#endif
}

// Before a thread's stack is released.
inline void fiber_unwatch_stack(thread_x* thread) {
#if defined(KERNEL_ASAN_FIBERS)
    if (thread->th_host.leak_root) {
        __lsan_unregister_root_region(thread->th_host.asan_stack_bottom, thread->th_host.asan_stack_size);
        thread->th_host.leak_root = false;
    }
#else
    (void)thread;
#endif
}

// On arrival in `self`. `previous` learns its stack bounds if it had none
// (the main thread's host stack is found this way).
inline void fiber_arrive(thread_x* self, thread_x* previous) {
#if defined(KERNEL_ASAN_FIBERS)
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->th_host.asan_fake_stack : nullptr, &bottom, &size);
    if (previous && !previous->th_host.asan_stack_bottom) {
        previous->th_host.asan_stack_bottom = bottom;
        previous->th_host.asan_stack_size = size;
        fiber_watch_stack(previous);
    }
#else
    (void)self, (void)previous;
#endif
}

}  // namespace kernel
