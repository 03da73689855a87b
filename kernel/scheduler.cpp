// The thread lists, the scheduler lock and the scheduler proper: choosing
// the next thread, the switch, and the idle state.
#include <cstring>

#include "kernel/fiber.h"
#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"
#include "pc/rtl/rtl.h"

thread_x* krun = nullptr;
thread_x* kwait = nullptr;
thread_x* kdye = nullptr;
thread_x* kcurthread = nullptr;
thread_x* kmainthread = nullptr;
uint16_t kblocked = 0;
int16_t kcheckstacksig = 1;

namespace kernel {

// The thread being left by the switch in progress, so the arriving one can
// tell ASan whose stack it came from.
thread_x* switching_from = nullptr;

// Activity seen at the last completed scheduling round; a round that ends
// with the same count, and without a halt that an interrupt ended, found
// nothing to do, and the CPU may halt.
uint64_t round_activity = 0;
bool interrupted = false;

// The round in progress. The choice comes back to the head of the ready
// list after every sleep as well (the sleeper has left the list), so the
// head alone does not tell that a round is over: it is over when the head
// already had its turn in it. Until then a thread that the round's
// activity concerns (a frame another thread's poll took in for it) still
// gets its turn before the CPU halts.
uint64_t idle_round = 1;

namespace {

bool halting_allowed() {
    return pc::halting_enabled() && (pc_cpu.flags & pc::flag_interrupt);
}

// A spinning CPU looks at the host where a halting one would halt.
bool spinning() { return !pc::halting_enabled() && (pc_cpu.flags & pc::flag_interrupt); }

// The stack checks made whenever a thread is resumed.
void check_resumed(thread_x* thread) {
    if (thread->th_sig != thread_signature) rt_halt("dead thread still in task queue");
    const bool checked = variant::stack_signature_every_thread || !thread->th_main;
    if (!checked) return;
    if ((variant::stack_signature_every_thread || kcheckstacksig) &&
        std::memcmp(thread->th_stack, "RTOS", 4) != 0)
        rt_halt("stack overflow - signature");
    const auto sp = reinterpret_cast<uintptr_t>(thread->th_ptr.j_sp);
    const auto base = reinterpret_cast<uintptr_t>(thread->th_stack);
    if constexpr (variant::stack_size_test_is_lower_bound) {
        if (sp < base) rt_halt("stack overflow - size");
    } else {
        // A stack that ran below its block gives a huge offset.
        if (sp - base > thread->th_host.stack.bytes) rt_halt("stack overflow - size");
    }
}

}  // namespace

void save_window(thread_x* thread) {
    thread->th_x = int16_t(pc::wherex());
    thread->th_y = int16_t(pc::wherey());
}

void restore_window(thread_x* thread) {
    if (!thread->th_left && !thread->th_top && !thread->th_right && !thread->th_bottom) return;
    pc::window(thread->th_left, thread->th_top, thread->th_right, thread->th_bottom);
    pc::gotoxy(thread->th_x, thread->th_y);
}

// First code of every new thread, on its own stack (via cpu_thread_start).
[[noreturn]] void thread_main(void* argument) {
    auto* self = static_cast<thread_x*>(argument);
    fiber_arrive(nullptr, switching_from);
    // A thread that ended just before is off its stack now: release it
    // here, as a resumed thread would.
    while (kdye) kfinaldeath(kdye);
    // The switch that started us raised the lock; a resumed thread lowers
    // it at the end of rt_nextthread, a new one here.
    kunblock();
    self->th_fn(self->th_fnarg);
    if (self->th_end_value) ksendmessage(self->th_end_thread, self->th_end_value, self->th_end_data);
    kdestroythread(self);
    // kdestroythread never returns for a thread ending itself.
    __builtin_unreachable();
}

void yield_from(const char* file, unsigned line) {
    if constexpr (variant::yield_checks_lock) {
        if (kblocked) halt_with_place("yeild called when kblocked > 0, %s line %u\n", file, line);
    }
    rt_nextthread();
}

}  // namespace kernel

void kaddthread(thread_x** head, thread_x* thread, uint16_t mode) {
    uint16_t flags;
    rt_cpu_block(&flags);
    kernel::link_thread(head, thread, mode);
    rt_cpu_unblock(&flags);
}

