// The context switch on its own: values, flags and fresh stacks.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/cpujmp.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/stacks.h"

namespace {

class cpujmp : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
};

// Saves a context, resumes it once with `value`, and returns what the
// second return of cpusetjmp gave.
int resume_once_with(int value) {
    static __cpu_jmp_buf context;
    static int resumes;
    resumes = 0;
    const int result = cpusetjmp(&context);
    if (result == 0) {
        resumes = resumes + 1;
        cpulongjmp(&context, value);
    }
    return resumes == 1 ? result : -1000;
}

TEST_F(cpujmp, longjmp_with_zero_makes_setjmp_return_one_and_other_values_come_through) {
    EXPECT_EQ(resume_once_with(0), 1);
    EXPECT_EQ(resume_once_with(1), 1);
    EXPECT_EQ(resume_once_with(5), 5);
    EXPECT_EQ(resume_once_with(-7), -7);
}

TEST_F(cpujmp, resuming_restores_the_interrupt_flag_that_was_saved) {
    __cpu_jmp_buf context;
    pc::disable();
    if (cpusetjmp(&context) == 0) {
        pc::enable();
        EXPECT_TRUE(pc::get_flags() & pc::flag_interrupt);
        cpulongjmp(&context, 1);
    }
    EXPECT_FALSE(pc::get_flags() & pc::flag_interrupt);
    pc::enable();
}

// A prepared context runs its entry on the given stack, aligned as the
// calling convention wants, with the given flags; the entry leaves by
// resuming the creator.
__cpu_jmp_buf creator;
const uint8_t* entry_frame = nullptr;
uint16_t entry_flags = 0;
void* entry_argument = nullptr;

void entry(void* argument) {
    alignas(16) volatile uint8_t probe[16] = {};
    entry_frame = const_cast<const uint8_t*>(probe);
    entry_flags = pc::get_flags();
    entry_argument = argument;
    cpulongjmp(&creator, 1);
}

TEST_F(cpujmp, a_prepared_start_runs_the_entry_on_the_new_stack_with_its_flags) {
    pc::host_stack stack = pc::allocate_stack(64 * 1024);
    ASSERT_NE(stack.base, nullptr);
    __cpu_jmp_buf start;
    int token = 0;
    cpu_prepare_start(&start, stack.base + stack.bytes - 4, 0, entry, &token);
    if (cpusetjmp(&creator) == 0) cpulongjmp(&start, 1);
    pc::enable();
    EXPECT_GT(entry_frame, stack.base);
    EXPECT_LT(entry_frame, stack.base + stack.bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry_frame) % 16, 0u);
    EXPECT_EQ(entry_flags & pc::flag_interrupt, 0);
    EXPECT_EQ(entry_argument, &token);
    pc::release_stack(stack);
}

// cpuswitch saves the caller and resumes the other side in one call; each
// side gets back its own flags word and its own locals.
__cpu_jmp_buf main_side, other_side;
int other_steps = 0;
uint16_t other_flags = 0;

void other_entry(void*) {
    for (;;) {
        ++other_steps;
        other_flags = pc::get_flags();
        cpuswitch(&other_side, &main_side);
    }
}

TEST_F(cpujmp, cpuswitch_trades_places_and_each_side_keeps_its_flags) {
    pc::host_stack stack = pc::allocate_stack(64 * 1024);
    ASSERT_NE(stack.base, nullptr);
    other_steps = 0;
    cpu_prepare_start(&other_side, stack.base + stack.bytes - 4, pc::flag_interrupt, other_entry, nullptr);
    pc::disable();
    volatile long local = 12345;
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(cpuswitch(&main_side, &other_side), 1);
        EXPECT_EQ(other_steps, step);
        EXPECT_TRUE(other_flags & pc::flag_interrupt);
        EXPECT_FALSE(pc::get_flags() & pc::flag_interrupt);
        EXPECT_EQ(local, 12345);
    }
    pc::enable();
    pc::release_stack(stack);
}

}  // namespace
