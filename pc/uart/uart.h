#pragma once
// The PC's serial ports: four 8250 UARTs at their usual addresses, each
// behind a host backend (a pseudo-terminal, a real serial device, a loop or
// a test simulator).
//
// The model works at register level. A byte takes the time its line speed
// gives to shift out or in (timer events on the platform clock), so THRE and
// DR come and go as on the chip; the receiver has the 8250's single holding
// register and overruns only where the chip would (a byte arriving on the
// wire, or through MCR loopback, while the last one is unread). Bytes from a
// host backend are held back in the backend until the receiver can take
// them, so nothing is lost between the host and the model; when the host
// cannot take more, the transmitter waits and THRE stays clear.
//
// The UART's interrupt output reaches the interrupt controller only while
// OUT2 is set, as on a PC, and never in loopback mode (the chip forces its
// OUT2 pin inactive then). COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3;
// a shared line is high while any port on it asserts its output.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class uart_backend;

inline constexpr int uart_port_count = 4;  // COM1 .. COM4

// Base I/O address and interrupt line of COM1..COM4 (index 0..3).
inline constexpr uint16_t uart_base_address[uart_port_count] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr int uart_irq_line[uart_port_count] = {4, 3, 4, 3};
inline constexpr uint16_t uart_register_count = 8;

// Register offsets from the base address.
inline constexpr uint16_t uart_rbr = 0;  // read: receive buffer; write: transmit holding (THR)
inline constexpr uint16_t uart_dll = 0;  // divisor latch low byte while DLAB is set
inline constexpr uint16_t uart_ier = 1;  // interrupt enable
inline constexpr uint16_t uart_dlm = 1;  // divisor latch high byte while DLAB is set
inline constexpr uint16_t uart_iir = 2;  // read: interrupt identification (writes ignored: no FIFO)
inline constexpr uint16_t uart_lcr = 3;  // line control
inline constexpr uint16_t uart_mcr = 4;  // modem control
inline constexpr uint16_t uart_lsr = 5;  // line status
inline constexpr uint16_t uart_msr = 6;  // modem status
inline constexpr uint16_t uart_scr = 7;  // scratch

// Interrupt enable register.
inline constexpr uint8_t uart_ier_rda = 0x01;   // received data available
inline constexpr uint8_t uart_ier_thre = 0x02;  // transmit holding register empty
inline constexpr uint8_t uart_ier_rls = 0x04;   // receiver line status (errors, break)
inline constexpr uint8_t uart_ier_ms = 0x08;    // modem status change
inline constexpr uint8_t uart_ier_mask = 0x0F;  // the upper four bits read as 0

// Interrupt identification register, in priority order, most urgent first.
inline constexpr uint8_t uart_iir_none = 0x01;         // bit 0 set: nothing pending
inline constexpr uint8_t uart_iir_line_status = 0x06;  // cleared by reading LSR
inline constexpr uint8_t uart_iir_received = 0x04;     // cleared by reading RBR
inline constexpr uint8_t uart_iir_thre = 0x02;         // cleared by reading IIR (when reported) or writing THR
inline constexpr uint8_t uart_iir_modem_status = 0x00; // cleared by reading MSR

// Line control register.
inline constexpr uint8_t uart_lcr_word_length = 0x03;  // data bits - 5
inline constexpr uint8_t uart_lcr_stop_bits = 0x04;    // 2 stop bits (1.5 with 5 data bits)
inline constexpr uint8_t uart_lcr_parity = 0x08;       // parity enable
inline constexpr uint8_t uart_lcr_even = 0x10;         // even parity (with parity enable)
inline constexpr uint8_t uart_lcr_stick = 0x20;        // stick parity: mark (odd) or space (even)
inline constexpr uint8_t uart_lcr_break = 0x40;        // hold the line in the spacing state
inline constexpr uint8_t uart_lcr_dlab = 0x80;         // divisor latch access

