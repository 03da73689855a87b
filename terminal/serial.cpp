// The serial port driver on the 8250: the port table, the shared interrupt
// handler and the thread-side operations.
#include "terminal/serial.h"

#include "kernel/rtos.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/rtl/rtl.h"
#include "pc/uart/uart.h"

namespace {

sio_port table[sio_ports + 1];  // index 0 unused
bool table_initialised = false;
pc::native_entry handler_entry;  // the one handler on every hooked line

constexpr uint8_t exit_priority = 255;  // runs before the timer is put back (100)
constexpr uint16_t highest_port = 3;

// Line control: what sio_setup builds from its arguments.
constexpr uint8_t lcr_two_stop_bits = pc::uart_lcr_stop_bits;
constexpr uint8_t lcr_parity = pc::uart_lcr_parity;
constexpr uint8_t lcr_even = pc::uart_lcr_even;
constexpr uint8_t mcr_running = pc::uart_mcr_dtr | pc::uart_mcr_rts | pc::uart_mcr_out2;  // 0x0B
constexpr uint8_t ier_running = pc::uart_ier_rda | pc::uart_ier_thre | pc::uart_ier_rls | pc::uart_ier_ms;  // 0x0F

constexpr uint8_t iir_identification = 0x07;

sio_port& checked(uint16_t port) {
    if (port < 1 || port > highest_port) rt_halt("SIO call with com port out of range");
    return table[port];
}

uint8_t in(const sio_port& p, uint16_t reg) { return pc::inportb(uint16_t(p.base + reg)); }
void out(const sio_port& p, uint16_t reg, uint8_t value) { pc::outportb(uint16_t(p.base + reg), value); }

bool usable_line(int16_t irq) { return irq >= 3 && irq <= 7; }

void free_queues(sio_port& p) {
    if (p.receive) bq_free(p.receive);
    if (p.transmit) bq_free(p.transmit);
    p.receive = p.transmit = nullptr;
}

// Everything every port on the line asks for, until none asks.
void serve_ports(pc::registers&) {
    for (int n = 1; n <= sio_ports; ++n) {
        sio_port& p = table[n];
        if (p.base == 0) continue;
        for (;;) {
            const uint8_t identification = in(p, pc::uart_iir);
            if (identification & pc::uart_iir_none) break;
            switch (identification & iir_identification) {
            case pc::uart_iir_modem_status: in(p, pc::uart_msr); break;
            case pc::uart_iir_thre: {
                uint8_t byte;
                if (bq_get_nowait(p.transmit, &byte)) out(p, pc::uart_rbr, byte);
                break;  // nothing queued: the transmitter goes idle
            }
            case pc::uart_iir_received: bq_put_nowait(p.receive, in(p, pc::uart_rbr)); break;
            case pc::uart_iir_line_status: in(p, pc::uart_lsr); break;
            default: in(p, pc::uart_lsr); break;  // not an 8250 value; clears what it can
            }
        }
    }
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}

}  // namespace

void sio_open(uint16_t port, uint16_t base, int16_t irq, uint16_t receive_size, uint16_t transmit_size) {
    if (!table_initialised) {
        for (sio_port& p : table) p = {};
        table_initialised = true;
        pc::add_exit_routine(sio_close_all, exit_priority);
    }
    sio_port& p = checked(port);
    uint16_t flags;
    rt_cpu_block(&flags);
    // Opened again: the handler found at the first open is the one to put
    // back, not the driver's own.
    const bool reopened = p.base != 0;
    const int16_t old_irq = p.irq;
    free_queues(p);
    p.base = 0;
    if (base != 0 && usable_line(irq)) {
        p.receive = bq_new(receive_size);
        p.transmit = bq_new(transmit_size);
        if (!p.receive || !p.transmit) free_queues(p);
    }
    if (p.receive) {
        p.base = base;
        p.irq = irq;
        out(p, pc::uart_ier, 0);
        pc::make_native_entry(handler_entry, serve_ports);
        const pc::far_address found = rt_enableirq(irq, &handler_entry);
        if (!reopened) p.previous = found;
    } else if (reopened) {
        rt_disableirq(old_irq, p.previous);
    }
    rt_cpu_unblock(&flags);
}

