// The BIOS: data area, timer tick (INT 08h), video (INT 10h) and keyboard
// (INT 16h) services.
#include "pc/bios/bios.h"

#include <time.h>

#include <cstring>
#include <ctime>

#include "pc/cpu.h"
#include "pc/bios/keyboard.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/bios/screen.h"

namespace pc {
namespace {

// Answers the timer, video and keyboard interrupts with native handlers, and keeps their shared
// state in the data area at 0x400, where programs can read it directly. bios_reset() wipes that
// area, refills the COM table and the tick count, and points the vectors at the handlers. From
// then on a timer tick advances the count, calls the user vector and redraws the screen, while
// video and keyboard requests carry register values to the screen and keyboard functions. The wipe
// also covers fields those functions keep there, such as the cursor and the key buffer offsets, so
// their own resets have to follow it.
constexpr uint32_t bda_start = 0x400;
constexpr uint32_t bda_size = 0x100;

// Which COM ports have a backend, as the serial ports last said.
bool com_present[4] = {};

// The vectors refer to these entries, so they need static storage that outlives bios_reset().
native_entry timer_entry, video_entry, keyboard_entry, user_tick_entry;

uint32_t load32(uint32_t linear) {
    uint32_t value;
    std::memcpy(&value, real_memory(linear), 4);
    return value;
}

void store32(uint32_t linear, uint32_t value) { std::memcpy(real_memory(linear), &value, 4); }

// Runs at reset and whenever a port's presence changes, because the wipe in bios_reset() clears
// the table but not com_present. With only COM2 present the four words are 0, 0x2F8, 0, 0.
void write_com_table() {
    for (int i = 0; i < 4; ++i) {
        uint16_t base = com_present[i] ? bios_com_bases[i] : 0;
        std::memcpy(real_memory(bios_com_table + 2 * i), &base, 2);
    }
}

// The tick count for the host's local time of day: ticks run at
// 1193182 / 65536 Hz, 0x1800B0 of them in a day.
uint32_t ticks_from_local_time() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::time_t seconds = now.tv_sec;
    std::tm local{};
    // localtime_r() is not required to read the TZ setting itself.
    tzset();
    localtime_r(&seconds, &local);
    // In microseconds, the product stays well inside 64 bits.
    uint64_t microseconds_of_day =
        (uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec % 60)) * 1000000ull +
        uint64_t(now.tv_nsec / 1000);
    // Multiplying before dividing keeps the fraction: noon is 43200000000 microseconds, which
    // gives 786520, half of the 1573040 ticks in a day.
    uint64_t ticks = microseconds_of_day * bios_ticks_per_day / (86400ull * 1000000ull);
    return ticks < bios_ticks_per_day ? uint32_t(ticks) : bios_ticks_per_day - 1;
}

// INT 08h: the daily count, midnight, the user hook (INT 1Ch), then the
// end of interrupt. The screen is brought up to date here as well, so the
// terminal follows the program ~18 times a second without any cost per
// character.
void timer_tick(registers&) {
    uint32_t ticks = load32(bios_tick_count) + 1;
    // The stored count runs from 0 to 0x1800AF; the tick that would make it 0x1800B0 stores 0
    // instead.
    if (ticks >= bios_ticks_per_day) {
        ticks = 0;
        *real_memory(bios_midnight_flag) = 1;
    }
    store32(bios_tick_count, ticks);
    // The new count is already stored, so a program's hook reads the current tick.
    call_interrupt(get_vector(0x1C));
    screen_refresh();
    outportb(pic_master_command, pic_eoi);
}

// Gives timer_tick() something to call until a program puts its own hook on vector 1Ch.
void user_tick(registers&) {}

// Writes CX copies of AL from the cursor on and leaves the cursor where it is. Cells are counted
// linearly, so a run continues on the next row and ends at the last cell of the screen: CX = 5
// from the second-last column of the bottom row writes 2 cells.
void write_cells(registers& r, bool with_attribute) {
    int column = screen_cursor_column(), row = screen_cursor_row();
    for (unsigned i = 0; i < r.cx; ++i) {
        int at = row * screen_columns + column + int(i);
        if (at >= screen_columns * screen_rows) break;
        uint16_t old = screen_cells()[at];
        uint8_t attribute = with_attribute ? r.bl() : uint8_t(old >> 8);
        screen_cells()[at] = uint16_t(attribute << 8 | r.al());
    }
}

