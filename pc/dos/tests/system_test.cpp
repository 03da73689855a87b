// INT 21h outside the files: vectors, version, drive, current directory,
// terminate, and what an unknown function gets.
#include <gtest/gtest.h>

#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"

namespace {

// Runs one INT 21h call and returns the registers as the call left them, so a test can read
// several results from the same call. Calls that need a pointer or DL fill in a register set of
// their own instead.
pc::registers dos_call(uint8_t ah, uint8_t al = 0) {
    pc::registers r;
    r.set_ah(ah);
    r.set_al(al);
    pc::int86(0x21, r);
    return r;
}

// A global because the handler is a plain function with no place for context. SetUp() sets it to
// zero, so the count belongs to one test.
int handler_calls = 0;
void count_call(pc::registers& r) {
    ++handler_calls;
    r.bx = 0x1234;
}

class dos_system : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting here as well as in TearDown() keeps a test independent of what ran before it,
        // including tests of other fixtures.
        pc::reset_machine();
        handler_calls = 0;
    }
    void TearDown() override { pc::reset_machine(); }
};

TEST_F(dos_system, a_vector_set_through_dos_is_read_back_and_runs) {
    pc::native_entry entry;
    pc::make_native_entry(entry, count_call);
    pc::registers set;
    set.set_ah(0x25);
    set.set_al(0x61);
    set.ds_dx = &entry;
    pc::int86(0x21, set);
    EXPECT_FALSE(set.carry());

    pc::registers got = dos_call(0x35, 0x61);
    // Function 35h must hand back the very address given to function 25h, not that of a copy.
    EXPECT_EQ(got.es_bx, static_cast<void*>(&entry));
    EXPECT_EQ(pc::getvect(0x61), static_cast<pc::far_address>(&entry));
    EXPECT_EQ(pc::getvect(0x62), pc::get_vector(0x62));  // the others are untouched

    pc::registers r;
    pc::int86(0x61, r);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(r.bx, 0x1234);
}

TEST_F(dos_system, version_drive_and_directory_are_those_of_a_dos_3_on_c) {
    pc::registers version = dos_call(0x30);
    EXPECT_EQ(version.al(), 3);
    // The major number comes in AL and the minor in AH as a decimal, so 3 and 30 mean 3.30.
    EXPECT_EQ(version.ah(), 30);
    // Function 19h counts drives from 0 for A:, so 2 is C:. Function 47h below has 0 for the
    // current drive and starts with 1 for A:, which makes D: 4.
    EXPECT_EQ(dos_call(0x19).al(), 2);  // C:

    // Filled beforehand, so that an empty string proves the call wrote to the buffer.
    char directory[64] = "garbage";
    pc::registers r;
    r.set_ah(0x47);
    r.set_dl(0);  // the current drive
    r.ds_si = directory;
    pc::int86(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_STREQ(directory, "");  // the root, without its backslash

    // Only DL changes: the failing call reuses the function number and buffer still in the
    // registers.
    r.set_dl(4);  // D: does not exist
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 15);  // invalid drive
}

TEST_F(dos_system, an_unknown_function_fails_with_invalid_function) {
    pc::registers r = dos_call(0x99);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, pc::dos_error_invalid_function);
}

TEST_F(dos_system, a_successful_call_clears_a_carry_left_by_the_caller) {
    pc::registers r;
    r.set_ah(0x19);
    r.flags = pc::flag_carry;
    pc::int86(0x21, r);
    EXPECT_FALSE(r.carry());
}

TEST_F(dos_system, terminate_ends_the_program_with_its_status) {
    // The death test runs the call in a child process, so the termination does not end the test
    // run itself.
    EXPECT_EXIT(dos_call(0x4C, 42), ::testing::ExitedWithCode(42), "");
}

TEST_F(dos_system, the_environment_is_the_hosts) {
    setenv("LUMBRA.CFG", "C:\\NET", 1);
    EXPECT_STREQ(pc::getenv("LUMBRA.CFG"), "C:\\NET");
    unsetenv("LUMBRA.CFG");
    EXPECT_EQ(pc::getenv("LUMBRA.CFG"), nullptr);
    EXPECT_EQ(pc::getenv(nullptr), nullptr);
}

}  // namespace
