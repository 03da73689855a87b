// Threads: lists, scheduling order, creation, end, priorities, status
// queries and the checks made at every switch.
#include <cstring>
#include <string>

#include "kernel/tests/kernel_test.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

class threads : public kernel_test {};

// Notes the thread's name `argument` times, yielding after each.
void take_turns(uintptr_t turns) {
    for (uintptr_t i = 0; i < turns; ++i) {
        kernel_test::note(kcurthread->th_name);
        YIELD();
    }
}

// Runs the main thread behind every other thread until they have ended.
void run_others_to_the_end() {
    rt_setpriority(nullptr, 250);
    while (knumthreads() > 1) YIELD();
    rt_setpriority(nullptr, 64);
}

std::string joined() {
    std::string all;
    for (const auto& event : kernel_test::trace()) all += event;
    return all;
}

TEST_F(threads, equal_priorities_take_turns_and_a_less_urgent_thread_waits_for_both) {
    rt_init(10);
    rt_newthread(take_turns, 3, 1024, 64, "A");
    rt_newthread(take_turns, 3, 1024, 64, "B");
    rt_newthread(take_turns, 2, 1024, 100, "C");
    run_others_to_the_end();
    EXPECT_EQ(joined(), "ABABABCC");
}

TEST_F(threads, a_new_thread_takes_the_creators_priority_and_waits_for_it_to_yield) {
    rt_init(10);
    thread_x* child = rt_newthread(take_turns, 1, 1024, 0, "child");
    EXPECT_EQ(child->th_priority, 64);
    EXPECT_EQ(child->th_parent, kmainthread);
    kernel_test::note("main");
    YIELD();
    kernel_test::note("main");
    EXPECT_EQ(joined(), "mainchildmain");
}

TEST_F(threads, insertion_by_priority_keeps_arrival_order_and_mode_0_puts_in_front) {
    thread_x records[6] = {};
    const uint8_t priorities[6] = {64, 10, 64, 100, 10, 200};
    thread_x* list = nullptr;
    for (int i = 0; i < 5; ++i) {
        records[i].th_priority = priorities[i];
        kaddthread(&list, &records[i], kadd_by_priority);
    }
    records[5].th_priority = priorities[5];
    kaddthread(&list, &records[5], kadd_front);
    const thread_x* expected[6] = {&records[5], &records[1], &records[4], &records[0], &records[2], &records[3]};
    const thread_x* previous = nullptr;
    thread_x* member = list;
    for (const thread_x* want : expected) {
        ASSERT_EQ(member, want);
        EXPECT_EQ(member->th_prev, previous);
        EXPECT_EQ(member->th_head, &list);
        previous = member;
        member = member->th_next;
    }
    EXPECT_EQ(member, nullptr);

    kremthread(&records[0]);
    EXPECT_EQ(records[0].th_head, nullptr);
    EXPECT_EQ(records[4].th_next, &records[2]);
    EXPECT_EQ(records[2].th_prev, &records[4]);
}

TEST_F(threads, an_ended_thread_is_released_by_the_next_resumed_thread) {
    rt_init(10);
    const uint32_t before = kcorefree();
    rt_newthread(take_turns, 0, 1024, 64, "child");
    EXPECT_LT(kcorefree(), before);
    YIELD();
    EXPECT_EQ(kdye, nullptr);
    EXPECT_EQ(knumthreads(), 1u);
    EXPECT_EQ(kcorefree(), before);
}

TEST_F(threads, a_new_thread_that_runs_right_after_one_ended_releases_it) {
    rt_init(10);
    static bool released_at_start;
    released_at_start = false;
    // The creator makes a more urgent thread and ends: the new thread runs
    // next, first of all.
    rt_newthread(
        +[](uintptr_t) {
            rt_newthread(+[](uintptr_t) { released_at_start = kdye == nullptr; }, 0, 1024, 10, "urgent");
        },
        0, 1024, 64, "creator");
    run_others_to_the_end();
    EXPECT_TRUE(released_at_start);
}

TEST_F(threads, a_returning_thread_sends_its_end_message_only_when_one_was_set) {
    rt_init(10);
    rt_newthread(+[](uintptr_t) {}, 0, 1024, 64, "silent");
    rt_newthread(+[](uintptr_t) { kmessage_on_exit(nullptr, 9, 42); }, 0, 1024, 64, "noisy");
    run_others_to_the_end();
    int16_t value = 0;
    uint32_t data = 0;
    ASSERT_EQ(kgetmessage(&value, &data), 1);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(data, 42u);
    EXPECT_EQ(kgetmessage(&value, &data), 0);
}

