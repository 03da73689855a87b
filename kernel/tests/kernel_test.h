#pragma once
// The vocabulary of the kernel's tests: a fixture that gives every test a
// fresh machine and kernel, yield and sleep that read the same in every
// build, a trace of who ran, and halts checked as exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "pc/machine.h"
#include "pc/bios/screen.h"

// Yield and sleep with the caller's place in every build.
#if KERNEL_CALLS_NAME_THEIR_PLACE
#define YIELD() xrt_yield(__FILE__, __LINE__)
#define SLEEP(ms) xrt_sleep((ms), __FILE__, __LINE__)
#else
#define YIELD() xrt_yield()
#define SLEEP(ms) xrt_sleep(ms)
#endif

// A fresh machine on the virtual clock and a kernel not yet started.
class kernel_test : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine(options());
        kernel::testing::reset();
        trace().clear();
    }
    void TearDown() override { kernel::testing::reset(); }
    virtual pc::machine_options options() { return {}; }

public:
    // What the threads of a test did, in order.
    static std::vector<std::string>& trace() {
        static std::vector<std::string> events;
        return events;
    }
    static void note(const std::string& event) { trace().push_back(event); }
};

// The halt report goes to the program's standard output, the console; a
// death test sees the host's standard error, so the child streams the
// console there.
inline void route_stdout_to_stderr() { pc::screen_set_output(pc::screen_output::stream, stderr); }

// The statement ends the program through rt_halt with the text matched by
// `pattern` (a regular expression over "HALT in <thread>: <message>").
#define EXPECT_HALT(statement, pattern)                                                         \
    EXPECT_EXIT(                                                                                \
        {                                                                                       \
            route_stdout_to_stderr();                                                           \
            statement;                                                                          \
        },                                                                                      \
        ::testing::ExitedWithCode(3), pattern)

// Sends a message and gives ksendmessage's result: 1 delivered, 0 not, or
// -1 in the build whose ksendmessage returns nothing.
template <typename... Args>
int send(Args... args) {
    if constexpr (std::is_void_v<decltype(ksendmessage(args...))>) {
        ksendmessage(args...);
        return -1;
    } else {
        return ksendmessage(args...);
    }
}

// Runs the caller (the main thread) until the predicate holds, yielding or,
// when nothing else is ready, sleeping one millisecond at a time; fails the
// test after `limit` rounds.
template <typename Predicate>
bool run_until(Predicate done, int limit = 10000) {
    for (int i = 0; i < limit; ++i) {
        if (done()) return true;
        SLEEP(1);
    }
    return done();
}
