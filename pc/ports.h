#pragma once
// I/O port space. Devices register read and write handlers for the ports
// they decode; the system's code reaches them with inportb/outportb, each of
// which is an interrupt point. A port nobody decodes reads 0xFF and ignores
// writes, as an empty ISA bus does.
#include <cstdint>

namespace pc {

using port_reader = uint8_t (*)(void* device, uint16_t port);
using port_writer = void (*)(void* device, uint16_t port, uint8_t value);

// Claims ports first .. first+count-1 for a device. A later claim of the
// same port replaces the earlier one (devices are rebuilt between tests).
void claim_ports(uint16_t first, uint16_t count, void* device, port_reader reader, port_writer writer);
void release_ports(uint16_t first, uint16_t count);

// The interrupt point comes before a read (the value is the latest) and
// after a write (an unmask or an end of interrupt takes effect at once).
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Releases every port, as before the devices are built.
void ports_reset();

}  // namespace pc
