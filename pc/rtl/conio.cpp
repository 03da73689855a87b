// Console I/O in a text window, written straight into the text plane.
//
// The cursor is the BIOS cursor, shared with the teletype, as on a PC; the
// window and the text attribute are the library's own. A cursor that the
// teletype left outside the window is taken to the nearest cell inside.
#include <algorithm>
#include <cstdio>
#include <string>

#include "pc/cpu.h"
#include "pc/rtl/format_text.h"
#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"

namespace pc {
namespace {

// Edges are 1-based while the screen calls take 0-based cells, hence the "- 1" on edges
// throughout.
struct text_window {
    int left = 1, top = 1, right = screen_columns, bottom = screen_rows;  // 1-based, inclusive
    uint8_t attribute = default_attribute;
};
text_window current;

// The cursor in 0-based screen coordinates, inside the window.
void cursor(int& column, int& row) {
    column = std::clamp(screen_cursor_column(), current.left - 1, current.right - 1);
    row = std::clamp(screen_cursor_row(), current.top - 1, current.bottom - 1);
}

// Starts from the clamped cursor, applies one byte, then stores the new position. Backspace stops
// at the left edge and erases nothing; line feed keeps the column. In a full 80-column window, a
// character at column 79 makes the column 80, which wraps to 0 on the next row.
void put_one(int ch) {
    int column, row;
    cursor(column, row);
    switch (ch) {
    case '\a': break;
    case '\b':
        if (column > current.left - 1) --column;
        break;
    case '\n': ++row; break;
    case '\r': column = current.left - 1; break;
    default:
        screen_put_cell(column, row, uint16_t(current.attribute << 8 | uint8_t(ch)));
        if (++column > current.right - 1) {
            column = current.left - 1;
            ++row;
        }
    }
    // Both a line feed and a wrap can step below the window; only the window's rows scroll, and
    // the cursor stays on the last one.
    if (row > current.bottom - 1) {
        screen_scroll_up(current.left - 1, current.top - 1, current.right - 1, current.bottom - 1, 1,
                         current.attribute);
        row = current.bottom - 1;
    }
    screen_set_cursor(column, row);
    // Every byte is passed on here, control codes included; for the bell this is the only output
    // call.
    screen_console_byte(uint8_t(ch));
}

int dos_console(uint8_t function) {
    registers r;
    r.set_ah(function);
    int86(0x21, r);
    return r.al();
}

}  // namespace

void conio_reset() { current = text_window{}; }

// An invalid rectangle leaves the old window and cursor untouched.
void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > screen_columns || bottom > screen_rows || left > right || top > bottom) return;
    current.left = left;
    current.top = top;
    current.right = right;
    current.bottom = bottom;
    screen_set_cursor(left - 1, top - 1);
}

// Replaces the low four bits and bit 7, keeping the background: 17h with colour 14 becomes 1Eh.
void textcolor(int colour) { current.attribute = uint8_t((current.attribute & 0x70) | (colour & 0x8F)); }

void textbackground(int colour) { current.attribute = uint8_t((current.attribute & 0x8F) | ((colour & 0x07) << 4)); }

void clrscr() {
    // A line count of 0 blanks the whole area, as in the BIOS scroll call.
    screen_scroll_up(current.left - 1, current.top - 1, current.right - 1, current.bottom - 1, 0, current.attribute);
    screen_set_cursor(current.left - 1, current.top - 1);
}

void clreol() {
    int column, row;
    cursor(column, row);
    for (int c = column; c <= current.right - 1; ++c) screen_put_cell(c, row, blank_cell(current.attribute));
}

// Coordinates are relative to the window: with left 11 and top 5, (1, 1) is cell (10, 4).
// Positions outside the window are ignored.
void gotoxy(int x, int y) {
    if (x < 1 || y < 1 || x > current.right - current.left + 1 || y > current.bottom - current.top + 1) return;
    screen_set_cursor(current.left - 1 + x - 1, current.top - 1 + y - 1);
}

int wherex() {
    int column, row;
    cursor(column, row);
    return column - (current.left - 1) + 1;
}

int wherey() {
    int column, row;
    cursor(column, row);
    return row - (current.top - 1) + 1;
}

void putch(int ch) { put_one(ch & 0xFF); }

void cputs(const char* text) {
    if (!text) return;
    for (; *text; ++text) put_one(static_cast<unsigned char>(*text));
}

// The text is formatted completely before any output, so a failure returns -1 with nothing
// printed.
int vcprintf(const char* format, va_list args) {
    std::string text;
    if (!format_text(format, args, text)) return -1;
    for (char ch : text) put_one(static_cast<unsigned char>(ch));
    return int(text.size());
}

int cprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vcprintf(format, args);
    va_end(args);
    return length;
}

// DOS function 0Bh reports whether a key is waiting and does not consume it.
int kbhit() { return dos_console(0x0B) != 0; }

// DOS function 08h waits for a key and does not echo it.
int getch() { return dos_console(0x08); }

}  // namespace pc
