// Critical sections: nesting, hand-over order, the DOS guard, test-and-set.
#include <string>

#include "kernel/tests/kernel_test.h"

namespace {

// Exercises sections mostly by having the main thread hold one while other threads run into it,
// then releasing it and reading the trace for the order in which they got in. Builds differ in
// nesting, null handling and lock checks, so the variant constants choose the expected result or
// skip the test. Thread entries cannot capture, so shared_section must be set before a thread that
// uses it runs. A section is handed over inside cs_exit, which also yields.
class critical : public kernel_test {
protected:
    crit_x* section = nullptr;
    void SetUp() override {
        kernel_test::SetUp();
        rt_init(10);
        section = cs_alloc();
        ASSERT_NE(section, nullptr);
    }
};

crit_x* shared_section = nullptr;

// Enters the shared section, notes its name and the depth it found, leaves.
void enter_and_note(uintptr_t) {
    cs_enter(shared_section);
    // The depth is read while the section is held: 1 where sections nest, 0 in builds that do not
    // count.
    kernel_test::note(std::string(kcurthread->th_name) + ":" + std::to_string(shared_section->cs_depth));
    cs_exit(shared_section);
}

TEST_F(critical, waiters_get_the_section_by_priority_then_in_arrival_order) {
    shared_section = section;
    cs_enter(section);
    rt_newthread(enter_and_note, 0, 1024, 64, "first64");
    rt_newthread(enter_and_note, 0, 1024, 64, "second64");
    rt_newthread(enter_and_note, 0, 1024, 10, "urgent");
    while (krun->th_next) YIELD();  // until all three found the section held
    EXPECT_TRUE(kernel_test::trace().empty());
    // The thread created last stands first, since priority 10 goes before 64; the two at 64 keep
    // their order of creation.
    EXPECT_EQ(section->cs_blocked->th_name, std::string("urgent"));
    EXPECT_EQ(krun, kmainthread);
    EXPECT_EQ(kmainthread->th_next, nullptr);
    cs_exit(section);
    while (knumthreads() > 1) YIELD();
    const std::string depth = variant::nested_sections ? "1" : "0";
    EXPECT_EQ(kernel_test::trace(),
              (std::vector<std::string>{"urgent:" + depth, "first64:" + depth, "second64:" + depth}));
    EXPECT_EQ(section->cs_active, nullptr);
}

TEST_F(critical, the_releasing_thread_yields_so_an_equal_waiter_runs_at_once) {
    shared_section = section;
    cs_enter(section);
    rt_newthread(enter_and_note, 0, 1024, 64, "waiter");
    YIELD();
    // No YIELD follows, so the waiter can only come before "main" in the trace if cs_exit itself
    // gives up the CPU.
    cs_exit(section);
    kernel_test::note("main");
    EXPECT_EQ(kernel_test::trace().front().substr(0, 6), "waiter");
    EXPECT_EQ(kernel_test::trace().back(), "main");
}

TEST_F(critical, the_holder_entering_three_times_keeps_it_until_the_third_leave) {
    if constexpr (!variant::nested_sections) GTEST_SKIP() << "sections do not nest in this build";
    shared_section = section;
    for (int i = 0; i < 3; ++i) cs_enter(section);
    EXPECT_EQ(section->cs_depth, 3);
    EXPECT_EQ(kmainthread->th_critical, section);
    rt_newthread(enter_and_note, 0, 1024, 64, "waiter");
    YIELD();
    // Two leaves take the depth from 3 to 1. The YIELD after each gives the waiter a chance to
    // run, and the empty trace shows that it is still blocked.
    for (int i = 0; i < 2; ++i) {
        cs_exit(section);
        EXPECT_EQ(section->cs_active, kmainthread);
        YIELD();
        EXPECT_TRUE(kernel_test::trace().empty());
    }
    cs_exit(section);
    EXPECT_EQ(kmainthread->th_critical, nullptr);
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"waiter:1"});
}

TEST_F(critical, without_nesting_the_holder_entering_again_waits_like_anyone) {
    if constexpr (variant::nested_sections) GTEST_SKIP() << "sections nest in this build";
    shared_section = section;
    // A separate thread does this because it blocks for good: it waits for a section that only it
    // could leave. The main thread stays free to look at it as both holder and waiter.
    thread_x* twice = rt_newthread(
        +[](uintptr_t) {
            cs_enter(shared_section);
            cs_enter(shared_section);
            kernel_test::note("never");
        },
        0, 1024, 64, "twice");
    YIELD();
    EXPECT_EQ(section->cs_active, twice);
    EXPECT_EQ(section->cs_blocked, twice);
    EXPECT_EQ(twice->th_head, &section->cs_blocked);
    YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
}

