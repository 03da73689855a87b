// The tty backend: a real serial device (an RS-232 port, a USB adapter).
// The divisor and line control become its termios speed and format, DTR and
// RTS follow the modem control register, and CTS, DSR, RI and DCD are read
// back into the modem status register.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/clock.h"
#include "pc/uart/uart.h"
#include "pc/uart/fd.h"

namespace pc {
namespace {

// Linux tells of modem line changes only to a thread blocked in TIOCMIWAIT;
// we have no host threads, so the lines are sampled instead. Programs that
// read MSR see the lines as they are at that moment.
constexpr uint64_t modem_sample_ns = 50'000'000;

class uart_tty_backend final : public uart_fd_backend {
public:
    uart_tty_backend(int fd, const std::string& path, const termios& saved, bool has_modem_lines)
        : uart_fd_backend(fd, path), path_(path), saved_(saved), has_modem_lines_(has_modem_lines) {
        sample_.fire = [](void* self) { static_cast<uart_tty_backend*>(self)->sample(); };
        sample_.context = this;
    }

    // Puts the device back as we found it; with HUPCL that drops DTR.
    ~uart_tty_backend() override { tcsetattr(fd(), TCSANOW, &saved_); }

    void start(uart_backend_events& events) override {
        uart_fd_backend::start(events);
        last_inputs_ = modem_inputs();
        if (has_modem_lines_)
            arm(sample_, now_ns() + modem_sample_ns);
    }

    void stop() override {
        disarm(sample_);
        uart_fd_backend::stop();
    }

    void set_line_format(const uart_line_format& format) override {
        uart_apply_line_format(fd(), format);
        if (format.break_on != break_on_) {
            break_on_ = format.break_on;
            ioctl(fd(), break_on_ ? TIOCSBRK : TIOCCBRK);
        }
    }

    void set_modem_outputs(uint8_t lines) override {
        if (!has_modem_lines_)
            return;
        int wanted = 0;
        if (lines & uart_mcr_dtr) wanted |= TIOCM_DTR;
        if (lines & uart_mcr_rts) wanted |= TIOCM_RTS;
        int off = (TIOCM_DTR | TIOCM_RTS) & ~wanted;
        ioctl(fd(), TIOCMBIS, &wanted);
        ioctl(fd(), TIOCMBIC, &off);
    }

    uint8_t modem_inputs() override {
        int status = 0;
        if (failed())
            return 0;
        if (!has_modem_lines_ || ioctl(fd(), TIOCMGET, &status) != 0)
            return uart_backend::modem_inputs();
        uint8_t inputs = 0;
        if (status & TIOCM_CTS) inputs |= uart_msr_cts;
        if (status & TIOCM_DSR) inputs |= uart_msr_dsr;
        if (status & TIOCM_RNG) inputs |= uart_msr_ri;
        if (status & TIOCM_CAR) inputs |= uart_msr_dcd;
        return inputs;
    }

    std::string description() const override { return path_; }

private:
    void sample() {
        uint8_t inputs = modem_inputs();
        if (inputs != last_inputs_) {
            last_inputs_ = inputs;
            if (events())
                events()->modem_inputs_changed();
        }
        if (!failed())
            arm(sample_, now_ns() + modem_sample_ns);
    }

    std::string path_;
    termios saved_;
    bool has_modem_lines_;
    bool break_on_ = false;
    uint8_t last_inputs_ = 0;
    timer_event sample_;
};

}  // namespace

std::unique_ptr<uart_backend> make_uart_tty_backend(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    termios saved;
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        error = "not a terminal device";
        return nullptr;
    }
    termios settings = saved;
    uart_make_raw(settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = std::string("cannot set raw mode: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // Pseudo-terminals and some adapters have no modem lines; they are then
    // reported as a cable with CTS, DSR and DCD on, and not sampled.
    int status = 0;
    bool has_modem_lines = ioctl(fd, TIOCMGET, &status) == 0;
    return std::make_unique<uart_tty_backend>(fd, path, saved, has_modem_lines);
}

}  // namespace pc
