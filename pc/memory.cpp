/*
 * Backs real-mode addresses with one static byte array: segment:offset becomes segment * 16 +
 * offset, so B800:0000 is byte 0xB8000, and a linear address past the end stops the machine.
 */
#include "pc/memory.h"

#include <cstring>

#include "pc/fault.h"

namespace pc {

namespace {
alignas(64) uint8_t memory[real_memory_size];
}

uint8_t* real_memory(uint32_t linear) {
    if (linear >= real_memory_size)
        machine_fault("real-mode address %05Xh is beyond the machine's memory", linear);
    return memory + linear;
}

void* MK_FP(uint16_t segment, uint16_t offset) { return real_memory(uint32_t(segment) * 16 + offset); }

void memory_reset() { std::memset(memory, 0, sizeof memory); }

}  // namespace pc
