// Machine settings: defaults, accepted values, and the refusal of bad ones
// before the program starts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"
#include "pc/settings.h"

namespace {

// Environment variables belong to the whole process, so a setting left behind would reach the next
// test; a test that sets a new name must add it to the list in TearDown.
class settings : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"PC_CLOCK", "PC_IDLE", "PC_HEAP", "PC_DRIVE_C", "PC_TEST_NUMBER"})
            unsetenv(name);
        pc::reset_machine();
    }
};

// Exits with 99, so that a program started in spite of a bad setting cannot be mistaken for the
// refusal, which exits with 2.
int program_that_must_not_run(int, char**) {
    std::exit(99);
}

TEST_F(settings, defaults_are_the_real_clock_and_halting) {
    // The variable may have been set where the tests were started.
    unsetenv("PC_CLOCK");
    setenv("PC_IDLE", "", 1);  // empty counts as unset
    const pc::machine_options options = pc::options_from_settings();
    EXPECT_FALSE(options.virtual_clock);
    EXPECT_EQ(options.idle, pc::idle_mode::halt);
}

TEST_F(settings, accepted_values_reach_the_machine) {
    setenv("PC_CLOCK", "virtual", 1);
    setenv("PC_IDLE", "spin", 1);
    // A writable array, because argv holds pointers to non-const char and a string literal would
    // not convert.
    char name[] = "settings_test";
    char* argv[] = {name, nullptr};
    const int status = pc::run_program(1, argv, [](int, char**) {
        // Each setting has its own bit, 1 for the virtual clock and 2 for spinning, so a wrong
        // status tells which one failed: 2 would mean that only PC_IDLE arrived.
        return (pc::get_clock_kind() == pc::clock_kind::virtual_time ? 1 : 0) + (pc::halting_enabled() ? 0 : 2);
    });
    EXPECT_EQ(status, 3);
}

TEST_F(settings, the_heap_size_and_drive_c_reach_the_machine) {
    setenv("PC_HEAP", "65536", 1);
    setenv("PC_DRIVE_C", "/proc/self", 1);  // any directory with a known file in it
    char name[] = "settings_test";
    char* argv[] = {name, nullptr};
    const int status = pc::run_program(1, argv, [](int, char**) {
        // Bit 1 is the heap size and bit 2 the drive. Mode 0 asks only whether the file exists,
        // and the host's file is named status in small letters, so the lookup must not depend on
        // case.
        return (pc::heap_size() == 65536 ? 1 : 0) + (pc::access("C:\\STATUS", 0) == 0 ? 2 : 0);
    });
    EXPECT_EQ(status, 3);
}

TEST_F(settings, bad_value_exits_2_naming_the_setting_before_the_program_runs) {
    struct bad {
        const char* name;
        const char* value;
        // Used by EXPECT_EXIT as a regular expression and searched for in what the child wrote to
        // stderr.
        const char* message;
    } const cases[] = {
        {"PC_CLOCK", "sideways", "PC_CLOCK=sideways: expected one of: real virtual"},
        {"PC_IDLE", "sleep", "PC_IDLE=sleep: expected one of: halt spin"},
        {"PC_IDLE", "HALT", "PC_IDLE=HALT: expected one of: halt spin"},
        {"PC_HEAP", "640k", "PC_HEAP=640k: expected a whole number from 4096 to 1073741824"},
        {"PC_HEAP", "100", "PC_HEAP=100: expected a whole number from 4096 to 1073741824"},
        {"PC_DRIVE_C", "/no/such/directory", "PC_DRIVE_C=/no/such/directory: not a directory"},
        {"PC_DRIVE_C", "/proc/self/status", "PC_DRIVE_C=/proc/self/status: not a directory"},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in the parent and inherited by the child process in which EXPECT_EXIT runs the
        // program.
        setenv(c.name, c.value, 1);
        char name[] = "settings_test";
        char* argv[] = {name, nullptr};
        EXPECT_EXIT(pc::run_program(1, argv, program_that_must_not_run), ::testing::ExitedWithCode(2), c.message);
        // Otherwise this bad value would still be there in the next case and could be the one
        // reported.
        unsetenv(c.name);
    }
}

TEST_F(settings, number_setting_takes_digits_within_its_range_only) {
    // The variable is not set, so the second argument, the default, comes back.
    EXPECT_EQ(pc::setting_number("PC_TEST_NUMBER", 42, 1, 1000), 42u);
    setenv("PC_TEST_NUMBER", "1000", 1);
    // The upper limit itself is accepted; 1001 below is refused.
    EXPECT_EQ(pc::setting_number("PC_TEST_NUMBER", 42, 1, 1000), 1000u);
    // Just outside the range at both ends, then signs, a leading space and a suffix, which strtoul
    // would let pass, and last a number too large for 64 bits.
    for (const char* value : {"0", "1001", "-5", "+5", " 5", "5k", "99999999999999999999999"}) {
        SCOPED_TRACE(value);
        setenv("PC_TEST_NUMBER", value, 1);
        // The pattern has .* in place of the value, because the + of "+5" would be read as an
        // operator.
        EXPECT_EXIT(pc::setting_number("PC_TEST_NUMBER", 42, 1, 1000), ::testing::ExitedWithCode(2),
                    "PC_TEST_NUMBER=.*: expected a whole number from 1 to 1000");
    }
}

}  // namespace