void kremthread(thread_x* thread) {
    thread = kernel::or_caller(thread);
    uint16_t flags;
    rt_cpu_block(&flags);
    kernel::unlink_thread(thread);
    rt_cpu_unblock(&flags);
}

namespace kernel {
namespace {

// The choice came back to the head of the ready list. When the head has
// had its turn in this round already and nothing at all happened during
// the round, the threads only polled: the CPU waits for the next interrupt
// instead of polling again at once, and the choice is made again (null),
// as if the interrupt had come just before it (a spinning CPU only looks
// at the host there and goes on). Otherwise due sleepers are
// woken and the candidate stands; activity starts a new round. Kept out of
// line, with the candidate passed through it, so the common switch keeps
// nothing in registers across a call.
[[gnu::noinline]] thread_x* end_of_round(thread_x* candidate) {
    const uint64_t activity = pc::activity_count();
    const bool quiet = activity == round_activity && !interrupted;
    if (quiet && candidate->th_host.round == idle_round) {
        if (halting_allowed()) {
            pc::halt();
            interrupted = true;
            return nullptr;
        }
        // What the look brings in starts a new round at the next choice.
        if (spinning()) pc::spin_poll();
    }
    if (!quiet) {
        round_activity = activity;
        interrupted = false;
        ++idle_round;
    }
    if (kwait) rt_clocktest();  // nobody waiting: nothing to wake
    return candidate;
}

// The debug key stop, made at every choice while kdebug is above 0; passes
// the candidate through as end_of_round does.
[[gnu::noinline]] thread_x* debug_stop(thread_x* candidate) {
    k_debugtest();
    return candidate;
}

// Nothing is ready: wake due sleepers, and wait for an interrupt while
// that still leaves nothing to run.
[[gnu::noinline]] void nothing_ready() {
    rt_clocktest();
    if (!krun && halting_allowed()) {
        pc::halt();
        interrupted = true;
    } else if (!krun && spinning()) {
        pc::spin_poll();
    }
}

// The thread to run next: round robin among the most urgent priority
// present, a less urgent thread only when no more urgent one is ready.
thread_x* choose_next() {
    for (;;) {
        thread_x* const self = kcurthread;
        thread_x* candidate;
        if (self->th_head != &krun) {
            candidate = krun;
        } else {
            candidate = self->th_next;
            if (!candidate || candidate->th_priority > krun->th_priority) candidate = krun;
        }
        if (candidate && candidate == krun && !(candidate = end_of_round(candidate))) continue;
        if (kdebug > 0) [[unlikely]] candidate = debug_stop(candidate);
        if (candidate) [[likely]] {
            candidate->th_host.round = idle_round;
            return candidate;
        }
        nothing_ready();
    }
}

// The work of a thread just resumed: release the ended threads, check its
// record and stack, give it back its window, and lower the lock the switch
// raised.
void settle_resumed(thread_x* self) {
    while (kdye) [[unlikely]] kfinaldeath(kdye);
    check_resumed(self);
    if (kusewindows) restore_window(self);
    kunblock();
}

}  // namespace
}  // namespace kernel

void rt_nextthread() {
    if (kblocked) return;
    ++kblocked;
    thread_x* const self = kcurthread;
    if (kusewindows) kernel::save_window(self);
    thread_x* const next = kernel::choose_next();
    if (next != self) {
        // The context is saved at the switch itself: nothing since the
        // choice began changes what it holds.
        kcurthread = next;
        kernel::switching_from = self;
        kernel::fiber_leave(self, next, self->th_head == &kdye);
        cpuswitch(&self->th_ptr, &next->th_ptr);
        // Resumed: kcurthread is this thread again (whoever switched here
        // set it), so nothing needs to survive the switch in a register.
        kernel::fiber_arrive(kcurthread, kernel::switching_from);
    } else {
        // Going on needs no switch, but the stack checks read the saved
        // stack pointer: record where it is now, as a save would have.
        self->th_ptr.j_sp = __builtin_frame_address(0);
    }
    kernel::settle_resumed(kcurthread);
}

#if KERNEL_CALLS_NAME_THEIR_PLACE
void xrt_yield(const char* file, int16_t line) { kernel::yield_from(file, uint16_t(line)); }
#else
void xrt_yield(std::source_location place) { kernel::yield_from(place.file_name(), place.line()); }
#endif
