#pragma once
// The PC BIOS: its data area, the timer interrupt (INT 08h), video teletype
// (INT 10h, AH = 0Eh) and keyboard services (INT 16h).
#include <cstdint>

namespace pc {

// BIOS data area, as linear addresses in real memory.
inline constexpr uint32_t bios_com_table = 0x0400;      // four 16-bit COM base ports, 0 = absent
inline constexpr uint32_t bios_tick_count = 0x046C;     // 32-bit ticks since midnight
inline constexpr uint32_t bios_midnight_flag = 0x0470;  // set when the count wraps
inline constexpr uint32_t bios_ticks_per_day = 0x1800B0;

// Installs the BIOS handlers on vectors 08h, 10h and 16h, fills the COM
// table from the ports that have a backend, and sets the tick count from the
// host's local time of day.
void bios_reset();

uint32_t bios_get_tick_count();
void bios_set_tick_count(uint32_t ticks);  // tests: e.g. just before midnight

// INT 10h AH=0Eh: one character to the text screen at the cursor.
void bios_teletype(uint8_t ch, uint8_t colour = 1);

// INT 16h as Turbo C's bioskey(): 0 reads a key (waits), 1 peeks (0 = none,
// else the key without taking it), 2 returns the shift flags.
int bioskey(int command);

}  // namespace pc
