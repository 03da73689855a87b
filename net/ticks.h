#pragma once
// The stack's time base and low-level helpers.
//
// Stack time is the BIOS daily tick count (0040:006C, about 18.2 ticks a
// second) plus an offset that grows by one day's ticks at each midnight, so
// it keeps rising for the life of the program. Deadlines are 32-bit stack
// times; 0 means "no deadline running". Console output goes through the
// BIOS teletype, not DOS, so it is safe from any thread at any time.
#include <cstdint>

// Ticks added to the BIOS count to keep stack time rising across midnight.
extern int32_t tick_day_offset;
// Bits 16 to 23 of the BIOS count as deadline_passed() last saw them.
extern uint8_t tick_last_high;

// Stack time now plus `ticks`.
uint32_t deadline_after_ticks(uint16_t ticks);
// Stack time now plus `seconds` x 1165 / 64 ticks (18.2 a second).
uint32_t deadline_after_seconds(uint16_t seconds);
// 1 when `deadline` lies before the present stack time, else 0; notices
// midnight and advances tick_day_offset.
uint16_t deadline_passed(uint32_t deadline);

// Exchanges the two bytes (host order <-> network order).
uint16_t net_swap16(uint16_t value);
// Reverses the four bytes.
uint32_t net_swap32(uint32_t value);
// Copies `length` bytes as length / 2 words and a last odd byte; the ranges
// may overlap.
void net_copy_words(const void* source, void* destination, uint16_t length);

// One character through the BIOS teletype (INT 10h, AH = 0Eh, BL = 1).
void scr_putc(uint8_t ch);
// A zero-terminated string, character by character.
void scr_puts(const char* text);
// A byte as two upper-case hexadecimal digits, high digit first.
void scr_put_hex(uint8_t value);
// Each of `count` bytes as scr_put_hex() and a space.
void scr_hex_dump(const uint8_t* bytes, int16_t count);
