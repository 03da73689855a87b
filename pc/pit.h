#pragma once
// The 8254 timer, channel 0 (ports 0x40 and 0x43): mode 3 at 1193182 Hz
// divided by the programmed divisor (0 = 65536), raising IRQ 0 each period.
// A host that was late owes the ticks it missed and delivers them one per
// acknowledged interrupt, up to a bound, so no clock that counts ticks falls
// behind silently.
//
// Periods are exact on the platform clock (tick k of a count falls at
// k * divisor / 1193182 s after the count was written), computed lazily: one
// timer event is armed for the next tick. Modes 2 and 3 are what the system
// uses; every mode runs as a rate generator. Reads of port 0x40 give a count
// falling linearly over the period; channels 1 and 2 read 0xFF.
#include <cstdint>

namespace pc {

inline constexpr uint16_t pit_channel0 = 0x40;
inline constexpr uint16_t pit_command = 0x43;
inline constexpr uint32_t pit_input_hz = 1193182;
inline constexpr uint32_t pit_max_owed_ticks = 1000;  // beyond this the host was stopped, not late

// Control word bits (port 0x43).
inline constexpr uint8_t pit_select_channel0 = 0x00;  // bits 7-6
inline constexpr uint8_t pit_access_latch = 0x00;     // bits 5-4: latch the count for reading
inline constexpr uint8_t pit_access_low = 0x10;       // low byte only
inline constexpr uint8_t pit_access_high = 0x20;      // high byte only
inline constexpr uint8_t pit_access_low_high = 0x30;  // low byte, then high byte
inline constexpr uint8_t pit_mode3 = 0x06;            // bits 3-1: square wave

uint32_t pit_divisor();  // the programmed divisor, 65536 for 0
uint64_t pit_period_ns();
uint64_t pit_ticks();    // IRQ 0 requests raised since reset
uint32_t pit_owed_ticks();  // periods that passed while IRQ 0 was still pending
void pit_reset();        // divisor 65536, as the BIOS programs it

}  // namespace pc