TEST_F(critical, cs_new_allocates_only_once) {
    crit_x* lazy = nullptr;
    const uint32_t before = kcorefree();
    cs_new(&lazy);
    ASSERT_NE(lazy, nullptr);
    crit_x* first = lazy;
    const uint32_t after_first = kcorefree();
    // The pointer is no longer null, so the call leaves both it and the heap as they are.
    cs_new(&lazy);
    EXPECT_EQ(lazy, first);
    EXPECT_EQ(kcorefree(), after_first);
    EXPECT_LT(after_first, before);
}

TEST_F(critical, cs_new_halts_when_the_heap_is_exhausted) {
    EXPECT_HALT(
        for (;;) {
            // A fresh null pointer each time makes every cs_new allocate, so the loop ends only by
            // the halt. It runs in the death test's child process and leaves this process's heap
            // alone.
            crit_x* fresh = nullptr;
            cs_new(&fresh);
        },
        "HALT in main: out of memory on cs_new\\(\\)");
}

TEST_F(critical, a_null_section_is_ignored_in_the_fullest_build_and_refused_elsewhere) {
    if constexpr (variant::sections_accept_null) {
        cs_enter(nullptr);
        cs_exit(nullptr);
        EXPECT_EQ(kmainthread->th_critical, nullptr);
    } else {
        EXPECT_HALT(cs_enter(nullptr), "HALT in main: cs_enter passed NULL");
        EXPECT_HALT(cs_exit(nullptr), "HALT in main: cs_exit passed NULL");
    }
}

TEST_F(critical, waiting_for_a_section_while_the_lock_is_held_halts_where_yield_checks) {
    if constexpr (!variant::yield_checks_lock) GTEST_SKIP() << "this build does not check";
    shared_section = section;
    thread_x* holder = rt_newthread(
        +[](uintptr_t) {
            cs_enter(shared_section);
            // Nobody sends 77, so the thread sleeps here and keeps the section.
            kreadspecialmessage(77);
        },
        0, 1024, 64, "holder");
    YIELD();
    ASSERT_EQ(section->cs_active, holder);
    // Entering a held section means yielding, which is not allowed while the lock count is above
    // zero.
    kblock();
    EXPECT_HALT(cs_enter(section), "HALT in main: yeild called when kblocked > 0, rtos line [0-9]+");
    // The halt happened in the child process; here the lock is still held and has to be undone.
    kunblock();
}

TEST_F(critical, with_the_section_guard_a_thread_in_the_heap_holds_off_another) {
    if constexpr (!variant::has_dos_guard) GTEST_SKIP() << "this build has no section guard";
    ASSERT_NE(_dos_cs, nullptr);
    _fastdos = 0;
    // Allocated before the other thread runs, while the guard is still free, so that only the
    // kfree below has to wait.
    void* block = kcalloc(1, 16);
    // "inside" stands for a thread in the middle of a heap call: it holds
    // the guard and is switched away.
    rt_newthread(
        +[](uintptr_t) {
            dos_enter();
            kernel_test::note("inside");
            YIELD();
            kernel_test::note("leaving");
            dos_exit();
        },
        0, 1024, 64, "inside");
    YIELD();
    // The main thread blocks on the guard, "inside" resumes after its YIELD and leaves, and only
    // then does the free go through. Without the guard "freed" would come before "leaving".
    kfree(block);  // waits for the guard
    kernel_test::note("freed");
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"inside", "leaving", "freed"}));
    _fastdos = 1;
}

TEST_F(critical, the_fast_guard_is_the_scheduler_lock) {
    // reset() left _fastdos at 1, so entering raises kblocked from 0 to 1 instead of taking a
    // section.
    dos_enter();
    EXPECT_EQ(kblocked, 1);
    dos_exit();
    EXPECT_EQ(kblocked, 0);
}

TEST(sync_test, claims_a_zero_byte_and_reports_a_set_one) {
    uint8_t flag = 0;
    // The result is the byte's old value: 0 tells the caller it made the claim, 1 that the byte
    // was already set.
    EXPECT_EQ(sync_test(&flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(sync_test(&flag), 1);
    EXPECT_EQ(flag, 1);
}

}  // namespace
