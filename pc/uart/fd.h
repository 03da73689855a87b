#pragma once
// What the pty and tty backends share: a non-blocking host descriptor
// watched through the CPU's descriptor polling (never a host thread), a small
// receive buffer that is refilled only once the chip has taken everything in
// it, and a transmitter that reports the host's back-pressure; and the
// mapping of the line format onto termios.
#include <cstdint>
#include <string>

#include "pc/uart/backend.h"

struct termios;

namespace pc {

class uart_fd_backend : public uart_backend {
public:
    void start(uart_backend_events& events) override;
    void stop() override;
    bool receive(uint8_t& byte) override;
    bool transmit(uint8_t byte) override;

protected:
    // Takes ownership of `fd`, which must be non-blocking; `label` names the
    // host end in messages.
    uart_fd_backend(int fd, std::string label);
    ~uart_fd_backend() override;

    int fd() const { return fd_; }
    // True once the host end has failed (a device unplugged): the line then
    // behaves as a cut cable, bytes sent are dropped and none arrive.
    bool failed() const { return failed_; }
    uart_backend_events* events() const { return events_; }

private:
    static void on_ready(void* context, int fd, short revents);
    void ready(short revents);
    void fail(const char* why, int error);
    void update_watch();

    int fd_;
    std::string label_;
    uart_backend_events* events_ = nullptr;
    bool watching_ = false;
    bool failed_ = false;
    bool want_write_ = false;
    // Bytes read from the host that the chip has not taken yet. Reading stops
    // while any are left, so the host's own buffers hold the rest.
    uint8_t buffer_[256];
    size_t head_ = 0, tail_ = 0;
};

// Sets speed, character size, parity and stop bits in `settings` to the
// format, keeping the rest; the speed is the standard one nearest the
// divisor's.
void uart_set_termios_format(termios& settings, const uart_line_format& format);

// The same on the terminal `fd`. A pseudo-terminal keeps only the speed and
// the stop bits: Linux forces its character size to 8 without parity.
void uart_apply_line_format(int fd, const uart_line_format& format);

// The standard termios speed nearest `bits_per_second`, as a B* constant and
// as a number.
struct uart_termios_speed {
    unsigned constant;
    uint32_t bits_per_second;
};
uart_termios_speed uart_nearest_speed(uint32_t bits_per_second);

// Raw mode for a serial line: no echo, no line editing, no translation,
// 8 bits, receiver on, modem control lines not needed to read.
void uart_make_raw(termios& settings);

}  // namespace pc
