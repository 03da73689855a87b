// Threads: start-up, creation, end and release, priorities, moving between
// lists, and the status queries.
#include <algorithm>
#include <cstring>

#include "kernel/fiber.h"
#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/bios/bios.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/memory.h"
#include "pc/rtl/rtl.h"
#include "pc/stacks.h"

namespace kernel {
namespace {

// Keeps every thread's record on two kinds of list: the scheduling list that th_head names (krun,
// kwait, kdye or one given by the caller) and a registry, all_threads, that holds it until
// kfinaldeath or release_all_threads. rt_init must come first: it turns the running program into
// the main thread, which later threads take as parent and source of a default priority. Ending a
// thread has two stages: kdestroythread detaches it and parks it on kdye, and kfinaldeath releases
// its stack and record. Changes of list are made with interrupts blocked, so a handler cannot meet
// a half-linked thread.
thread_x* all_threads = nullptr;

void write_signature(uint8_t* block) { std::memcpy(block, "RTOS", 4); }

// The main thread's stack block: the part of the host stack below the
// caller of rt_init that the main thread may use (kernel/variant.h).
uint8_t* main_stack_block() {
    const auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t base = sp - variant::main_thread_stack_bytes;
    const auto limit = reinterpret_cast<uintptr_t>(pc::current_stack_limit());
    if (limit && base < limit) base = limit;
    return reinterpret_cast<uint8_t*>(base);
}

// Makes the message pool: `wanted` records, fewer when the heap is short
// (at most half of it).
void make_message_pool(uint32_t wanted) {
    const uint32_t free_bytes = kcorefree();
    // The product is taken in 64 bits, because a large request times the record size could wrap in
    // 32 and seem to fit.
    if (free_bytes < sizeof(msg_x) * uint64_t(wanted)) wanted = free_bytes / 2 / sizeof(msg_x);
    // The allocation takes a 16-bit count; only that many records exist.
    const uint16_t count = uint16_t(wanted);
    auto* pool = static_cast<msg_x*>(kcalloc(count, sizeof(msg_x)));
    if (!pool) return;
    // Comparing i + 1 with count leaves the last record's link alone and makes the loop do nothing
    // for a count of 0 or 1.
    for (uint16_t i = 0; i + 1 < count; ++i) pool[i].m_next = &pool[i + 1];
    kfreemessages = count ? pool : nullptr;
}

}  // namespace

void register_thread(thread_x* thread) {
    thread->th_host.all_next = all_threads;
    all_threads = thread;
}

void unregister_thread(thread_x* thread) {
    // Walks the links rather than the records, so removing the first thread needs no special case.
    // A thread that is not registered changes nothing.
    for (thread_x** link = &all_threads; *link; link = &(*link)->th_host.all_next) {
        if (*link == thread) {
            *link = thread->th_host.all_next;
            return;
        }
    }
}

void release_all_threads() {
    while (all_threads) {
        thread_x* thread = all_threads;
        // The next link lives in the thread's own record, so the head moves on before anything of
        // this thread is released. The records themselves are not freed here.
        all_threads = thread->th_host.all_next;
        fiber_unwatch_stack(thread);
        pc::release_stack(thread->th_host.stack);
    }
}

void make_ready(thread_x* thread) {
    // kfinaldeath zeroes th_sig, so a record without the signature must not go back on a list.
    if (thread->th_sig != thread_signature) rt_halt("attempt to resume dead thread");
    kblock();
    uint16_t flags;
    rt_cpu_block(&flags);
    // A thread already on krun keeps its place; linking it again would alter its order among
    // threads of equal priority.
    if (thread->th_head != &krun) {
        move_thread(thread, &krun, kadd_by_priority);
    }
    rt_cpu_unblock(&flags);
    kunblock();
}

}  // namespace kernel