void sio_setup(uint16_t port, uint32_t speed, uint16_t data_bits, uint16_t parity, uint16_t stop_bits) {
    sio_port& p = checked(port);
    if (p.base == 0 || speed == 0) return;
    const uint32_t divisor = speed > pc::uart_divisor_clock_hz ? 1 : pc::uart_divisor_clock_hz / speed;
    if (data_bits < 5 || data_bits > 8) data_bits = 8;
    uint8_t line = uint8_t(data_bits - 5);
    if (stop_bits == 2) line |= lcr_two_stop_bits;
    if (parity != 0) line |= lcr_parity;
    if (parity == 2) line |= lcr_even;
    uint16_t flags;
    rt_cpu_block(&flags);
    out(p, pc::uart_lcr, uint8_t(in(p, pc::uart_lcr) | pc::uart_lcr_dlab));
    out(p, pc::uart_dll, uint8_t(divisor));
    out(p, pc::uart_dlm, uint8_t(divisor >> 8));
    out(p, pc::uart_lcr, uint8_t(in(p, pc::uart_lcr) & ~pc::uart_lcr_dlab));
    out(p, pc::uart_lcr, line);
    out(p, pc::uart_mcr, mcr_running);
    in(p, pc::uart_rbr);
    in(p, pc::uart_lsr);
    in(p, pc::uart_msr);
    out(p, pc::uart_ier, ier_running);
    rt_cpu_unblock(&flags);
}

uint16_t sio_rx_count(uint16_t port) {
    const sio_port& p = checked(port);
    return p.receive ? bq_count(p.receive) : 0;
}

uint16_t sio_tx_count(uint16_t port) {
    const sio_port& p = checked(port);
    return p.transmit ? bq_count(p.transmit) : 0;
}

uint8_t sio_getc(uint16_t port) {
    const sio_port& p = checked(port);
    uint8_t byte = 0;
    if (p.receive) bq_get(p.receive, &byte);
    return byte;
}

void sio_putc(uint16_t port, uint16_t byte) {
    const sio_port& p = checked(port);
    if (!p.transmit) return;
    bq_put(p.transmit, uint8_t(byte));
    uint16_t flags;
    rt_cpu_block(&flags);
    // An idle transmitter raises no interrupt of its own: start it here.
    // With interrupts off the handler cannot take the byte meanwhile.
    if (in(p, pc::uart_lsr) & pc::uart_lsr_thre) {
        uint8_t next;
        if (bq_get_nowait(p.transmit, &next)) out(p, pc::uart_rbr, next);
    }
    rt_cpu_unblock(&flags);
}

void sio_close(uint16_t port) {
    sio_port& p = checked(port);
    if (p.base != 0) {
        out(p, pc::uart_ier, 0);
        // A port opened later on the same line found the driver's own
        // handler there and saved that: it takes over the handler found
        // before the driver, so that whichever port closes last puts that
        // one back, in whatever order the ports close.
        for (sio_port& other : table)
            if (&other != &p && other.base != 0 && other.irq == p.irq && other.previous == &handler_entry)
                other.previous = p.previous;
        rt_disableirq(p.irq, p.previous);
        out(p, pc::uart_mcr, 0);
        p.base = 0;
    }
    free_queues(p);
}

void sio_close_all() {
    if (!table_initialised) return;
    for (uint16_t n = 1; n <= highest_port; ++n) sio_close(n);
}

void sio_wait(uint16_t port, uint16_t transmit, uint16_t receive) {
    const sio_port& p = checked(port);
    if (transmit && p.transmit) bq_notify(p.transmit, bq_kind_space);
    if (receive && p.receive) bq_notify(p.receive, bq_kind_data);
}

int16_t sio_standard_irq(uint16_t base) {
    for (int i = 0; i < pc::uart_port_count; ++i)
        if (pc::uart_base_address[i] == base) return int16_t(pc::uart_irq_line[i]);
    return 0;
}

const sio_port& sio_port_entry(uint16_t port) {
    static const sio_port none{};
    return port >= 1 && port <= sio_ports ? table[port] : none;
}

void sio_forget() {
    for (sio_port& p : table) p = {};
    table_initialised = false;
}
