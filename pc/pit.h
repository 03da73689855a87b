#pragma once
// The 8254 timer, channel 0 (ports 0x40 and 0x43): mode 3 at 1193182 Hz
// divided by the programmed divisor (0 = 65536), raising IRQ 0 each period.
// A host that was late owes the ticks it missed and delivers them one per
// acknowledged interrupt, up to a bound, so no clock that counts ticks falls
// behind silently.
#include <cstdint>

namespace pc {

inline constexpr uint16_t pit_channel0 = 0x40;
inline constexpr uint16_t pit_command = 0x43;
inline constexpr uint32_t pit_input_hz = 1193182;
inline constexpr uint32_t pit_max_owed_ticks = 1000;  // beyond this the host was stopped, not late

uint32_t pit_divisor();  // the programmed divisor, 65536 for 0
uint64_t pit_period_ns();
uint64_t pit_ticks();    // IRQ 0 requests raised since reset
void pit_reset();        // divisor 65536, as the BIOS programs it

}  // namespace pc