void rt_init(uint32_t messages) {
    // The lock is held until the main thread exists. From the setvect below a tick may run ktimer,
    // and a nonzero kblocked makes it return before it looks at kcurthread.
    kblock();
    // The old vector has to be read before the new one is installed: ktimer chains to it and
    // rt_restoretimer puts it back.
    koldtimer = pc::getvect(0x08);
    false_int = {0x9C, 0x9A, &ktimer, 0xCF, nullptr};
    pc::ctrlbrk(kctrlbrkhandler);
    pc::setvect(0x08, &false_int);
    sysclock = reinterpret_cast<uint32_t*>(pc::real_memory(pc::bios_tick_count));
    sysoverflow = pc::real_memory(pc::bios_midnight_flag);
    screen = static_cast<uint16_t*>(pc::MK_FP(0xB800, 0));

    auto* main = static_cast<thread_x*>(kcalloc(1, sizeof(thread_x)));
    // A fresh heap always has room for one record; without it nothing can
    // run, so say so instead of writing through null.
    if (!main) rt_halt("unable to allocate new thread");
    kmainthread = kcurthread = main;
    main->th_sig = thread_signature;
    main->th_status = th_status_created;
    main->th_priority = 64;
    main->th_main = 1;
    main->th_name = "main";
    main->th_stack = kernel::main_stack_block();
    // A fixed length, whatever size main_stack_block could really give.
    main->th_stacklen = 0xFFFF;
    kernel::write_signature(main->th_stack);
    kernel::register_thread(main);
    kaddthread(&krun, main, kadd_by_priority);

    kernel::make_message_pool(messages);
    if constexpr (variant::has_dos_guard) _dos_cs = cs_alloc();
    // Registered so that the exit path gives back the timer rate and vector instead of leaving
    // them pointing into the kernel.
    pc::add_exit_routine(rt_restoretimer, 100);
    kunblock();
}

thread_x* rt_newthread(thread_fn fn, uintptr_t argument, uint16_t stacklen, uint8_t priority,
                       const char* name) {
    // In an unsanitized build a request for 1024 bytes scales to 65536 and is raised to the 131072
    // minimum, while 4096 gives 262144.
    pc::host_stack stack =
        pc::allocate_stack(std::max(stacklen * variant::host_stack_scale, variant::host_stack_minimum));
    auto* thread = stack.base ? static_cast<thread_x*>(kcalloc(1, sizeof(thread_x))) : nullptr;
    if (!thread) {
        // Reached when either allocation failed, so the stack handed back may be an empty one.
        pc::release_stack(stack);
        rt_halt("unable to allocate new thread");
    }
    thread->th_sig = thread_signature;
    thread->th_parent = kcurthread;
    // Priority 0 means the creator's own, so no thread is created with 0 unless its creator has
    // it.
    thread->th_priority = priority ? priority : kcurthread->th_priority;
    thread->th_status = th_status_created;
    thread->th_fn = fn;
    thread->th_fnarg = argument;
    thread->th_name = name;

    kblock();
    kernel::write_signature(stack.base);
    thread->th_stack = stack.base;
    // The requested length, not the host size; rt_stackused scales its result to this figure.
    thread->th_stacklen = stacklen;
    thread->th_host.stack = stack;
    thread->th_host.asan_stack_bottom = stack.base;
    thread->th_host.asan_stack_size = stack.bytes;
    kernel::fiber_watch_stack(thread);
    // The new thread starts with the creator's flags, as a context saved
    // here would hold them.
    cpu_prepare_start(&thread->th_ptr, stack.base + stack.bytes - variant::initial_stack_gap,
                      pc::get_flags(), &kernel::thread_main, thread);
    kernel::register_thread(thread);
    kaddthread(&krun, thread, kadd_by_priority);
    kunblock();
    pc::note_activity();
    return thread;
}

void kdestroythread(thread_x* thread) {
    thread = kernel::or_caller(thread);
    kblock();
    // The main thread is never parked or released: ending it ends the whole program with status 0.
    if (thread->th_main) pc::exit(0);
    uint16_t flags;
    rt_cpu_block(&flags);
    // A byte queue remembers the threads waiting on it. Both slots are cleared, or the queue would
    // go on pointing at a thread that is about to lose its record.
    if (bq_str* q = thread->th_bq) {
        if (q->bq_sendwait == thread) q->bq_sendwait = nullptr;
        if (q->bq_recvwait == thread) q->bq_recvwait = nullptr;
    }
    rt_cpu_unblock(&flags);
    // The stack and record must outlive this call, since a thread may be ending itself and still
    // be running on that stack.
    ksuspendhow(thread, &kdye);
    kunblock();
    kfreeallmessages(thread);
    pc::note_activity();
    rt_nextthread();
}

