#pragma once
// The host side of a serial port: what the UART model asks of a backend and
// what a backend tells the model. The interface is narrow on purpose: bytes
// in (pulled by the model when its receiver can take one), bytes out (refused
// while the host cannot take more), the line format, and the modem lines.
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

enum class uart_parity : uint8_t { none, odd, even, mark, space };

// The line as the divisor latch and the line control register set it.
struct uart_line_format {
    uint32_t bits_per_second = 9600;  // 115200 / divisor (a divisor of 0 counts as 65536)
    uint8_t data_bits = 8;            // 5 .. 8
    uart_parity parity = uart_parity::none;
    bool two_stop_bits = false;       // 1.5 stop bits with 5 data bits
    bool break_on = false;            // the line held spacing

    bool operator==(const uart_line_format&) const = default;
};

// How received bytes reach the chip. A host backend holds its bytes until
// the receiver can take one (the host's own buffers absorb the rest), so
// nothing is lost; a wire delivers at line speed whether or not the last
// byte was read, and the chip overruns as a real one would.
enum class uart_receive_flow { held, wire };

// Calls a backend makes on its port when the host side changes. They may run
// at an interrupt point or in halt, from a host descriptor callback.
class uart_backend_events {
public:
    virtual void receive_available() = 0;      // bytes are waiting: pull with receive()
    virtual void transmit_ready() = 0;         // the host takes bytes again after a refusal
    virtual void modem_inputs_changed() = 0;   // CTS, DSR, RI or DCD may have moved

protected:
    ~uart_backend_events() = default;
};

class uart_backend {
public:
    virtual ~uart_backend() = default;

    // Starts delivering to `events` (the port it was attached to). Called
    // once, before any other call but description().
    virtual void start(uart_backend_events& events) = 0;
    // Stops every host watch and timer; the backend is destroyed next.
    virtual void stop() {}

    // Takes the next received byte; false when none is waiting (the backend
    // calls receive_available() when one arrives).
    virtual bool receive(uint8_t& byte) = 0;
    virtual uart_receive_flow receive_flow() const { return uart_receive_flow::held; }

    // Sends one byte; false when the host cannot take it now, in which case
    // the byte is not taken and transmit_ready() follows when it can.
    virtual bool transmit(uint8_t byte) = 0;

    // The line format changed (divisor or line control).
    virtual void set_line_format(const uart_line_format& format) { (void)format; }
    // DTR and RTS as the chip drives them (uart_mcr_dtr, uart_mcr_rts bits).
    virtual void set_modem_outputs(uint8_t lines) { (void)lines; }
    // CTS, DSR, RI and DCD as modem status bits (uart_msr_cts ... uart_msr_dcd).
    // A backend without modem lines reports a cable with CTS, DSR and DCD on.
    virtual uint8_t modem_inputs();

    // What the user attaches to, e.g. "/dev/pts/3"; empty when nothing.
    virtual std::string description() const { return {}; }
};

// A pseudo-terminal; the user attaches a terminal program to its slave.
// Returns nullptr and sets `error` when the host cannot make one.
std::unique_ptr<uart_backend> make_uart_pty_backend(std::string& error);

// A real serial device (or any terminal device) at `path`. Returns nullptr
// and sets `error` when it cannot be opened as a terminal.
std::unique_ptr<uart_backend> make_uart_tty_backend(const std::string& path, std::string& error);

// A loop plug: every transmitted byte comes back as a received byte, with
// the lines looped as a loopback plug wires them (RTS to CTS, DTR to DSR and
// DCD). Holds a bounded backlog; when full, the transmitter waits.
std::unique_ptr<uart_backend> make_uart_loop_backend();

}  // namespace pc
