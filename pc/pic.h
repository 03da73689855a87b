#pragma once
// The two 8259 programmable interrupt controllers: master at 0x20/0x21
// (lines 0-7, vectors 08h-0Fh), slave at 0xA0/0xA1 (lines 8-15, vectors
// 70h-77h) cascaded on master line 2. Devices raise and lower their lines;
// the CPU asks for the most urgent unmasked request at an interrupt point.
#include <cstdint>

namespace pc {

inline constexpr uint16_t pic_master_command = 0x20;
inline constexpr uint16_t pic_master_mask = 0x21;
inline constexpr uint16_t pic_slave_command = 0xA0;
inline constexpr uint16_t pic_slave_mask = 0xA1;
inline constexpr uint8_t pic_eoi = 0x20;  // non-specific end of interrupt

// Edge-triggered request: sets the line's request bit.
void raise_irq(int line);
// Drops a request that has not been acknowledged yet.
void lower_irq(int line);

// True when an unmasked request outranks everything in service.
bool pic_pending();
// INTA: moves the most urgent request into service and returns its vector,
// or -1 when none.
int pic_acknowledge();

// State for tests and devices.
uint8_t pic_request_bits(bool slave);
uint8_t pic_in_service_bits(bool slave);
uint8_t pic_mask_bits(bool slave);

// Back to power-on state: BIOS programming (vector bases 08h and 70h), all
// lines masked except 0, 1 and 2 as the BIOS leaves them.
void pic_reset();

}  // namespace pc
