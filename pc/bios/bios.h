#pragma once
// The PC BIOS: its data area, the timer interrupt (INT 08h), video services
// (INT 10h: AH = 00h set mode, 01h cursor shape, 02h/03h cursor position,
// 06h/07h scroll, 08h read cell, 09h/0Ah write cell, 0Eh teletype, 0Fh get
// mode) and keyboard services (INT 16h: AH = 00h/10h read, 01h/11h status,
// 02h shift flags, 05h store a key).
#include <cstdint>

namespace pc {

// BIOS data area, as linear addresses in real memory.
inline constexpr uint32_t bios_com_table = 0x0400;      // four 16-bit COM base ports, 0 = absent
inline constexpr uint32_t bios_tick_count = 0x046C;     // 32-bit ticks since midnight
inline constexpr uint32_t bios_midnight_flag = 0x0470;  // set when the count wraps
inline constexpr uint32_t bios_ticks_per_day = 0x1800B0;

// The standard base ports of COM1-COM4.
inline constexpr uint16_t bios_com_bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Installs the BIOS handlers on vectors 08h, 10h, 16h and 1Ch (an empty
// user tick hook), fills the COM table from the ports that have a backend,
// and sets the tick count from the host's local time of day.
void bios_reset();

// The serial ports say whether COM`number` (1-4) has a backend; the table
// at 0000:0400 then holds its standard base port, or 0. Kept across
// bios_reset(), so the order in which the two are reset does not matter.
void bios_set_com_present(int number, bool present);
uint16_t bios_com_base(int number);  // 0 for an absent port or a bad number

uint32_t bios_get_tick_count();
void bios_set_tick_count(uint32_t ticks);  // tests: e.g. just before midnight
uint8_t bios_get_midnight_flag();
void bios_set_midnight_flag(uint8_t value);

// INT 10h AH=0Eh: one character to the text screen at the cursor (CR, LF,
// BS and BEL act as such; the screen scrolls at the bottom). The colour
// is the foreground of graphics modes; text keeps each cell's attribute.
void bios_teletype(uint8_t ch, uint8_t colour = 1);

// INT 16h as Turbo C's bioskey(): 0 reads a key (waits), 1 peeks (0 = none,
// else the key without taking it), 2 returns the shift flags.
int bioskey(int command);

}  // namespace pc
