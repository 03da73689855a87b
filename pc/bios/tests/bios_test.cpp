// The BIOS: data area, the timer tick and its midnight rollover, the video
// teletype and the keyboard service.
#include <gtest/gtest.h>

#include <ctime>
#include <cstring>

#include "pc/bios/bios.h"
#include "pc/cpu.h"
#include "pc/bios/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/bios/screen.h"

namespace {

// Calls BIOS service `function` (AH) of interrupt `number` with the other
// registers as in `regs`; the registers it returns.
pc::registers call(uint8_t number, uint8_t function, pc::registers regs = {}) {
    // AH is set after the caller's registers are copied in, so `function` wins over any AH they
    // held, while AL stays as given. int86() puts the results into this same copy, which leaves
    // the caller's struct as it was.
    regs.set_ah(function);
    pc::int86(number, regs);
    return regs;
}

// Each test starts from a freshly reset machine and resets it again afterwards, because the tick
// count, key buffer and screen are state of the whole process.
class bios : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
    void TearDown() override { pc::reset_machine(); }

    // Takes a linear address: segment 0040 starts at 0x400, so 0040:0002 is 0x402. The copy avoids
    // reading guest memory through a cast pointer.
    static uint16_t word_at(uint32_t linear) {
        uint16_t value;
        std::memcpy(&value, pc::real_memory(linear), 2);
        return value;
    }
    // Only the low byte of a cell is the character; the attribute above it is dropped. Blank cells
    // come out as spaces.
    static std::string screen_row(int row, int length) {
        std::string s;
        for (int column = 0; column < length; ++column) s += char(pc::screen_cell(column, row) & 0xFF);
        return s;
    }
};

TEST_F(bios, each_timer_tick_counts_and_midnight_wraps_the_count_and_sets_the_flag) {
    // Starting two short of a day lets four ticks cover the last valid count, the wrap to 0 and
    // two counts beyond it.
    pc::bios_set_tick_count(pc::bios_ticks_per_day - 2);
    EXPECT_EQ(pc::bios_get_midnight_flag(), 0);
    const uint32_t expected[] = {pc::bios_ticks_per_day - 1, 0, 1, 2};
    for (uint32_t ticks : expected) {
        pc::halt();  // the virtual clock jumps to the next timer interrupt
        EXPECT_EQ(pc::bios_get_tick_count(), ticks);
        EXPECT_EQ(pc::pic_in_service_bits(false), 0) << "the handler acknowledged the interrupt";
    }
    // Two more ticks have passed since the wrap, so this also shows that later ticks leave the
    // flag set.
    EXPECT_EQ(pc::bios_get_midnight_flag(), 1);
    // The kernel reads the count through a pointer to 0040:006C.
    uint32_t through_pointer;
    std::memcpy(&through_pointer, pc::MK_FP(0x0040, 0x006C), 4);
    EXPECT_EQ(through_pointer, 2u);
}

TEST_F(bios, the_tick_count_starts_at_the_local_time_of_day) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // Scales the seconds to ticks: noon is 43200 s, half of 86400, and so expects half of
    // bios_ticks_per_day.
    const double expected = seconds * pc::bios_ticks_per_day / 86400.0;
    const double actual = pc::bios_get_tick_count();
    // The count was set in SetUp(), before the time was read here. Around midnight the two could
    // fall on different days and differ by nearly a full day's ticks.
    if (seconds < 5 || seconds > 86395) GTEST_SKIP() << "too close to midnight";
    // The tolerance is about two seconds at 18.21 ticks per second, for the whole-second clock
    // reading and the time since the reset.
    EXPECT_NEAR(actual, expected, 2 * 18.21);
}

TEST_F(bios, the_com_table_lists_the_ports_that_have_a_backend_across_resets) {
    pc::bios_set_com_present(1, true);
    pc::bios_set_com_present(3, true);
    pc::bios_reset();
    // The table has one word per port. A port without a backend keeps its slot as 0, so COM3 stays
    // third and does not move up into COM2's place.
    EXPECT_EQ(word_at(0x400), 0x3F8);
    EXPECT_EQ(word_at(0x402), 0);
    EXPECT_EQ(word_at(0x404), 0x3E8);
    EXPECT_EQ(word_at(0x406), 0);
    EXPECT_EQ(pc::bios_com_base(3), 0x3E8);
    EXPECT_EQ(pc::bios_com_base(5), 0);
    // The setting outlives bios_reset(), so the test takes it back itself. The table word follows
    // at once, with no reset in between.
    pc::bios_set_com_present(1, false);
    pc::bios_set_com_present(3, false);
    EXPECT_EQ(word_at(0x400), 0);
}

// Goes through INT 10h AH=0Eh, so the interrupt path is tested as well. BH = 0 selects page 0; BL
// = 1 must not colour the cell in text mode.
void teletype(const char* text) {
    for (; *text; ++text) {
        pc::registers r;
        r.set_al(uint8_t(*text));
        r.bx = 1;
        call(0x10, 0x0E, r);
    }
}

