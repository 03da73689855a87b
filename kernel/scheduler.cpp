// The thread lists, the scheduler lock and the scheduler proper: choosing
// the next thread, the switch, and the idle state.
#include <cstring>

#include "kernel/fiber.h"
#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"
#include "pc/host.h"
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

// The checks made whenever a thread is resumed, each true when it passes.
// The record must be a live thread's; only then has it a stack block for
// the other two to read.
bool record_live(const thread_x* thread) { return thread->th_sig == thread_signature; }

// The fullest build exempts the main thread from the stack tests.
bool stack_tested(const thread_x* thread) {
    return variant::stack_signature_every_thread || !thread->th_main;
}

// The "RTOS" signature at the block's base (the fullest build tests it
// only while kcheckstacksig is set). The signature is read either way, so
// that the test is no branch of its own.
bool signature_intact(const thread_x* thread) {
    const bool tested = variant::stack_signature_every_thread || kcheckstacksig;
    return !tested | (std::memcmp(thread->th_stack, "RTOS", 4) == 0);
}

bool stack_pointer_in_block(const thread_x* thread) {
    const auto sp = reinterpret_cast<uintptr_t>(thread->th_ptr.j_sp);
    const auto base = reinterpret_cast<uintptr_t>(thread->th_stack);
    if constexpr (variant::stack_size_test_is_lower_bound) {
        return sp >= base;
    } else {
        // A stack that ran below its block gives a huge offset.
        return sp - base <= thread->th_host.stack.bytes;
    }
}

// The stack tests of a live record as one value: a resumption makes them
// all, and one branch on the whole costs less than one on each.
bool stack_sound(const thread_x* thread) {
    return (!stack_tested(thread)) | (signature_intact(thread) & stack_pointer_in_block(thread));
}

// Halts with the first check that fails.
void check_resumed(const thread_x* thread) {
    if (!record_live(thread)) rt_halt("dead thread still in task queue");
    if (!stack_tested(thread)) return;
    if (!signature_intact(thread)) rt_halt("stack overflow - signature");
    if (!stack_pointer_in_block(thread)) rt_halt("stack overflow - size");
}

}  // namespace

