// The critical-error vector: DOS asks the handler on INT 24h about a failed
// disk transfer, with the failure described in its registers, and acts on
// its answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

// What the program's handler saw, and what it answers.
struct asked {
    int calls = 0;
    uint8_t ah = 0, al = 0;
    uint16_t di = 0;
    uint8_t answer = pc::critical_fail;
} handler_state;

void program_handler(pc::registers& r) {
    ++handler_state.calls;
    handler_state.ah = r.ah();
    handler_state.al = r.al();
    handler_state.di = r.di;
    r.set_al(handler_state.answer);
}

// Real I/O errors: the process's own memory file fails reads and writes at
// address 0 with EIO, and it is a plain file that drive C: can open.
class critical_error : public ::testing::Test {
protected:
    pc::native_entry entry;
    int handle = -1;
    char buffer[16] = {};

    void SetUp() override {
        handler_state = {};
        const int probe = ::open("/proc/self/mem", O_RDWR);
        if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
        ::close(probe);
        pc::machine_options options;
        options.drive_c = "/proc/" + std::to_string(getpid());
        pc::reset_machine(options);
        pc::make_native_entry(entry, program_handler);
        handle = pc::open("C:\\MEM", pc::o_rdwr);
        ASSERT_GE(handle, 0) << "DOS error " << pc::dos_last_error();
    }
    void TearDown() override { pc::reset_machine(); }

    void install_handler() { pc::setvect(0x24, &entry); }
};

TEST_F(critical_error, without_a_program_handler_the_call_fails) {
    EXPECT_EQ(pc::read(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_access_denied);
    EXPECT_EQ(handler_state.calls, 0);
}

TEST_F(critical_error, a_failing_read_asks_the_handler_and_fails_when_told) {
    install_handler();
    EXPECT_EQ(pc::read(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(pc::dos_last_error(), pc::dos_error_access_denied);
    EXPECT_EQ(handler_state.calls, 1);
    EXPECT_EQ(handler_state.ah & pc::critical_writing, 0);
    EXPECT_EQ(handler_state.ah & 0x06, 0x06);  // the data area of the disk
    const uint8_t allowed = pc::critical_allows_fail | pc::critical_allows_retry | pc::critical_allows_ignore;
    EXPECT_EQ(handler_state.ah & allowed, allowed);
    EXPECT_EQ(handler_state.al, 2);  // drive C:
    EXPECT_EQ(handler_state.di, pc::critical_read_fault);
}

TEST_F(critical_error, a_failing_write_is_reported_as_a_write_fault) {
    install_handler();
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(pc::write(handle, data, sizeof data), -1);
    EXPECT_EQ(handler_state.calls, 1);
    EXPECT_EQ(handler_state.ah & pc::critical_writing, pc::critical_writing);
    EXPECT_EQ(handler_state.di, pc::critical_write_fault);
}

TEST_F(critical_error, each_answer_becomes_what_dos_does) {
    install_handler();
    const struct {
        uint8_t answer;
        int result;  // of read()
        int asked;
    } cases[] = {
        {pc::critical_ignore, 0, 1},  // success with what was transferred: nothing
        {pc::critical_retry, -1, 9},  // the tenth attempt fails without asking
        {pc::critical_fail, -1, 1},
        {0x7F, -1, 1},  // nonsense is taken as fail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        handler_state.calls = 0;
        handler_state.answer = c.answer;
        EXPECT_EQ(pc::read(handle, buffer, sizeof buffer), c.result);
        EXPECT_EQ(handler_state.calls, c.asked);
    }
}

void announce_exit() { std::fputs("exit routine ran\n", stderr); }

TEST_F(critical_error, abort_ends_the_program_through_its_exit_routines) {
    install_handler();
    handler_state.answer = pc::critical_abort;
    EXPECT_EXIT(
        {
            pc::add_exit_routine(announce_exit, 100);
            pc::read(handle, buffer, sizeof buffer);
            std::fputs("went on\n", stderr);
        },
        ::testing::ExitedWithCode(pc::dos_abort_exit_status), "exit routine ran");
}

}  // namespace