TEST_F(bios, teletype_writes_at_the_cursor_keeping_the_cell_colour_and_obeys_cr_lf_bs) {
    pc::screen_put_cell(0, 0, 0x1E00);
    teletype("ab\bX\r\nline 2\n\rZ");
    EXPECT_EQ(screen_row(0, 2), "aX");
    EXPECT_EQ(pc::screen_cell(0, 0), 0x1E61) << "the attribute of the cell stays";
    EXPECT_EQ(screen_row(1, 6), "line 2");
    EXPECT_EQ(screen_row(2, 1), "Z");
    EXPECT_EQ(pc::screen_cursor_column(), 1);
    EXPECT_EQ(pc::screen_cursor_row(), 2);
}

TEST_F(bios, teletype_wraps_at_the_last_column_and_scrolls_at_the_bottom) {
    pc::screen_set_cursor(78, 24);
    // x and y fill columns 78 and 79 of the bottom row. z needs a new line, so the screen scrolls,
    // "xy" moves up to row 23 and z starts row 24.
    teletype("xyz");
    EXPECT_EQ(screen_row(23, 80).substr(78), "xy");
    EXPECT_EQ(screen_row(24, 1), "z");
    EXPECT_EQ(pc::screen_cursor_row(), 24);
    EXPECT_EQ(pc::screen_cursor_column(), 1);
}

TEST_F(bios, keyboard_status_sets_zf_when_empty_and_peeks_without_taking) {
    EXPECT_TRUE(call(0x16, 0x01).flags & pc::flag_zero);
    pc::keyboard_type(pc::key_for_character('a'));  // arrives through IRQ 1
    // Peeking twice shows that the first peek left the key in the buffer; AH=00h below then takes
    // it.
    for (int i = 0; i < 2; ++i) {
        const pc::registers status = call(0x16, 0x01);
        EXPECT_FALSE(status.flags & pc::flag_zero);
        EXPECT_EQ(status.ax, 0x1E61);
    }
    EXPECT_EQ(call(0x16, 0x00).ax, 0x1E61);
    EXPECT_TRUE(call(0x16, 0x01).flags & pc::flag_zero);
}

TEST_F(bios, the_buffer_holds_fifteen_keys_and_typed_keys_wait_for_room) {
    for (int i = 0; i < 15; ++i) {
        pc::registers key;
        // The scan code is the same for all fifteen keys, so the characters 'a' to 'o' are what
        // prove the order when they are read back.
        key.cx = uint16_t(0x1E00 | ('a' + i));
        EXPECT_EQ(call(0x16, 0x05, key).al(), 0) << i;
    }
    pc::registers one_more;
    // Function 05h reports a full buffer with AL = 1 and drops the key, so this 'z' must not turn
    // up in the reads below.
    one_more.cx = 0x2C7A;
    EXPECT_EQ(call(0x16, 0x05, one_more).al(), 1);
    pc::keyboard_type(0x2D78);  // 'x', typed while the buffer is full
    for (int i = 0; i < 15; ++i) EXPECT_EQ(pc::bioskey(0), 0x1E00 | ('a' + i));
    EXPECT_EQ(pc::bioskey(0), 0x2D78) << "the typed key was kept, not dropped";
    EXPECT_EQ(pc::bioskey(1), 0);
}

TEST_F(bios, bioskey_reads_peeks_and_gives_shift_flags) {
    EXPECT_EQ(pc::bioskey(1), 0);
    pc::keyboard_type(pc::key_escape);
    EXPECT_EQ(pc::bioskey(1), pc::key_escape);
    EXPECT_EQ(pc::bioskey(0), pc::key_escape);
    EXPECT_EQ(pc::bioskey(2), 0);
}

TEST_F(bios, video_services_move_the_cursor_and_read_and_write_cells) {
    pc::registers position;
    // DH is the row and DL the column, the reverse of the argument order of screen_cell(column,
    // row).
    position.set_dh(5);
    position.set_dl(10);
    call(0x10, 0x02, position);
    pc::registers cells;
    cells.set_al('Q');
    cells.set_bl(0x4F);
    // Three copies fill columns 10 to 12, so column 13 must still be a blank. Function 09h does
    // not move the cursor, which is why 08h afterwards reads the Q at column 10.
    cells.cx = 3;
    call(0x10, 0x09, cells);
    EXPECT_EQ(pc::screen_cell(12, 5), 0x4F51);
    EXPECT_EQ(pc::screen_cell(13, 5), 0x0720);
    EXPECT_EQ(call(0x10, 0x08).ax, 0x4F51);
    const pc::registers cursor = call(0x10, 0x03);
    EXPECT_EQ(cursor.dh(), 5);
    EXPECT_EQ(cursor.dl(), 10);
    const pc::registers mode = call(0x10, 0x0F);
    EXPECT_EQ(mode.al(), 3);
    EXPECT_EQ(mode.ah(), 80);
}

}  // namespace
