// Exit routines by priority, start-up routines before main, and exit().
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

// Shows the order in which routines run by letting each leave a tag. The exit tests run in a child
// process, since exit never returns, and match its status and the tags on stderr. Start-up
// routines return normally, so their test runs in place and collects the tags in a string.
class exit_routines : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
    void TearDown() override { pc::reset_machine(); }
};

void say_255() { std::fputs("255 ", stderr); }
void say_100() { std::fputs("100 ", stderr); }
void say_64_first() { std::fputs("64a ", stderr); }
void say_64_second() { std::fputs("64b ", stderr); }
void say_0() { std::fputs("0\n", stderr); }

TEST_F(exit_routines, run_highest_priority_first_and_the_process_ends_with_the_status) {
    // Added out of order on purpose. The two routines at 64 print in reverse order of adding, so
    // 64b comes before 64a.
    EXPECT_EXIT(
        {
            pc::add_exit_routine(say_100, 100);
            pc::add_exit_routine(say_0, 0);
            pc::add_exit_routine(say_64_first, 64);
            pc::add_exit_routine(say_255, 255);
            pc::add_exit_routine(say_64_second, 64);
            pc::exit(7);
        },
        ::testing::ExitedWithCode(7), "^255 100 64b 64a 0\n$");
}

void exit_again() {
    std::fputs("again ", stderr);
    // The nested call goes on with the routines still waiting: 255 is not repeated, 100 still
    // runs, and status 9 replaces the 3.
    pc::exit(9);
}

TEST_F(exit_routines, a_routine_that_calls_exit_lets_the_others_run_once_each) {
    EXPECT_EXIT(
        {
            pc::add_exit_routine(say_255, 255);
            pc::add_exit_routine(exit_again, 200);
            pc::add_exit_routine(say_100, 100);
            pc::exit(3);
        },
        ::testing::ExitedWithCode(9), "^255 again 100 $");
}

TEST_F(exit_routines, a_fresh_machine_has_none) {
    EXPECT_EXIT(
        {
            pc::add_exit_routine(say_255, 255);
            pc::reset_machine();
            pc::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

std::string startup_order;
void start_b() { startup_order += "b"; }
void start_c() { startup_order += "c"; }
void start_late() { startup_order += "late"; }
void start_a_and_add() {
    startup_order += "a";
    // Adds to the list while it is being run; the new routine must still get its turn in the same
    // run.
    pc::add_startup_routine(start_late, 255);
}

TEST_F(exit_routines, startup_routines_run_lowest_first_in_the_order_added_and_each_once) {
    pc::add_startup_routine(start_c, 200);
    pc::add_startup_routine(start_a_and_add, 10);
    pc::add_startup_routine(start_b, 200);
    startup_order.clear();
    pc::run_startup_routines();
    // Priority 10 gives "a", the two at 200 give "c" and "b" as added, and the one added during
    // the run at 255 comes last.
    EXPECT_EQ(startup_order, "acblate");
}

}  // namespace