// Must not run on the stack of the thread it releases. The registry link sits inside the record,
// so unregistering has to come before kfree.
void kfinaldeath(thread_x* thread) {
    thread->th_sig = 0;
    kremthread(thread);
    kernel::fiber_unwatch_stack(thread);
    pc::release_stack(thread->th_host.stack);
    kernel::unregister_thread(thread);
    kfree(thread);
}

void rt_setpriority(thread_x* thread, uint8_t priority) {
    thread = kernel::or_caller(thread);
    // Zero stands for the caller's priority, not for the target's present one.
    if (!priority) priority = kcurthread->th_priority;
    if (priority != thread->th_priority) {
        // Off one list and back on it by the new priority, with no
        // interrupt handler seeing the thread on none.
        uint16_t flags;
        rt_cpu_block(&flags);
        // The list is noted before unlinking so the thread can return to the same one. A null head
        // means it was on no list, and it stays on none.
        thread_x** head = thread->th_head;
        kernel::unlink_thread(thread);
        thread->th_priority = priority;
        if (head) kernel::link_thread(head, thread, kadd_by_priority);
        rt_cpu_unblock(&flags);
    }
    // Yields only if the head of krun has a strictly lower number than the caller: with the caller
    // at 64, a head at 50 causes a yield and one at 64 does not. A thread changing its own
    // priority does not yield here.
    if (thread != kcurthread && krun && krun->th_priority < kcurthread->th_priority && !kblocked)
        KERNEL_YIELD();
}

#if KERNEL_HAS_THREAD_QUERIES
int16_t rt_thread_status(thread_x* thread) {
    // The searching form compares addresses and never reads through the argument, so null or a
    // pointer to a released record simply gives 0.
    if constexpr (variant::thread_status_searches_lists) {
        if (thread == kcurthread) return 1;
        for (thread_x* t = krun; t; t = t->th_next)
            if (t == thread) return 2;
        for (thread_x* t = kwait; t; t = t->th_next)
            if (t == thread) return 3;
        return 0;
    } else {
        if (!thread || thread == kcurthread) return 1;
        if (thread->th_head == &krun) return 2;
        if (thread->th_head == &kwait) return 3;
        // Tested after the lists, so a thread with th_critical set that is on krun or kwait
        // reports 2 or 3.
        if (thread->th_critical) return 4;
        return 0;
    }
}

int16_t rt_stackused(thread_x* thread) {
    thread = kernel::or_caller(thread);
    if (thread->th_main) return -1;
    // Bytes never touched are still 0. The scan runs over the host stack
    // and the result is scaled to the requested length.
    const std::size_t host_bytes = thread->th_host.stack.bytes;
    // Starts past the four signature bytes, which are not zero and would end the scan at once. A
    // deepest byte that was written as 0 still counts as untouched.
    std::size_t untouched = 4;
    while (untouched < host_bytes && thread->th_stack[untouched] == 0) ++untouched;
    const std::size_t used = host_bytes - untouched;
    // Rounds up: 10000 bytes used of a 131072-byte host stack, with 1024 requested, gives 79.
    return int16_t((used * thread->th_stacklen + host_bytes - 1) / host_bytes);
}
#endif

void ksuspend(thread_x* thread) {
    thread = kernel::or_caller(thread);
    kblock();
    uint16_t flags;
    rt_cpu_block(&flags);
    kernel::move_thread(thread, &kwait, kadd_by_priority);
    rt_cpu_unblock(&flags);
    kunblock();
}

void ksuspendhow(thread_x* thread, thread_x** head) {
    thread = kernel::or_caller(thread);
    kblock();
    uint16_t flags;
    rt_cpu_block(&flags);
    // Goes to the front of the given list whatever its priority, unlike ksuspend, which keeps
    // kwait in priority order.
    kernel::move_thread(thread, head, kadd_front);
    rt_cpu_unblock(&flags);
    kunblock();
}

void kresume(thread_x* thread) {
    kernel::make_ready(kernel::or_caller(thread));
    pc::note_activity();
}

// Counts only what is linked on krun and kwait; threads parked on kdye or another list are left
// out. The lock keeps a tick from switching threads during the walk.
uint32_t knumthreads() {
    kblock();
    uint32_t count = 0;
    for (thread_x* t = krun; t; t = t->th_next) ++count;
    for (thread_x* t = kwait; t; t = t->th_next) ++count;
    kunblock();
    return count;
}