TEST_F(threads, ending_the_main_thread_ends_the_program_with_status_0) {
    rt_init(10);
    EXPECT_EXIT(kdestroythread(nullptr), ::testing::ExitedWithCode(0), "");
}

TEST_F(threads, the_scheduler_does_not_switch_while_the_lock_is_held) {
    rt_init(10);
    rt_newthread(take_turns, 1, 1024, 64, "other");
    kblock();
    rt_nextthread();
    kunblock();
    EXPECT_TRUE(kernel_test::trace().empty());
    kunblock();  // never below 0
    EXPECT_EQ(kblocked, 0);
}

TEST_F(threads, yielding_while_the_lock_is_held_halts_where_the_build_checks_it) {
    rt_init(10);
    kblock();
    if constexpr (variant::yield_checks_lock) {
        EXPECT_HALT(YIELD(), "HALT in main: yeild called when kblocked > 0, .*threads_test.cpp line [0-9]+");
    } else {
        YIELD();
        EXPECT_EQ(kcurthread, kmainthread);
    }
    kunblock();
}

TEST_F(threads, a_priority_change_keeps_list_order_and_yields_to_a_more_urgent_thread) {
    rt_init(10);
    thread_x* other = rt_newthread(
        +[](uintptr_t) { kernel_test::note(std::to_string(kcurthread->th_priority)); }, 0, 1024, 64,
        "other");
    thread_x* last = rt_newthread(take_turns, 1, 1024, 64, "last");
    rt_setpriority(nullptr, 0);  // the caller's own priority: nothing happens
    EXPECT_EQ(kmainthread->th_priority, 64);
    EXPECT_TRUE(kernel_test::trace().empty());
    rt_setpriority(other, 70);  // still on krun, now behind "last"
    EXPECT_EQ(krun->th_next, last);
    EXPECT_EQ(last->th_next, other);
    EXPECT_TRUE(kernel_test::trace().empty());
    rt_setpriority(other, 10);  // now more urgent than the caller: it runs at once
    EXPECT_EQ(joined(), "10");
}

int interrupts_taken = 0;

// Interrupts stay off until the outermost of nested blocks ends, and every
// end of a block that turns them on again takes a pending one at once.
TEST_F(threads, a_pending_interrupt_comes_in_when_the_outermost_cpu_block_ends) {
    rt_init(10);
    interrupts_taken = 0;
    pc::native_entry entry;
    pc::make_native_entry(entry, +[](pc::registers&) {
        ++interrupts_taken;
        pc::outportb(pc::pic_master_command, pc::pic_eoi);
    });
    const pc::far_address old = rt_enableirq(3, &entry);
    uint16_t outer, inner;
    rt_cpu_block(&outer);
    rt_cpu_block(&inner);
    pc::raise_irq(3);
    kaddthread(&kwait, kmainthread, kadd_front);  // list changes inside: interrupts stay off
    kremthread(kmainthread);
    rt_cpu_unblock(&inner);
    EXPECT_EQ(interrupts_taken, 0);
    EXPECT_EQ(pc::get_flags() & pc::flag_interrupt, 0);
    rt_cpu_unblock(&outer);
    EXPECT_EQ(interrupts_taken, 1);
    pc::raise_irq(3);
    kaddthread(&krun, kmainthread, kadd_by_priority);  // with interrupts on: its end takes the line
    EXPECT_EQ(interrupts_taken, 2);
    rt_disableirq(3, old);
}

#if KERNEL_HAS_THREAD_QUERIES
TEST_F(threads, thread_status_names_where_each_thread_is) {
    rt_init(10);
    thread_x* ready = rt_newthread(take_turns, 1, 1024, 64, "ready");
    thread_x* waiting = rt_newthread(take_turns, 1, 1024, 64, "waiting");
    ksuspend(waiting);
    thread_x* blocked = rt_newthread(take_turns, 1, 1024, 64, "blocked");
    thread_x* parked = nullptr;
    ksuspendhow(blocked, &parked);
    crit_x section = {};
    blocked->th_critical = &section;
    EXPECT_EQ(rt_thread_status(kmainthread), 1);
    EXPECT_EQ(rt_thread_status(ready), 2);
    EXPECT_EQ(rt_thread_status(waiting), 3);
    // A section held changes nothing for a thread on krun or kwait: the
    // lists are asked first.
    crit_x held = {};
    ready->th_critical = &held;
    waiting->th_critical = &held;
    EXPECT_EQ(rt_thread_status(ready), 2);
    EXPECT_EQ(rt_thread_status(waiting), 3);
    ready->th_critical = nullptr;
    waiting->th_critical = nullptr;
    if constexpr (variant::thread_status_searches_lists) {
        EXPECT_EQ(rt_thread_status(nullptr), 0);  // an ordinary argument, on no list
        EXPECT_EQ(rt_thread_status(blocked), 0);
    } else {
        EXPECT_EQ(rt_thread_status(nullptr), 1);
        EXPECT_EQ(rt_thread_status(blocked), 4);
        blocked->th_critical = nullptr;
        EXPECT_EQ(rt_thread_status(blocked), 0);
    }
    kresume(waiting);
    kresume(blocked);
}

