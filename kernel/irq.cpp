// Interrupt lines at the two 8259 controllers.
#include "kernel/rtos.h"
#include "pc/dos/dos.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

constexpr uint8_t master_vector_base = 0x08;  // lines 0-7
constexpr uint8_t slave_vector_base = 0x70;   // lines 8-15

// Where a line lives: its vector, its controller's mask port and its bit.
struct line_place {
    uint8_t vector;
    uint16_t mask_port;
    uint8_t bit;
};

// False for a line this build does not serve.
bool place_of(int16_t line, line_place* place) {
    if (line >= 0 && line <= 7) {
        *place = {uint8_t(master_vector_base + line), pc::pic_master_mask, uint8_t(1u << line)};
        return true;
    }
    if (variant::irq_lines_above_7 && line >= 8 && line <= 15) {
        *place = {uint8_t(slave_vector_base + line - 8), pc::pic_slave_mask, uint8_t(1u << (line - 8))};
        return true;
    }
    return false;
}

}  // namespace

pc::far_address rt_enableirq(int16_t line, pc::far_address handler) {
    line_place place;
    if (!place_of(line, &place)) return nullptr;
    const pc::far_address previous = pc::getvect(place.vector);
    pc::setvect(place.vector, handler);
    pc::outportb(place.mask_port, uint8_t(pc::inportb(place.mask_port) & ~place.bit));
    return previous;
}

void rt_disableirq(int16_t line, pc::far_address handler) {
    line_place place;
    if (!place_of(line, &place)) return;
    pc::outportb(place.mask_port, uint8_t(pc::inportb(place.mask_port) | place.bit));
    pc::setvect(place.vector, handler);
}

#if KERNEL_HAS_EOI
void rt_eoi(int16_t line) {
    if (line >= 8) pc::outportb(pc::pic_slave_command, pc::pic_eoi);
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}
#endif
