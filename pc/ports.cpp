/*
 * Routes byte-wide port I/O to device handlers through two tables: a port picks a one-byte index,
 * and the index picks a device pointer with its reader and writer. Claiming and releasing rewrite
 * only the index map, so decoder entries stay until ports_reset. Entry 0 has null handlers and
 * must exist before any access, since unclaimed ports resolve to it.
 */
#include "pc/ports.h"

#include <cstring>
#include <vector>

#include "pc/cpu.h"
#include "pc/fault.h"

namespace pc {

namespace {

struct decoder {
    void* device;
    port_reader reader;
    port_writer writer;
};

// Each port names its decoder by a small index (0 = nobody), so the map of
// the whole 64 KiB space stays small and one lookup finds the handlers.
uint8_t decoder_of_port[0x10000];
std::vector<decoder> decoders(1);

// Reuses an identical entry, so claiming again after a release takes no new slot. Index 255 is the
// last that fits the map's byte.
uint8_t find_or_add(const decoder& wanted) {
    for (size_t i = 1; i < decoders.size(); ++i)
        if (decoders[i].device == wanted.device && decoders[i].reader == wanted.reader &&
            decoders[i].writer == wanted.writer)
            return uint8_t(i);
    if (decoders.size() == 256)
        machine_fault("more than 255 port decoders claimed");
    decoders.push_back(wanted);
    return uint8_t(decoders.size() - 1);
}

}  // namespace

void claim_ports(uint16_t first, uint16_t count, void* device, port_reader reader, port_writer writer) {
    // The sum is 32-bit so it cannot wrap: FFF0h with count 10h gives 10000h and passes.
    if (uint32_t(first) + count > 0x10000)
        machine_fault("claim_ports(%04Xh, %u) runs past the end of the port space", first, count);
    const uint8_t index = find_or_add({device, reader, writer});
    std::memset(decoder_of_port + first, index, count);
}

void release_ports(uint16_t first, uint16_t count) {
    if (uint32_t(first) + count > 0x10000)
        machine_fault("release_ports(%04Xh, %u) runs past the end of the port space", first, count);
    std::memset(decoder_of_port + first, 0, count);
}

uint8_t inportb(uint16_t port) {
    interrupt_point();
    const decoder& owner = decoders[decoder_of_port[port]];
    return owner.reader != nullptr ? owner.reader(owner.device, port) : 0xFF;
}

void outportb(uint16_t port, uint8_t value) {
    const decoder& owner = decoders[decoder_of_port[port]];
    if (owner.writer != nullptr)
        owner.writer(owner.device, port, value);
    interrupt_point();
}

void ports_reset() {
    std::memset(decoder_of_port, 0, sizeof decoder_of_port);
    decoders.assign(1, decoder{nullptr, nullptr, nullptr});
}

}  // namespace pc
