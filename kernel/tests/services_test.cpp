// Kernel services: the heap wrappers, interrupt lines, thread windows, the
// halt, Control-Break and the debug key stop.
#include <cstring>
#include <string>

#include "kernel/tests/kernel_test.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"

namespace {

// These tests call the kernel's services and check the outcome in the state behind them: the free
// heap figure, interrupt vectors and mask ports, controller in-service bits, screen cells and the
// trace that threads write. The fixture starts the kernel after the base set-up, so test bodies
// begin in the main thread with ten message records to draw on. Threads made here run only once
// main yields, and the window, halt and debug tests build their order of events on that. Calls
// that end the program are wrapped in macros that expect the halt or exit.
class services : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        rt_init(10);
    }
};

TEST_F(services, the_heap_wrappers_allocate_zeroed_copy_and_free) {
    const uint32_t at_start = kcorefree();
    EXPECT_EQ(kstrdup(nullptr), nullptr);
    char* empty = kstrdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    // Taken after the empty string has its own block, so the later drop is due to the second copy
    // alone.
    const uint32_t before = kcorefree();
    char* copy = kstrdup("rtos");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "rtos");
    EXPECT_LT(kcorefree(), before);
    // The block may move when it grows, so the old pointer is replaced; the five bytes of "rtos"
    // must survive.
    copy = static_cast<char*>(krealloc(copy, 100));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "rtos");
    kfree(copy);
    kfree(empty);
    kfree(nullptr);
    EXPECT_EQ(kcorefree(), at_start);
    // Whatever the wrappers do with the lock count, they must leave it balanced.
    EXPECT_EQ(kblocked, 0);
}

struct irq_case {
    int16_t line;
    uint8_t vector;
    uint16_t mask_port;
    uint8_t bit;
    bool served;  // by this build
};

class interrupt_lines : public services, public ::testing::WithParamInterface<irq_case> {};

TEST_P(interrupt_lines, enabling_installs_on_the_vector_and_unmasks_and_disabling_undoes_it) {
    const irq_case& c = GetParam();
    pc::native_entry entry;
    pc::make_native_entry(entry, +[](pc::registers&) {});
    // Every line masked on both controllers, the master's cascade line 2
    // among them: only the line's own bit may change.
    const uint16_t other_port = c.mask_port == pc::pic_master_mask ? pc::pic_slave_mask : pc::pic_master_mask;
    pc::outportb(c.mask_port, 0xFF);
    pc::outportb(other_port, 0xFF);
    const pc::far_address before = pc::getvect(c.vector);
    const pc::far_address returned = rt_enableirq(c.line, &entry);
    EXPECT_EQ(pc::inportb(other_port), 0xFF);
    // A refused line returns null and touches neither vector nor mask, so there is nothing to
    // undo.
    if (!c.served) {
        EXPECT_EQ(returned, nullptr);
        EXPECT_EQ(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inportb(c.mask_port), 0xFF);
        return;
    }
    EXPECT_EQ(returned, before);
    EXPECT_EQ(pc::getvect(c.vector), static_cast<pc::far_address>(&entry));
    EXPECT_EQ(pc::inportb(c.mask_port), uint8_t(0xFF & ~c.bit));
    // The vector returned by enabling is the caller's to keep, because disabling needs it to
    // restore the old handler.
    rt_disableirq(c.line, returned);
    EXPECT_EQ(pc::getvect(c.vector), before);
    EXPECT_EQ(pc::inportb(c.mask_port), 0xFF);
    EXPECT_EQ(pc::inportb(other_port), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(services, interrupt_lines,
                         ::testing::Values(irq_case{4, 0x0C, 0x21, 0x10, true},
                                           irq_case{0, 0x08, 0x21, 0x01, true},
                                           irq_case{11, 0x73, 0xA1, 0x08, variant::irq_lines_above_7},
                                           irq_case{15, 0x77, 0xA1, 0x80, variant::irq_lines_above_7},
                                           irq_case{16, 0x78, 0xA1, 0x00, false}),
                         [](const auto& info) { return "line_" + std::to_string(info.param.line); });

#if KERNEL_HAS_EOI
TEST_F(services, eoi_acknowledges_the_slave_and_master_for_high_lines_and_the_master_for_low) {
    pc::outportb(pc::pic_master_mask, 0x00);
    pc::outportb(pc::pic_slave_mask, 0x00);
    // With CPU interrupts off, the raised lines stay pending until the test acknowledges them
    // itself.
    pc::disable();
    pc::raise_irq(10);
    ASSERT_EQ(pc::pic_acknowledge(), 0x72);
    EXPECT_EQ(pc::pic_in_service_bits(true), 0x04);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x04);  // the cascade line
    // A slave line occupies both controllers, so one call has to clear both.
    rt_eoi(10);
    EXPECT_EQ(pc::pic_in_service_bits(true), 0x00);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x00);
    pc::raise_irq(3);
    ASSERT_EQ(pc::pic_acknowledge(), 0x0B);
    rt_eoi(3);
    EXPECT_EQ(pc::pic_in_service_bits(false), 0x00);
    pc::enable();
}
#endif

