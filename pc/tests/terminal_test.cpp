// The host terminal is put back after every way a program can end: a crash,
// an abort, a termination signal, std::terminate, pc::exit or a plain exit.
// The program runs in a child on a pseudo-terminal; the parent checks the
// terminal's mode after the child is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "pc/rtl/rtl.h"
#include "pc/terminal.h"

namespace {

enum class ending { segfault, sent_segv, abort, sigterm, terminate, pc_exit, plain_exit };

[[noreturn]] void end_child(ending how) {
    switch (how) {
    case ending::segfault: {
        // A real fault on a page nobody may touch.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
        break;
    }
    case ending::sent_segv: kill(getpid(), SIGSEGV); break;
    case ending::abort: std::abort();
    case ending::sigterm: std::raise(SIGTERM); break;
    case ending::terminate: std::terminate();
    case ending::pc_exit: pc::exit(4);
    case ending::plain_exit: std::exit(0);
    }
    _exit(20);
}

// Reads from the master until `wanted` has been seen or 5 s passed.
bool wait_for(int master, const std::string& wanted) {
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, size_t(n));
    }
    return true;
}

class terminal : public ::testing::TestWithParam<ending> {};

TEST_P(terminal, is_restored_when_the_program_ends) {
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!pc::terminal_enter_raw(STDIN_FILENO)) _exit(10);
        struct termios mode;
        tcgetattr(STDIN_FILENO, &mode);
        if (mode.c_lflag & (ICANON | ECHO)) _exit(11);
        const char ready[] = "raw-mode-on\n";
        if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) _exit(12);
        end_child(GetParam());
    }
    EXPECT_TRUE(wait_for(master, "raw-mode-on"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) <= 20)
        << "the child failed before ending: " << WEXITSTATUS(status);
    struct termios after;
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    close(master);
}

std::string name_of(const ::testing::TestParamInfo<ending>& info) {
    static const char* const names[] = {"segfault", "sent_segv", "abort", "sigterm", "terminate", "pc_exit", "plain_exit"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(endings, terminal,
                         ::testing::Values(ending::segfault, ending::sent_segv, ending::abort, ending::sigterm, ending::terminate,
                                           ending::pc_exit, ending::plain_exit),
                         name_of);

}  // namespace
