// Ctrl-Break: a real SIGINT sets the break flag, DOS notices it at the next
// console status call and asks the program's handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "pc/bios/bios.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

// Raises real SIGINTs and counts in this variable how often the handler given to ctrlbrk runs. A
// first or second signal leaves a break pending; a later DOS console call such as kbhit or getch
// runs the handler, whose result lets the program go on (1) or ends it (0). The counter is global
// because handlers are plain function pointers and cannot capture the fixture. Tests that end the
// program do so in the child process of EXPECT_EXIT.
int calls = 0;

class ctrl_break : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        calls = 0;
    }
    void TearDown() override { pc::reset_machine(); }
};

TEST_F(ctrl_break, sigint_is_noticed_at_the_next_console_status_call_and_the_program_goes_on) {
    // The unary plus turns the captureless lambda into a plain function pointer.
    pc::ctrlbrk(+[] {
        ++calls;
        return 1;
    });
    std::raise(SIGINT);
    EXPECT_TRUE(pc::dos_break_pending());
    EXPECT_EQ(calls, 0);  // nothing happens until DOS looks
    EXPECT_EQ(pc::kbhit(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(pc::dos_break_pending());
    EXPECT_EQ(pc::kbhit(), 0);
    EXPECT_EQ(calls, 1);  // one break, one call
}

TEST_F(ctrl_break, the_bios_keyboard_status_does_not_notice_a_break) {
    pc::ctrlbrk(+[] {
        ++calls;
        return 1;
    });
    std::raise(SIGINT);
    EXPECT_EQ(pc::bioskey(1), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(pc::dos_break_pending());
    // The same break is still there for DOS: this call runs the handler that bioskey left alone.
    pc::kbhit();
    EXPECT_EQ(calls, 1);
}

void announce_exit() { std::fputs("exit routine ran\n", stderr); }

TEST_F(ctrl_break, a_handler_that_returns_0_ends_the_program_through_its_exit_routines) {
    EXPECT_EXIT(
        {
            pc::add_exit_routine(announce_exit, 100);
            pc::ctrlbrk(+[] { return 0; });
            std::raise(SIGINT);
            pc::kbhit();
            std::fputs("still running\n", stderr);
            pc::exit(0);
        },
        ::testing::ExitedWithCode(pc::dos_break_exit_status), "^exit routine ran\n$");
}

TEST_F(ctrl_break, without_a_handler_a_break_ends_the_program) {
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            pc::kbhit();
            pc::exit(0);
        },
        ::testing::ExitedWithCode(pc::dos_break_exit_status), "");
}

TEST_F(ctrl_break, a_break_also_ends_a_wait_for_a_key) {
    pc::ctrlbrk(+[] {
        ++calls;
        // No key was typed before getch, so without this one the call would go on waiting after
        // the handler returns.
        pc::keyboard_type(pc::key_for_character('x'));  // so that getch can return
        return 1;
    });
    std::raise(SIGINT);
    EXPECT_EQ(pc::getch(), 'x');
    EXPECT_EQ(calls, 1);
}

TEST_F(ctrl_break, three_breaks_the_program_never_looks_at_end_it_from_the_signal_handler) {
    EXPECT_EXIT(
        {
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::fputs("two are only noted\n", stderr);
            std::raise(SIGINT);
            std::fputs("not reached\n", stderr);
            pc::exit(0);
        },
        ::testing::ExitedWithCode(pc::dos_break_exit_status), "two are only noted\n.*stopped: Ctrl-C pressed three times");
}

}  // namespace