// Modem control register.
inline constexpr uint8_t uart_mcr_dtr = 0x01;
inline constexpr uint8_t uart_mcr_rts = 0x02;
inline constexpr uint8_t uart_mcr_out1 = 0x04;
inline constexpr uint8_t uart_mcr_out2 = 0x08;  // on a PC: gates the interrupt output onto the IRQ line
inline constexpr uint8_t uart_mcr_loop = 0x10;  // loopback: transmitter into receiver, outputs into inputs
inline constexpr uint8_t uart_mcr_mask = 0x1F;  // the upper three bits read as 0

// Line status register.
inline constexpr uint8_t uart_lsr_dr = 0x01;    // data ready in RBR
inline constexpr uint8_t uart_lsr_oe = 0x02;    // overrun: a byte replaced an unread one
inline constexpr uint8_t uart_lsr_pe = 0x04;    // parity error
inline constexpr uint8_t uart_lsr_fe = 0x08;    // framing error
inline constexpr uint8_t uart_lsr_bi = 0x10;    // break received
inline constexpr uint8_t uart_lsr_thre = 0x20;  // transmit holding register empty
inline constexpr uint8_t uart_lsr_temt = 0x40;  // transmitter empty: THR and shift register both idle
inline constexpr uint8_t uart_lsr_errors = uart_lsr_oe | uart_lsr_pe | uart_lsr_fe | uart_lsr_bi;

// Modem status register: deltas (cleared by reading MSR) and input lines.
inline constexpr uint8_t uart_msr_dcts = 0x01;
inline constexpr uint8_t uart_msr_ddsr = 0x02;
inline constexpr uint8_t uart_msr_teri = 0x04;  // trailing edge of RI: RI went from on to off
inline constexpr uint8_t uart_msr_ddcd = 0x08;
inline constexpr uint8_t uart_msr_cts = 0x10;
inline constexpr uint8_t uart_msr_dsr = 0x20;
inline constexpr uint8_t uart_msr_ri = 0x40;
inline constexpr uint8_t uart_msr_dcd = 0x80;
inline constexpr uint8_t uart_msr_deltas = 0x0F;
inline constexpr uint8_t uart_msr_inputs = 0xF0;

// The divisor latch divides this clock (1.8432 MHz / 16).
inline constexpr uint32_t uart_divisor_clock_hz = 115200;

// What PC_COMn asks for.
enum class uart_backend_kind { none, pty, tty, loop };
struct uart_port_setting {
    uart_backend_kind kind = uart_backend_kind::none;
    std::string device;  // tty: the device's path
};
using uart_port_settings = std::array<uart_port_setting, uart_port_count>;

// Reads PC_COM1..PC_COM4 (pty, tty:DEVICE, loop or none) for `program`
// (the running program's name). By default only the terminal server
// ("cordwell") has ports, pseudo-terminals on COM1-COM3; every other
// program has none. A bad value ends the program with a message naming the
// variable and status 2.
uart_port_settings uart_settings_from_environment(const std::string& program);

// Back to power-on state with each port's backend built from its setting
// (by default none: absent, its ports not decoded); prints the path of each
// pseudo-terminal ("COM1: /dev/pts/3") to standard error. A backend the
// host cannot build (a device that does not open) is a bad setting: a
// message naming the variable and status 2, before any path is announced.
void uart_reset(const uart_port_settings& settings = {});

// Puts a backend behind COM `com` (1..4) with the chip in its power-on
// state, replacing any earlier one; nullptr leaves the port absent.
void uart_attach(int com, std::unique_ptr<uart_backend> backend);

// True when COM `com` (1..4) has a backend, so the BIOS lists it.
bool uart_present(int com);

// The backend behind COM `com`, or nullptr (tests reach their simulator).
uart_backend* uart_backend_of(int com);

// Nanoseconds one character takes on COM `com` at its programmed divisor
// and line format (tests step virtual time by it).
uint64_t uart_character_ns(int com);

}  // namespace pc