void video(registers& r) {
    switch (r.ah()) {
    case 0x00: screen_set_mode(r.al() & 0x7F); break;
    // CL, the end line, goes to the lower address and CH, the start line, above it; AH = 03h
    // returns the same two bytes.
    case 0x01:
        *real_memory(0x460) = r.cl();
        *real_memory(0x461) = r.ch();
        break;
    case 0x02: screen_set_cursor(r.dl(), r.dh()); break;
    case 0x03:
        r.set_dl(uint8_t(screen_cursor_column()));
        r.set_dh(uint8_t(screen_cursor_row()));
        r.set_cl(*real_memory(0x460));
        r.set_ch(*real_memory(0x461));
        break;
    case 0x06: screen_scroll_up(r.cl(), r.ch(), r.dl(), r.dh(), r.al(), r.bh()); break;
    case 0x07: screen_scroll_down(r.cl(), r.ch(), r.dl(), r.dh(), r.al(), r.bh()); break;
    case 0x08: r.ax = screen_cell(screen_cursor_column(), screen_cursor_row()); break;
    case 0x09: write_cells(r, true); break;
    case 0x0A: write_cells(r, false); break;
    case 0x0E: bios_teletype(r.al(), r.bl()); break;
    case 0x0F:
        r.set_al(screen_mode());
        r.set_ah(screen_columns);
        r.set_bh(0);
        break;
    default: break;
    }
}

void keyboard_service(registers& r) {
    uint16_t key = 0;
    switch (r.ah()) {
    case 0x00:
    case 0x10:
        // The BIOS waits with interrupts on, so that the keyboard interrupt
        // can bring the key.
        while (!keyboard_buffer_take(key)) {
            // Refreshing before the halt shows the user what the program drew before it asked for
            // a key. An interrupt that brings no key, such as the timer's, just sends the loop
            // round again.
            screen_refresh();
            enable();
            halt();
        }
        r.ax = key;
        break;
    case 0x01:
    case 0x11:
        // A clear zero flag tells the caller that AX holds a key, which stays in the buffer. When
        // there is none the flag is set and AX is left alone.
        if (keyboard_buffer_peek(key)) {
            r.ax = key;
            r.flags &= uint16_t(~flag_zero);
        } else {
            r.flags |= flag_zero;
        }
        break;
    case 0x02: r.set_al(keyboard_shift_flags()); break;
    case 0x05: r.set_al(keyboard_buffer_put(r.cx) ? 0 : 1); break;
    default: break;
    }
}

}  // namespace

void bios_reset() {
    // Has to precede the two writes below, since the COM table and the tick count both lie inside
    // the wiped 256 bytes.
    std::memset(real_memory(bda_start), 0, bda_size);
    write_com_table();
    store32(bios_tick_count, ticks_from_local_time());
    make_native_entry(timer_entry, timer_tick);
    make_native_entry(video_entry, video);
    make_native_entry(keyboard_entry, keyboard_service);
    make_native_entry(user_tick_entry, user_tick);
    set_vector(0x08, &timer_entry);
    set_vector(0x10, &video_entry);
    set_vector(0x16, &keyboard_entry);
    set_vector(0x1C, &user_tick_entry);
}

void bios_set_com_present(int number, bool present) {
    if (number < 1 || number > 4) return;
    com_present[number - 1] = present;
    write_com_table();
}

// Reads the table in memory rather than com_present, so it reports what a program may have written
// there.
uint16_t bios_com_base(int number) {
    if (number < 1 || number > 4) return 0;
    uint16_t base;
    std::memcpy(&base, real_memory(bios_com_table + 2 * (number - 1)), 2);
    return base;
}

uint32_t bios_get_tick_count() { return load32(bios_tick_count); }
void bios_set_tick_count(uint32_t ticks) { store32(bios_tick_count, ticks); }
uint8_t bios_get_midnight_flag() { return *real_memory(bios_midnight_flag); }
void bios_set_midnight_flag(uint8_t value) { *real_memory(bios_midnight_flag) = value; }

void bios_teletype(uint8_t ch, uint8_t) {
    int column = screen_cursor_column(), row = screen_cursor_row();
    switch (ch) {
    case '\a': break;
    case '\b':
        if (column > 0) --column;
        break;
    case '\n': ++row; break;
    case '\r': column = 0; break;
    // The cell's high byte is kept, so text takes on the colours already there: 'A' over 0x1F20
    // gives 0x1F41.
    default: {
        uint16_t old = screen_cell(column, row);
        screen_put_cell(column, row, uint16_t((old & 0xFF00) | ch));
        if (++column == screen_columns) {
            column = 0;
            ++row;
        }
    }
    }
    // Reached by a line feed on the bottom row or by filling its last column; the text moves up
    // one line and the cursor stays on the bottom row.
    if (row == screen_rows) {
        screen_scroll_up(0, 0, screen_columns - 1, screen_rows - 1, 1, default_attribute);
        row = screen_rows - 1;
    }
    screen_set_cursor(column, row);
    screen_console_byte(ch);
}

// Goes through the interrupt instead of calling keyboard_service(), so a program's own handler on
// vector 16h gets the request too.
int bioskey(int command) {
    registers r;
    r.set_ah(uint8_t(command));
    int86(0x16, r);
    switch (command) {
    case 0: return r.ax;
    case 1: return (r.flags & flag_zero) ? 0 : (r.ax ? r.ax : -1);  // Ctrl-Break's key is 0
    case 2: return r.al();
    default: return 0;
    }
}

}  // namespace pc