// Out of line: the common switch has no window to save.
[[gnu::noinline]] void save_window(thread_x* thread) {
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

// The choice came back to the head of the ready list: a round has ended.
// When nothing at all happened during the round, the threads only polled.
bool round_was_quiet() { return pc::activity_count() == round_activity && !interrupted; }

// A quiet round in which the head has had its turn already: the CPU waits
// for the next interrupt instead of polling again at once (a spinning CPU
// only looks at the host there and goes on).
bool round_was_idle(const thread_x* head) { return round_was_quiet() && head->th_host.round == idle_round; }

bool round_ends_in_a_halt(const thread_x* head) { return round_was_idle(head) && halting_allowed(); }

bool round_ends_in_a_look(const thread_x* head) { return round_was_idle(head) && spinning() && pc::watching_fds(); }

// Activity during the round starts a new one.
void start_new_round() {
    round_activity = pc::activity_count();
    interrupted = false;
    ++idle_round;
}

// The end of a round that has work to do: the halt, after which the
// choice is made again (null), as if the interrupt had come just before
// it; or else the look at the host (what it brings in starts a new round
// at the next choice), a new round after activity, due sleepers are woken
// and the candidate stands. Out of line, with the candidate passed through
// it, so the common switch keeps nothing in registers across a call.
[[gnu::noinline]] thread_x* round_end_work(thread_x* candidate) {
    const bool quiet = round_was_quiet();
    if (round_ends_in_a_halt(candidate)) {
        pc::halt();
        interrupted = true;
        return nullptr;
    }
    if (round_ends_in_a_look(candidate)) pc::spin_poll();
    if (!quiet) start_new_round();
    if (kwait) rt_clocktest();  // nobody waiting: nothing to wake
    return candidate;
}

// Whether the end of a round has a halt, a look at the host or sleepers to
// wake; usually it has none of them. What the CPU would do in an idle
// round is asked before whether the round was idle, which costs more.
[[gnu::always_inline]] inline bool round_end_has_work(const thread_x* head) {
    return kwait || ((halting_allowed() || (spinning() && pc::watching_fds())) && round_was_idle(head));
}

// The end of a round.
[[gnu::always_inline]] inline thread_x* end_of_round(thread_x* candidate) {
    if (round_end_has_work(candidate)) [[unlikely]] return round_end_work(candidate);
    if (!round_was_quiet()) start_new_round();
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

// The ready thread whose turn comes after `self`: its successor on krun
// when that is as urgent as the head, else the head (null when nothing is
// ready), in which case `at_head` is set: a round has ended. Round robin
// among the most urgent priority present, a less urgent thread only when
// no more urgent one is ready.
thread_x* in_turn(const thread_x* self, bool& at_head) {
    at_head = true;
    if (self->th_head != &krun) return krun;
    thread_x* const after = self->th_next;
    if (!after || after->th_priority > krun->th_priority) return krun;
    at_head = false;
    return after;
}

// One pass of the choice: the candidate, or null when the choice is to be
// made again, after a halt at the end of a round or after idling with
// nothing ready.
[[gnu::always_inline]] inline thread_x* choose_once() {
    bool at_head;
    thread_x* candidate = in_turn(kcurthread, at_head);
    if (at_head && candidate && !(candidate = end_of_round(candidate))) [[unlikely]] return nullptr;
    if (kdebug > 0) [[unlikely]] candidate = debug_stop(candidate);
    if (!candidate) [[unlikely]] {
        nothing_ready();
        return nullptr;
    }
    candidate->th_host.round = idle_round;
    return candidate;
}

// The passes after the first, out of line: the common choice takes one
// and keeps nothing in registers across a call.
[[gnu::noinline]] thread_x* choose_again() {
    thread_x* candidate;
    while (!(candidate = choose_once())) {
    }
    return candidate;
}

// The thread to run next.
thread_x* choose_next() {
    thread_x* const candidate = choose_once();
    return candidate ? candidate : choose_again();
}

// No switch is needed, but the stack checks read the saved stack
// pointer: records where the stack is now (this call's frame, just below
// the caller's), as a save would have.
[[gnu::noinline]] void note_stack_position(thread_x* self) {
    self->th_ptr.j_sp = __builtin_frame_address(0);
}

// The work of a thread just resumed: release the ended threads, check its
// record and stack, give it back its window, and lower the lock the switch
// raised.
[[gnu::noinline]] void settle_carefully(thread_x* self) {
    while (kdye) kfinaldeath(kdye);
    check_resumed(self);
    if (kusewindows) restore_window(self);
    kunblock();
}

// Usually all there is to do is lowering the lock; one test tells.
void settle_resumed(thread_x* self) {
    if (!kdye && !kusewindows && record_live(self) && stack_sound(self)) [[likely]]
        kunblock();
    else
        settle_carefully(self);
}

}  // namespace
}  // namespace kernel

void rt_nextthread() {
    if (kblocked) return;
    ++kblocked;
    if (kusewindows) [[unlikely]] kernel::save_window(kcurthread);
    thread_x* const next = kernel::choose_next();
    // The choice leaves kcurthread as it was (no switch can happen while
    // the lock is raised), so it is read again rather than kept in a
    // register across the calls the choice may make.
    thread_x* const self = kcurthread;
    if (next != self) [[likely]] {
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
        kernel::note_stack_position(self);
    }
    kernel::settle_resumed(kcurthread);
}

#if KERNEL_CALLS_NAME_THEIR_PLACE
void xrt_yield(const char* file, int16_t line) { kernel::yield_from(file, uint16_t(line)); }
#else
void xrt_yield(std::source_location place) { kernel::yield_from(place.file_name(), place.line()); }
#endif
