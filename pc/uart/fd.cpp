// Shared plumbing of the host-descriptor backends (pty and tty).
#include "pc/uart/fd.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host.h"

namespace pc {

// Moves bytes between a non-blocking host descriptor and the UART model, and maps a line format
// onto termios. The poll callback fills a 256-byte buffer that receive() empties byte by byte,
// while transmit() writes straight to the descriptor. What is watched follows from the state: it
// is worked out again when the buffer fills or empties, when a write is refused and when the
// descriptor fails. The watch exists only between start() and stop(), and a failure is final.
uart_fd_backend::uart_fd_backend(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}

uart_fd_backend::~uart_fd_backend() {
    if (fd_ >= 0)
        ::close(fd_);
}

void uart_fd_backend::start(uart_backend_events& events) {
    events_ = &events;
    update_watch();
}

void uart_fd_backend::stop() {
    // The watch must go before the destructor closes the descriptor. With events_ null, a later
    // update_watch() cannot set it up again.
    if (watching_)
        unwatch_fd(fd_);
    watching_ = false;
    events_ = nullptr;
}

// Only what the chip can use is asked for: input while the buffer is empty,
// output while a byte waits for room. A failed descriptor is not watched at
// all, so a hung-up device cannot make poll spin.
void uart_fd_backend::update_watch() {
    if (!events_)
        return;
    if (failed_) {
        if (watching_)
            unwatch_fd(fd_);
        watching_ = false;
        return;
    }
    // An empty buffer with no refused byte asks for POLLIN; ten unread bytes plus a refused one
    // ask for POLLOUT alone.
    short wanted = short((head_ == tail_ ? POLLIN : 0) | (want_write_ ? POLLOUT : 0));
    if (!watching_) {
        watch_fd(fd_, wanted, on_ready, this);
        watching_ = true;
    } else {
        change_fd_events(fd_, wanted);
    }
}

void uart_fd_backend::on_ready(void* context, int, short revents) {
    static_cast<uart_fd_backend*>(context)->ready(revents);
}

void uart_fd_backend::ready(short revents) {
    bool received = false;
    if (head_ == tail_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
        // Read even on a hang-up: what the host sent before it is still due.
        ssize_t count = ::read(fd_, buffer_, sizeof buffer_);
        if (count > 0) {
            head_ = 0;
            tail_ = size_t(count);
            received = true;
        } else if (count == 0) {
            fail("end of input", 0);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // EAGAIN, EWOULDBLOCK and EINTR do not get here: the buffer stays empty, so input
            // stays watched and the next poll tries again.
            fail("read failed", errno);
        }
    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        fail("hung up", 0);
    }
    // A cut line takes bytes again (it drops them), so a waiting transmitter
    // is released either way.
    bool transmit_ready = want_write_ && ((revents & POLLOUT) || failed_);
    // Cleared before the callbacks, so a transmit() made from inside them can be refused and set
    // the flag anew.
    if (transmit_ready)
        want_write_ = false;
    update_watch();
    // The chip is told last: it calls straight back into receive/transmit.
    if (received && events_)
        events_->receive_available();
    if (transmit_ready && events_)
        events_->transmit_ready();
}

void uart_fd_backend::fail(const char* why, int error) {
    if (failed_)
        return;
    failed_ = true;
    if (error)
        std::fprintf(stderr, "%s: %s: %s; the line is now cut\n", label_.c_str(), why, std::strerror(error));
    else
        std::fprintf(stderr, "%s: %s; the line is now cut\n", label_.c_str(), why);
}

// failed_ plays no part here, so bytes buffered before a failure are still handed out. The watch
// changes only with the last byte: 200 buffered bytes cost one call, not 200.
bool uart_fd_backend::receive(uint8_t& byte) {
    if (head_ == tail_)
        return false;
    byte = buffer_[head_++];
    if (head_ == tail_) {
        head_ = tail_ = 0;
        update_watch();
    }
    return true;
}

bool uart_fd_backend::transmit(uint8_t byte) {
    if (failed_)
        return true;
    for (;;) {
        ssize_t count = ::write(fd_, &byte, 1);
        if (count == 1)
            return true;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            want_write_ = true;
            update_watch();
            return false;
        }
        // A write that returns 0 sets no errno, so EIO is reported. The byte counts as sent, or
        // the transmitter would wait for room that never comes.
        fail("write failed", count < 0 ? errno : EIO);
        update_watch();
        return true;
    }
}

namespace {

struct speed_entry {
    speed_t constant;
    uint32_t bits_per_second;
};

constexpr speed_entry standard_speeds[] = {
    {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

}  // namespace

// Picks the smallest distance; on a tie the slower speed stays, as the table ascends and the test
// is strict. 122 lies 12 from both 110 and 134 and gives 110; 1 gives 50.
uart_termios_speed uart_nearest_speed(uint32_t bits_per_second) {
    const speed_entry* best = &standard_speeds[0];
    for (const speed_entry& entry : standard_speeds) {
        uint32_t distance = entry.bits_per_second > bits_per_second ? entry.bits_per_second - bits_per_second
                                                                    : bits_per_second - entry.bits_per_second;
        uint32_t best_distance = best->bits_per_second > bits_per_second ? best->bits_per_second - bits_per_second
                                                                         : bits_per_second - best->bits_per_second;
        if (distance < best_distance)
            best = &entry;
    }
    return {unsigned(best->constant), best->bits_per_second};
}

void uart_make_raw(termios& settings) {
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~tcflag_t(CRTSCTS);
    // A read needs one byte to succeed. With VMIN at 0 an empty read could return 0, which ready()
    // takes for end of input.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

void uart_set_termios_format(termios& settings, const uart_line_format& format) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Out-of-range sizes are clamped: 3 gives CS5, 7 gives index 2 and CS7, 9 gives CS8.
    int size_index = format.data_bits < 5 ? 0 : format.data_bits > 8 ? 3 : format.data_bits - 5;
    // The lines below only add bits, so a PARODD left from before would turn even parity into odd.
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    settings.c_cflag |= sizes[size_index];
    switch (format.parity) {
    case uart_parity::none: break;
    case uart_parity::odd: settings.c_cflag |= PARENB | PARODD; break;
    case uart_parity::even: settings.c_cflag |= PARENB; break;
    // CMSPAR fixes the parity bit: at 1 with PARODD (mark), at 0 without it (space).
    case uart_parity::mark: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case uart_parity::space: settings.c_cflag |= PARENB | CMSPAR; break;
    }
    if (format.two_stop_bits)
        settings.c_cflag |= CSTOPB;
    speed_t speed = speed_t(uart_nearest_speed(format.bits_per_second).constant);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
}

void uart_apply_line_format(int fd, const uart_line_format& format) {
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        return;
    uart_set_termios_format(settings, format);
    tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace pc