// The character and the background colour of a screen cell (1-based).
char char_at(int column, int row) { return char(pc::screen_cell(column - 1, row - 1) & 0xFF); }
// The background sits in bits 12 to 14; the mask drops bit 15. A cell of 0x1F41 gives background 1
// and the character 'A'.
int background_at(int column, int row) { return (pc::screen_cell(column - 1, row - 1) >> 12) & 0x7; }

TEST_F(services, a_window_gets_a_frame_and_its_inner_rectangle) {
    // The frame takes one cell on each side, so columns 1 to 40 leave 2 to 39 for text.
    kwindow(1, 1, 40, 12);
    EXPECT_EQ(kusewindows, 1);
    EXPECT_EQ(kmainthread->th_left, 2);
    EXPECT_EQ(kmainthread->th_top, 2);
    EXPECT_EQ(kmainthread->th_right, 39);
    EXPECT_EQ(kmainthread->th_bottom, 11);
    EXPECT_NE(background_at(1, 1), 0);    // the frame keeps its colour
    EXPECT_NE(background_at(40, 12), 0);
    EXPECT_EQ(background_at(2, 2), 0);    // the inside is cleared to black
    EXPECT_EQ(background_at(41, 13), 0);  // outside untouched
    pc::cputs("hi");
    EXPECT_EQ(char_at(2, 2), 'h');
}

TEST_F(services, each_thread_writes_into_its_own_window_across_switches) {
    rt_newthread(
        +[](uintptr_t) {
            kwindow(41, 1, 80, 12);
            pc::cputs("b1");
            YIELD();
            pc::cputs("b2");
        },
        0, 1024, 64, "right");
    kwindow(1, 1, 40, 12);
    pc::cputs("a1");
    // The writes alternate a1, b1, a2, b2. Each thread must resume at its own cursor, so the
    // second pair lands at columns 4 and 44, straight after the first.
    YIELD();
    pc::cputs("a2");
    YIELD();
    EXPECT_EQ(char_at(2, 2), 'a');
    EXPECT_EQ(char_at(4, 2), 'a');
    EXPECT_EQ(char_at(5, 2), '2');
    EXPECT_EQ(char_at(42, 2), 'b');
    EXPECT_EQ(char_at(44, 2), 'b');
    EXPECT_EQ(char_at(45, 2), '2');
}

TEST_F(services, a_halt_without_a_message_says_so_and_exits_with_3) {
    EXPECT_HALT(rt_halt(nullptr), "HALT in main: no message specified");
}

TEST_F(services, a_halt_in_a_thread_names_the_thread) {
    // The halt happens only when main yields, so the current thread is then the worker and its
    // name is reported.
    rt_newthread(+[](uintptr_t) { rt_halt("gone wrong"); }, 0, 1024, 64, "worker");
    EXPECT_HALT(YIELD(), "HALT in worker: gone wrong");
}

TEST_F(services, control_break_halts_while_kctrlbreak_is_set) {
    EXPECT_HALT(
        {
            pc::dos_raise_break();
            pc::kbhit();  // DOS notices the break at the console status call
        },
        "HALT in main: user pressed control break");
}

TEST_F(services, control_break_lets_the_program_go_on_when_kctrlbreak_is_clear) {
    kctrlbreak = 0;
    // A nonzero result tells the break machinery to carry on instead of ending the program.
    EXPECT_EQ(kctrlbrkhandler(), 1);
    pc::dos_raise_break();
    pc::kbhit();
    EXPECT_FALSE(pc::dos_break_pending());
}

TEST_F(services, with_kdebug_a_waiting_key_stops_the_program_at_the_next_switch) {
    rt_newthread(+[](uintptr_t) { kernel_test::note("ran"); }, 0, 1024, 64, "other");
    kdebug = 1;
    YIELD();  // no key yet: scheduling goes on
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"ran"});
    // The key is left unread in the buffer, where the next switch finds it.
    pc::keyboard_buffer_put(pc::key_for_character('q'));
    // Exit tests match only stderr, so stdout is redirected first, inside the statement, which
    // leaves the parent process's output alone.
    EXPECT_EXIT(
        {
            route_stdout_to_stderr();
            YIELD();
        },
        ::testing::ExitedWithCode(3), "\ndebugging stopped");
}

}  // namespace
