// Stack time from the BIOS tick count, deadlines, byte order and the BIOS
// console output of the stack.
#include "net/ticks.h"

#include <cstring>

#include "pc/cpu.h"
#include "pc/memory.h"

int32_t tick_day_offset = 0;
uint8_t tick_last_high = 0;

namespace {

// One whole day of BIOS ticks: the count the BIOS wraps to 0 at midnight.
constexpr uint32_t ticks_per_day = 0x1800B0;

// The BIOS updates the count from its timer interrupt, so it is read with
// interrupts off to get all four bytes of one value.
uint32_t bios_count() {
    const uint16_t flags = pc::get_flags();
    pc::disable();
    uint32_t count;
    std::memcpy(&count, pc::MK_FP(0x0040, 0x006C), sizeof count);
    pc::set_flags(flags);
    return count;
}

}  // namespace

uint32_t deadline_after_ticks(uint16_t ticks) { return bios_count() + uint32_t(tick_day_offset) + ticks; }

uint32_t deadline_after_seconds(uint16_t seconds) {
    const uint32_t ticks = (uint32_t(seconds) * 1165u) >> 6;
    return bios_count() + uint32_t(tick_day_offset) + ticks;
}

uint16_t deadline_passed(uint32_t deadline) {
    const uint32_t count = bios_count();
    const auto high = uint8_t(count >> 16);
    if (high != tick_last_high) {
        if (high < tick_last_high) tick_day_offset += int32_t(ticks_per_day);
        tick_last_high = high;
    }
    return deadline < count + uint32_t(tick_day_offset) ? 1 : 0;
}

uint16_t net_swap16(uint16_t value) { return uint16_t((value >> 8) | (value << 8)); }

uint32_t net_swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

void net_copy_words(const void* source, void* destination, uint16_t length) {
    // A word copy with the odd byte last moves exactly the bytes a byte copy
    // moves; memmove also keeps overlapping moves (reassembly shifts data
    // within one buffer) intact.
    std::memmove(destination, source, length);
}

void scr_putc(uint8_t ch) {
    pc::registers regs;
    regs.set_ah(0x0E);
    regs.set_al(ch);
    regs.set_bl(1);
    pc::int86(0x10, regs);
}

void scr_puts(const char* text) {
    while (*text) scr_putc(uint8_t(*text++));
}

void scr_put_hex(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    scr_putc(uint8_t(digits[value >> 4]));
    scr_putc(uint8_t(digits[value & 0x0F]));
}

void scr_hex_dump(const uint8_t* bytes, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        scr_put_hex(bytes[i]);
        scr_putc(' ');
    }
}