TEST_F(threads, stack_used_is_the_touched_share_of_the_requested_length) {
    rt_init(10);
    EXPECT_EQ(rt_stackused(nullptr), -1);
    constexpr std::size_t touched = 32 * 1024;
    thread_x* thread = rt_newthread(
        +[](uintptr_t) {
            volatile uint8_t buffer[touched];
            for (std::size_t i = 0; i < touched; ++i) buffer[i] = 1;
            kernel_test::note(std::to_string(buffer[0]));
            kreadspecialmessage(77);  // stays here until the test ends
        },
        0, 4096, 64, "deep");
    EXPECT_LE(rt_stackused(thread), 1);  // not run yet: nothing below its start
    YIELD();
    const double expected = double(touched) * 4096 / double(thread->th_host.stack.bytes);
    EXPECT_GE(rt_stackused(thread), expected);
    EXPECT_LE(rt_stackused(thread), expected * 1.25 + 16);
}
#endif

TEST_F(threads, resuming_a_record_that_is_not_a_live_thread_halts) {
    rt_init(10);
    thread_x released = {};  // what kfinaldeath leaves of a record: th_sig 0
    EXPECT_HALT(kresume(&released), "HALT in main: attempt to resume dead thread");
}

TEST_F(threads, a_resumed_record_that_is_not_live_halts) {
    rt_init(10);
    thread_x* child = rt_newthread(take_turns, 5, 1024, 64, "child");
    YIELD();
    child->th_sig = 0;
    EXPECT_HALT(YIELD(), "HALT in child: dead thread still in task queue");
}

TEST_F(threads, a_thread_that_cannot_be_allocated_halts) {
    pc::machine_options small;
    small.heap_bytes = 2048;
    pc::reset_machine(small);
    kernel::testing::reset();
    rt_init(10);
    EXPECT_HALT(
        for (;;) rt_newthread(take_turns, 0, 1024, 64, "many"),
        "HALT in main: unable to allocate new thread");
}

// Stack checks at the switch back to a thread that has run once.
class stack_checks : public threads {
protected:
    thread_x* child = nullptr;
    void SetUp() override {
        threads::SetUp();
        rt_init(10);
        child = rt_newthread(take_turns, 5, 1024, 64, "child");
        YIELD();  // the child has run and yielded back
    }
};

TEST_F(stack_checks, an_overwritten_signature_halts_when_the_thread_is_resumed) {
    child->th_stack[0] = 'X';
    EXPECT_HALT(YIELD(), "HALT in child: stack overflow - signature");
}

TEST_F(stack_checks, the_signature_check_can_be_switched_off_only_in_the_fullest_build) {
    child->th_stack[0] = 'X';
    kcheckstacksig = 0;
    if constexpr (variant::stack_signature_every_thread) {
        EXPECT_HALT(YIELD(), "HALT in child: stack overflow - signature");
    } else {
        YIELD();
        EXPECT_EQ(kernel_test::trace().size(), 2u);
    }
}

TEST_F(stack_checks, a_saved_stack_pointer_outside_the_block_halts) {
    // Move the block's start above the saved stack pointer, to the few
    // bytes at the top of the stack that nothing ever writes, with a
    // signature there: the stack has run below its block.
    uint8_t* moved = child->th_host.stack.base + child->th_host.stack.bytes - 8;
    ASSERT_GT(moved, static_cast<uint8_t*>(child->th_ptr.j_sp));
    std::memcpy(moved, "RTOS", 4);
    child->th_stack = moved;
    EXPECT_HALT(YIELD(), "HALT in child: stack overflow - size");
}

TEST_F(stack_checks, the_main_threads_signature_is_checked_only_outside_the_fullest_build) {
    kmainthread->th_stack[0] = 'X';
    if constexpr (variant::stack_signature_every_thread) {
        EXPECT_HALT(YIELD(), "HALT in main: stack overflow - signature");
    } else {
        YIELD();
        SUCCEED();
    }
    kmainthread->th_stack[0] = 'R';
}

}  // namespace
