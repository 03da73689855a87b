// The master and slave 8259s.
#include "pc/pic.h"

#include "pc/cpu.h"
#include "pc/fault.h"
#include "pc/ports.h"

namespace pc {

namespace {

constexpr int no_line = 8;     // what highest() gives for no bit set
constexpr int cascade_line = 2;
constexpr int redirected_line = 9;  // where a request on line 2 goes

struct chip {
    uint8_t requests = 0;    // IRR
    uint8_t in_service = 0;  // ISR
    uint8_t masks = 0xFF;    // IMR: a set bit disables the line
    uint8_t vector_base = 0;
    bool read_in_service = false;  // OCW3: the command port reads ISR, else IRR
    bool auto_eoi = false;
    bool single = false;
    bool wants_icw4 = false;
    int next_icw = 0;  // 2, 3 or 4 during initialisation, 0 when working
};

chip master;
chip slave;

struct acknowledge_hook {
    irq_acknowledge_hook hook = nullptr;
    void* context = nullptr;
};
acknowledge_hook hooks[16];

// Fixed priority: the lowest line number is the most urgent.
int highest(uint8_t bits) {
    if (bits == 0)
        return no_line;
    return __builtin_ctz(bits);
}

// The chip's most urgent unmasked request that outranks everything in
// service, or no_line.
int urgent_request(const chip& pic, uint8_t requests) {
    const int request = highest(uint8_t(requests & ~pic.masks));
    return request < highest(pic.in_service) ? request : no_line;
}

bool slave_asks() { return urgent_request(slave, slave.requests) != no_line; }

// The master's IR2 input follows the slave's INT output.
uint8_t master_requests() { return uint8_t(master.requests | (slave_asks() ? 1u << cascade_line : 0u)); }

// The one place that tells the CPU: after any change that may have made a
// request deliverable.
void update_irq() {
    if (urgent_request(master, master_requests()) != no_line)
        request_service();
}

void end_of_interrupt(chip& pic, int line) {
    if (line != no_line)
        pic.in_service = uint8_t(pic.in_service & ~(1u << line));
}

void write_command(chip& pic, uint8_t value) {
    if (value & pic_icw1) {
        // ICW1 restarts the chip: requests, service and masks are cleared,
        // reads select IRR, and the vector base must follow.
        pic.requests = pic.in_service = pic.masks = 0;
        pic.read_in_service = false;
        pic.auto_eoi = false;
        pic.single = value & pic_icw1_single;
        pic.wants_icw4 = value & pic_icw1_icw4;
        pic.next_icw = 2;
        return;
    }
    if (value & pic_ocw3) {
        if (value & 0x02)
            pic.read_in_service = value & 0x01;
        return;
    }
    // OCW2: bits 7-5 are rotate, specific, EOI. Rotation is not modelled;
    // its end of interrupt still is.
    const int command = value >> 5;
    if (command == 1 || command == 5)
        end_of_interrupt(pic, highest(pic.in_service));
    else if (command == 3 || command == 7)
        end_of_interrupt(pic, value & 7);
}

void write_data(chip& pic, uint8_t value) {
    switch (pic.next_icw) {
    case 2:
        pic.vector_base = uint8_t(value & 0xF8);
        pic.next_icw = !pic.single ? 3 : pic.wants_icw4 ? 4 : 0;
        return;
    case 3:
        // The wiring is fixed: slave on master line 2.
        pic.next_icw = pic.wants_icw4 ? 4 : 0;
        return;
    case 4:
        pic.auto_eoi = value & pic_icw4_auto_eoi;
        pic.next_icw = 0;
        return;
    default:
        pic.masks = value;
    }
}

chip& chip_at(uint16_t port) { return port >= pic_slave_command ? slave : master; }

uint8_t read_port(void*, uint16_t port) {
    chip& pic = chip_at(port);
    if (port & 1)
        return pic.masks;
    if (pic.read_in_service)
        return pic.in_service;
    return &pic == &master ? master_requests() : pic.requests;
}

void write_port(void*, uint16_t port, uint8_t value) {
    chip& pic = chip_at(port);
    if (port & 1)
        write_data(pic, value);
    else
        write_command(pic, value);
    update_irq();
}

int checked_line(int line, const char* operation) {
    if (line < 0 || line > 15)
        machine_fault("%s(%d): there are lines 0 to 15", operation, line);
    return line == cascade_line ? redirected_line : line;
}

// Moves `line` of the chip from request into service.
void take(chip& pic, int line) {
    pic.requests = uint8_t(pic.requests & ~(1u << line));
    if (!pic.auto_eoi)
        pic.in_service = uint8_t(pic.in_service | (1u << line));
}

}  // namespace

void raise_irq(int line) {
    line = checked_line(line, "raise_irq");
    if (line < 8)
        master.requests = uint8_t(master.requests | (1u << line));
    else
        slave.requests = uint8_t(slave.requests | (1u << (line - 8)));
    update_irq();
}

void lower_irq(int line) {
    line = checked_line(line, "lower_irq");
    if (line < 8)
        master.requests = uint8_t(master.requests & ~(1u << line));
    else
        slave.requests = uint8_t(slave.requests & ~(1u << (line - 8)));
}

bool pic_pending() { return urgent_request(master, master_requests()) != no_line; }

int pic_acknowledge() {
    const int line = urgent_request(master, master_requests());
    if (line == no_line)
        return -1;
    int vector;
    int acknowledged;
    if (line == cascade_line) {
        const int slave_line = urgent_request(slave, slave.requests);
        take(slave, slave_line);
        if (!master.auto_eoi)
            master.in_service = uint8_t(master.in_service | (1u << cascade_line));
        vector = slave.vector_base + slave_line;
        acknowledged = 8 + slave_line;
    } else {
        take(master, line);
        vector = master.vector_base + line;
        acknowledged = line;
    }
    const acknowledge_hook& hook = hooks[acknowledged];
    if (hook.hook != nullptr)
        hook.hook(hook.context);
    return vector;
}

void on_irq_acknowledge(int line, irq_acknowledge_hook hook, void* context) {
    line = checked_line(line, "on_irq_acknowledge");
    hooks[line] = {hook, context};
}

uint8_t pic_request_bits(bool is_slave) { return is_slave ? slave.requests : master_requests(); }

uint8_t pic_in_service_bits(bool is_slave) { return is_slave ? slave.in_service : master.in_service; }

uint8_t pic_mask_bits(bool is_slave) { return is_slave ? slave.masks : master.masks; }

void pic_reset() {
    master = chip{};
    slave = chip{};
    master.vector_base = 0x08;
    slave.vector_base = 0x70;
    master.masks = 0xF8;
    slave.masks = 0xFF;
    for (acknowledge_hook& hook : hooks)
        hook = {};
    claim_ports(pic_master_command, 2, nullptr, read_port, write_port);
    claim_ports(pic_slave_command, 2, nullptr, read_port, write_port);
}

}  // namespace pc
