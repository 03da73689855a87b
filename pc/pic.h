#pragma once
// The two 8259 programmable interrupt controllers: master at 0x20/0x21
// (lines 0-7, vectors 08h-0Fh), slave at 0xA0/0xA1 (lines 8-15, vectors
// 70h-77h) cascaded on master line 2. Devices raise and lower their lines;
// the CPU asks for the most urgent unmasked request at an interrupt point.
//
// Modelled at register level: the ICW1-ICW4 initialisation sequence (vector
// base, single or cascade, auto-EOI), OCW1 masks, OCW2 non-specific and
// specific EOI, OCW3 selection of IRR or ISR for reads of the command port.
// Priority is fixed (line 0 most urgent, the slave's lines in the place of
// master line 2) in fully nested mode: while a slave line is in service the
// master sees line 2 as busy. Rotation, special mask and poll commands are
// accepted and ignored.
#include <cstdint>

namespace pc {

inline constexpr uint16_t pic_master_command = 0x20;
inline constexpr uint16_t pic_master_mask = 0x21;
inline constexpr uint16_t pic_slave_command = 0xA0;
inline constexpr uint16_t pic_slave_mask = 0xA1;
inline constexpr uint8_t pic_eoi = 0x20;  // non-specific end of interrupt

// Command-port bits.
inline constexpr uint8_t pic_icw1 = 0x10;          // ICW1: start initialisation
inline constexpr uint8_t pic_icw1_single = 0x02;   // ICW1: no cascade, no ICW3
inline constexpr uint8_t pic_icw1_icw4 = 0x01;     // ICW1: an ICW4 follows
inline constexpr uint8_t pic_icw4_auto_eoi = 0x02; // ICW4: end of interrupt at acknowledge
inline constexpr uint8_t pic_ocw3 = 0x08;          // OCW3 (with bit 4 clear)
inline constexpr uint8_t pic_ocw3_read_irr = 0x0A; // OCW3: command port reads IRR
inline constexpr uint8_t pic_ocw3_read_isr = 0x0B; // OCW3: command port reads ISR
inline constexpr uint8_t pic_specific_eoi = 0x60;  // OCW2: end of interrupt for line (low 3 bits)

// Edge-triggered request: sets the line's request bit. Line 2 is the
// cascade input; raising it raises line 9, as on the AT, where the bus's
// IRQ 2 pin is wired to the slave.
void raise_irq(int line);
// Drops a request that has not been acknowledged yet.
void lower_irq(int line);

// True when an unmasked request outranks everything in service.
bool pic_pending();
// INTA: moves the most urgent request into service and returns its vector,
// or -1 when none.
int pic_acknowledge();

// Called after the line's request has been acknowledged (moved into
// service), so a device with more to report can raise it again at once.
using irq_acknowledge_hook = void (*)(void* context);
void on_irq_acknowledge(int line, irq_acknowledge_hook hook, void* context);

// State for tests and devices. The master's request bits include line 2
// while the slave asks for service.
uint8_t pic_request_bits(bool slave);
uint8_t pic_in_service_bits(bool slave);
uint8_t pic_mask_bits(bool slave);

// Back to power-on state: BIOS programming (vector bases 08h and 70h), all
// lines masked except 0, 1 and 2 as the BIOS leaves them, no acknowledge
// hooks (devices reset after the PIC register theirs again).
void pic_reset();

}  // namespace pc
