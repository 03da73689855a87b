#pragma once
// Operations the kernel's own files share; not for programs.
#include <cstdint>

#include "kernel/rtos.h"

namespace kernel {

// The source name the kernel's own yields pass, as the misuse halt shows it.
inline constexpr const char* own_file = "rtos";

// The misuse check of xrt_yield for this build, then rt_nextthread.
void yield_from(const char* file, unsigned line);

// Halts with a text made from a format with one %s and one %u.
[[noreturn]] void halt_with_place(const char* format, const char* file, unsigned line);

// Delivers a message (null receiver: the caller) without counting it as
// activity; false when no record is free. The clock test wakes sleepers
// this way: a poller's own wake-up is not news to anybody.
bool deliver(thread_x* receiver, int16_t value, uint32_t data);

// The waiting half of kreadspecialmessage: marks the caller as waiting for
// `value`, moves it to kwait, restores the interrupt flag saved in *flags
// (interrupts are off on entry) and yields.
void await_value(int16_t value, uint16_t* flags);

// kresume without the activity note.
void make_ready(thread_x* thread);

// The resolved thread argument: null means the caller.
inline thread_x* or_caller(thread_x* thread) { return thread ? thread : kcurthread; }

// The list operations of kaddthread and kremthread without their own save
// and restore of the interrupt flag, for kernel code that has interrupts
// off already around a longer change (moving a thread from one list to
// another): a nested save and restore there changes nothing.
inline void link_thread(thread_x** head, thread_x* thread, uint16_t mode) {
    thread_x* before = nullptr;
    thread_x* member = *head;
    if (mode == kadd_by_priority) {
        while (member && member->th_priority <= thread->th_priority) {
            before = member;
            member = member->th_next;
        }
    }
    thread->th_prev = before;
    thread->th_next = member;
    if (before) before->th_next = thread;
    else *head = thread;
    if (member) member->th_prev = thread;
    thread->th_head = head;
}

inline void unlink_thread(thread_x* thread) {
    if (!thread->th_head) return;
    if (thread->th_prev) thread->th_prev->th_next = thread->th_next;
    else *thread->th_head = thread->th_next;
    if (thread->th_next) thread->th_next->th_prev = thread->th_prev;
    thread->th_head = nullptr;
}

// Moves a thread from its list (if any) onto `head`; interrupts are off.
inline void move_thread(thread_x* thread, thread_x** head, uint16_t mode) {
    unlink_thread(thread);
    link_thread(head, thread, mode);
}

// Adds a record to / removes it from the chain of every record the kernel
// made, so test fixtures can release host stacks of threads left behind.
void register_thread(thread_x* thread);
void unregister_thread(thread_x* thread);

// Releases the host stack of every record the kernel made (test fixtures).
void release_all_threads();

// The first code of every new thread, on its own stack.
[[noreturn]] void thread_main(void* thread);

// The window and cursor of a thread, saved and restored at switches.
void save_window(thread_x* thread);
void restore_window(thread_x* thread);

// Scheduler state outside the system's globals (scheduler.cpp).
extern thread_x* switching_from;  // the thread the switch in progress leaves
extern uint64_t round_activity;   // activity count at the last completed round
extern bool interrupted;          // a halt ended since that round
extern uint64_t idle_round;       // numbers the rounds, from 1

}  // namespace kernel

// Yield from the kernel's own code, naming "rtos" in the misuse halt.
#define KERNEL_YIELD() kernel::yield_from(kernel::own_file, __LINE__)
