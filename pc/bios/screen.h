#pragma once
// The text screen: the 80x25 colour plane at B800:0000 and the monochrome
// plane at B000:0000, kept in real memory so the system's code can write
// cells directly, and the hardware cursor (kept in the BIOS data area).
//
// The screen is shown on the host in one of two ways. On a terminal the
// plane of the current video mode is drawn with ANSI sequences; changed
// cells are redrawn lazily (on the BIOS timer tick, before a key wait and at
// exit), never per character. Otherwise the characters written through the
// BIOS teletype and the console functions are passed on as a plain byte
// stream, so a log of an unattended run stays readable.
#include <cstdint>
#include <cstdio>

namespace pc {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr uint16_t colour_text_segment = 0xB800;
inline constexpr uint16_t mono_text_segment = 0xB000;
inline constexpr uint8_t video_mode_colour_text = 3;  // 80x25 16-colour text
inline constexpr uint8_t video_mode_mono_text = 7;    // 80x25 monochrome text
inline constexpr uint8_t default_attribute = 0x07;    // light grey on black

// A cell is the character in the low byte and the attribute in the high
// byte, as the adapters store them.
inline constexpr uint16_t blank_cell(uint8_t attribute = default_attribute) {
    return uint16_t(attribute << 8 | ' ');
}

// Back to power-on state: colour text mode, both planes blank, cursor at
// the top left. The host output mode is kept.
void screen_reset();

// The current video mode (BIOS data area 0040:0049); setting a text mode
// clears its plane and homes the cursor, as INT 10h AH=00h does.
uint8_t screen_mode();
void screen_set_mode(uint8_t mode);

// The cells of the plane the current mode shows, row by row.
uint16_t* screen_cells();
uint16_t screen_cell(int column, int row);  // 0-based; out of range reads a blank
void screen_put_cell(int column, int row, uint16_t cell);  // out of range is ignored

// The hardware cursor, 0-based; set clamps to the screen.
int screen_cursor_column();
int screen_cursor_row();
void screen_set_cursor(int column, int row);

// Moves the rectangle (0-based, inclusive) up or down by `lines`, filling
// the freed lines with blanks of `attribute`; lines = 0 or more than the
// height clears the rectangle, as INT 10h AH=06h/07h do.
void screen_scroll_up(int left, int top, int right, int bottom, int lines, uint8_t attribute);
void screen_scroll_down(int left, int top, int right, int bottom, int lines, uint8_t attribute);

// How the screen reaches the host.
enum class screen_output {
    none,    // kept in memory only (tests)
    stream,  // console characters as a byte stream
    ansi,    // the plane drawn on a terminal
};
// Chooses the host output; `stream` writes to `file` (standard output when
// null). ANSI mode takes the terminal over and draws the whole screen.
void screen_set_output(screen_output output, std::FILE* file = nullptr);
screen_output screen_get_output();
// Picks ANSI when standard output is a terminal, the byte stream otherwise.
void screen_attach_host();

// One character that the teletype or the console wrote, for the byte
// stream (ignored in the other modes).
void screen_console_byte(uint8_t ch);

// Brings the host up to date: redraws changed cells (ANSI) or flushes the
// stream. Called from the timer tick, before key waits and at exit.
void screen_refresh();

// Final refresh before the process ends: the terminal is left with normal
// colours, a visible cursor, and the cursor below the drawn screen.
void screen_shutdown();

// The UTF-8 text of a code page 437 character, for showing the screen.
const char* cp437_to_utf8(uint8_t ch);

}  // namespace pc
