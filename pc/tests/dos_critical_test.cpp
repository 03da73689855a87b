// The critical-error vector: DOS asks the handler on INT 24h about a failed
// disk transfer, with the failure described in its registers, and acts on
// its answer.
#include <gtest/gtest.h>

#include <cstdio>

#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/dos_services.h"
#include "pc/machine.h"
#include "pc/rtl.h"

namespace {

using pc::dos_services::critical_answer;
using pc::dos_services::critical_error;

// What the program's handler saw, and what it answers.
struct asked {
    // Stays 0 when the vector still leads to the handler DOS installed, which is how a test tells
    // the two handlers apart.
    int calls = 0;
    uint8_t ah = 0, al = 0;
    uint16_t di = 0;
    uint8_t answer = pc::critical_fail;
} handler_state;

// Copies AH, AL and DI before it sets AL, because AL carries the drive number in and the answer
// out. The results go to a global since a native handler is given nothing but the registers.
void program_handler(pc::registers& r) {
    ++handler_state.calls;
    handler_state.ah = r.ah();
    handler_state.al = r.al();
    handler_state.di = r.di;
    r.set_al(handler_state.answer);
}

class critical_vector : public ::testing::Test {
protected:
    // Only prepared here; a test that wants it called has to put its address on vector 24h itself.
    pc::native_entry entry;
    void SetUp() override {
        pc::reset_machine();
        // Brings back the member initialisers, so the answer is critical_fail again and not
        // whatever the last test chose.
        handler_state = {};
        pc::make_native_entry(entry, program_handler);
    }
    // The vector may still hold the address of entry, which dies with the fixture, so the machine
    // is reset while entry exists.
    void TearDown() override { pc::reset_machine(); }
};

// Without a setvect the vector is as reset_machine left it, and a read and a write must both fail.
TEST_F(critical_vector, dos_own_handler_fails_the_call) {
    EXPECT_EQ(critical_error(false, pc::critical_read_fault), critical_answer::fail);
    EXPECT_EQ(critical_error(true, pc::critical_write_fault), critical_answer::fail);
}

TEST_F(critical_vector, the_program_handler_is_told_what_failed_where) {
    pc::setvect(0x24, &entry);
    // The first argument is the direction: true must set the critical_writing bit in AH, and the
    // false of the second call must leave it clear.
    critical_error(true, pc::critical_write_protect);
    EXPECT_EQ(handler_state.calls, 1);
    EXPECT_EQ(handler_state.ah & pc::critical_writing, pc::critical_writing);
    EXPECT_EQ(handler_state.ah & 0x06, 0x06);  // the data area of the disk
    const uint8_t allowed = pc::critical_allows_fail | pc::critical_allows_retry | pc::critical_allows_ignore;
    // Comparing with the whole mask demands all three permissions; a test for nonzero would pass
    // with just one of them.
    EXPECT_EQ(handler_state.ah & allowed, allowed);
    // Drives count from 0 for A:, so 2 is C:.
    EXPECT_EQ(handler_state.al, 2);  // drive C:
    EXPECT_EQ(handler_state.di, pc::critical_write_protect);

    critical_error(false, pc::critical_read_fault);
    EXPECT_EQ(handler_state.calls, 2);
    EXPECT_EQ(handler_state.ah & pc::critical_writing, 0);
    EXPECT_EQ(handler_state.di, pc::critical_read_fault);
}

TEST_F(critical_vector, each_answer_becomes_what_dos_does) {
    pc::setvect(0x24, &entry);
    const struct {
        uint8_t answer;
        critical_answer expected;
    } cases[] = {
        {pc::critical_ignore, critical_answer::ignore},
        {pc::critical_retry, critical_answer::retry},
        {pc::critical_fail, critical_answer::fail},
        {0x7F, critical_answer::fail},  // nonsense is taken as fail
    };
    for (const auto& c : cases) {
        handler_state.answer = c.answer;
        // The answer is printed as an int because a uint8_t would go to the stream as a character.
        EXPECT_EQ(critical_error(false, pc::critical_read_fault), c.expected) << "answer " << int(c.answer);
    }
}

// Writes to stderr because that is where EXPECT_EXIT looks for its pattern.
void announce_exit() { std::fputs("exit routine ran\n", stderr); }

TEST_F(critical_vector, abort_ends_the_program_through_its_exit_routines) {
    // The statement runs in a child process, so the exit routine, the vector and the answer set in
    // it do not reach the tests that follow. If critical_error returned, the child would not exit
    // by itself and the test would fail.
    EXPECT_EXIT(
        {
            pc::add_exit_routine(announce_exit, 100);
            pc::setvect(0x24, &entry);
            handler_state.answer = pc::critical_abort;
            critical_error(true, pc::critical_write_fault);
            std::fputs("went on\n", stderr);
        },
        ::testing::ExitedWithCode(pc::dos_abort_exit_status), "exit routine ran");
}

TEST_F(critical_vector, the_displaced_handler_comes_back_when_the_program_restores_it) {
    const pc::far_address dos_own = pc::getvect(0x24);
    pc::setvect(0x24, &entry);
    EXPECT_EQ(pc::getvect(0x24), static_cast<pc::far_address>(&entry));
    pc::setvect(0x24, dos_own);
    EXPECT_EQ(critical_error(false, pc::critical_read_fault), critical_answer::fail);
    // The fail above proves little alone, since program_handler would answer fail too; the zero
    // count shows that it was not asked.
    EXPECT_EQ(handler_state.calls, 0);
}

}  // namespace
