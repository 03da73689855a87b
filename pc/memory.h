#pragma once
// The first megabyte of the emulated PC's address space as host memory, for
// the few places where the system's code addresses fixed real-mode memory:
// the BIOS data area (COM base table at 0000:0400, tick count at 0040:006C),
// and the text planes at B000:0000 and B800:0000.
#include <cstdint>

namespace pc {

inline constexpr uint32_t real_memory_size = 0x110000;  // 1 MiB plus the high memory area

// Host pointer for a real-mode segment:offset address.
void* MK_FP(uint16_t segment, uint16_t offset);

// Host pointer for a linear real-mode address (segment * 16 + offset). An
// address beyond the memory stops the machine.
uint8_t* real_memory(uint32_t linear = 0);

// Zeroes all of it, as at power-on.
void memory_reset();

}  // namespace pc
