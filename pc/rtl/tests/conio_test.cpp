// Console I/O in a text window, checked on the text plane itself.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"

namespace {

// Drives the console calls on a freshly reset machine and then reads the character and attribute
// words back from video memory. The helpers take 1-based screen coordinates, while the cursor
// queries of the screen count from 0, so expected cursor values are one lower. Window coordinates
// add a further offset, the window's left and top edge. The reset before and after each test keeps
// window, colours and cursor from leaking into the next.
class conio : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
    void TearDown() override { pc::reset_machine(); }

    // Cells of B800:0000, 1-based like conio.
    static uint16_t cell(int x, int y) {
        // Rows are 80 words long: the low byte is the character, the high byte its attribute.
        return static_cast<uint16_t*>(pc::MK_FP(0xB800, 0))[(y - 1) * 80 + (x - 1)];
    }
    static char text(int x, int y) { return char(cell(x, y) & 0xFF); }
    static int attribute(int x, int y) { return cell(x, y) >> 8; }
    static std::string row_text(int y, int from, int to) {
        std::string s;
        for (int x = from; x <= to; ++x) s += text(x, y);
        return s;
    }
    // Writes the cells directly, so the conio window, colour and cursor stay as they were.
    static void fill_screen(char ch) {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x) pc::screen_put_cell(x - 1, y - 1, uint16_t(0x0700 | uint8_t(ch)));
    }
};

TEST_F(conio, a_framed_window_as_the_kernel_draws_it) {
    // The frame of kwindow(1, 1, 40, 12): the whole rectangle in background
    // 15 (masked to 7), then the inner one in background 0.
    fill_screen('.');
    pc::window(1, 1, 40, 12);
    pc::textbackground(15);
    pc::clrscr();
    pc::window(2, 2, 39, 11);
    pc::textbackground(0);
    pc::clrscr();
    // 0x7720 is a space (0x20) with attribute 0x77: background 15 masked to 7, over the default
    // foreground 7.
    EXPECT_EQ(cell(1, 1), 0x7720);
    EXPECT_EQ(cell(40, 12), 0x7720);
    EXPECT_EQ(cell(2, 12), 0x7720);
    EXPECT_EQ(cell(2, 2), 0x0720);
    EXPECT_EQ(cell(39, 11), 0x0720);
    EXPECT_EQ(text(41, 1), '.');
    EXPECT_EQ(text(1, 13), '.');
    EXPECT_EQ(pc::wherex(), 1);
    EXPECT_EQ(pc::wherey(), 1);
    EXPECT_EQ(pc::screen_cursor_column(), 1);
    EXPECT_EQ(pc::screen_cursor_row(), 1);
}

TEST_F(conio, gotoxy_is_relative_to_the_window_and_ignores_positions_outside_it) {
    pc::window(11, 6, 30, 10);
    pc::gotoxy(5, 3);
    EXPECT_EQ(pc::wherex(), 5);
    EXPECT_EQ(pc::wherey(), 3);
    // Window column 5 from left edge 11 is screen column 15, or 14 counted from 0; row 3 from top
    // 6 is 8, or 7.
    EXPECT_EQ(pc::screen_cursor_column(), 14);
    EXPECT_EQ(pc::screen_cursor_row(), 7);
    // The window is 20 by 5, so 21 and 6 are the first positions past its edges.
    const int outside[][2] = {{0, 1}, {1, 0}, {21, 1}, {1, 6}, {-3, 2}};
    for (const auto& p : outside) {
        pc::gotoxy(p[0], p[1]);
        EXPECT_EQ(pc::wherex(), 5);
        EXPECT_EQ(pc::wherey(), 3);
    }
    pc::window(50, 1, 40, 5);  // left beyond right: refused
    pc::gotoxy(20, 5);
    // Column 20 still counts from left edge 11, giving 30, or 29 from 0: the refused window
    // changed nothing.
    EXPECT_EQ(pc::screen_cursor_column(), 29);
}

TEST_F(conio, clreol_clears_to_the_window_edge_in_the_current_colour) {
    fill_screen('x');
    pc::window(11, 6, 30, 10);
    pc::textbackground(1);
    pc::gotoxy(15, 2);
    pc::clreol();
    // Window position (15, 2) is screen column 25 in row 7, so columns 11 to 24 must survive.
    EXPECT_EQ(row_text(7, 11, 24), "xxxxxxxxxxxxxx");
    EXPECT_EQ(row_text(7, 25, 30), "      ");
    EXPECT_EQ(attribute(25, 7), 0x17);
    EXPECT_EQ(text(31, 7), 'x');
    EXPECT_EQ(pc::wherex(), 15);  // the cursor stays
}

TEST_F(conio, output_wraps_at_the_window_edge_and_scrolls_only_the_window) {
    fill_screen('.');
    pc::window(3, 3, 7, 4);  // 5 x 2
    pc::clrscr();
    pc::cputs("abcdefghij");  // fills both lines, cursor wraps past the bottom
    // The ten characters fill both lines; the wrap after "j" scrolls the window, moving "fghij" up
    // to its first line.
    EXPECT_EQ(row_text(3, 3, 7), "fghij");
    EXPECT_EQ(row_text(4, 3, 7), "     ");
    EXPECT_EQ(pc::wherex(), 1);
    EXPECT_EQ(pc::wherey(), 2);
    EXPECT_EQ(text(2, 3), '.');
    EXPECT_EQ(text(8, 3), '.');
    EXPECT_EQ(text(3, 5), '.');
}

TEST_F(conio, line_feed_moves_down_and_carriage_return_to_the_first_column) {
    pc::window(3, 3, 20, 10);
    pc::cputs("ab\ncd\r\nef\bG");
    EXPECT_EQ(row_text(3, 3, 4), "ab");
    // A bare line feed keeps the column, so "cd" starts at column 5, right below the end of "ab".
    EXPECT_EQ(row_text(4, 5, 6), "cd");
    // The backspace only moves the cursor left; "G" then overwrites the "f".
    EXPECT_EQ(row_text(5, 3, 4), "eG");
}

TEST_F(conio, cprintf_formats_into_the_window_with_the_text_colour) {
    pc::textcolor(14);
    pc::textbackground(1);
    pc::gotoxy(1, 25);
    EXPECT_EQ(pc::cprintf("COM%u: %s", 2u, "ready"), 11);
    EXPECT_EQ(row_text(25, 1, 11), "COM2: ready");
    EXPECT_EQ(attribute(1, 25), 0x1E);
    pc::textcolor(4 + 128);  // blinking red
    pc::putch('!');
    // 0x94 is the blink bit 0x80, background 1 as 0x10 and foreground 4.
    EXPECT_EQ(attribute(12, 25), 0x94);
}

TEST_F(conio, cprintf_handles_text_longer_than_its_buffer) {
    std::string long_text(300, 'z');
    pc::window(1, 1, 80, 25);
    EXPECT_EQ(pc::cprintf("%s", long_text.c_str()), 300);
    EXPECT_EQ(text(80, 3), 'z');
    // 300 characters are three full rows of 80 and 60 in the fourth.
    EXPECT_EQ(text(60, 4), 'z');
    EXPECT_EQ(text(61, 4), ' ');
}

}  // namespace
