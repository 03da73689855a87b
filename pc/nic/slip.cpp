// The slip backend: class 6 over a host tty or pty, each IP datagram framed
// as RFC 1055 says. The line is non-blocking; bytes the tty cannot take yet
// wait in a bounded output buffer that a POLLOUT watch drains.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "pc/host.h"
#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/nic/slip_framing.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr int slip_max_datagram = 1600;       // what the stack's receive slots hold
constexpr size_t slip_output_limit = 65536;   // about 40 full datagrams waiting for the line

struct line_speed {
    unsigned long bits_per_second;
    speed_t code;
};
constexpr line_speed line_speeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

class slip_backend final : public nic_backend {
public:
    slip_backend(int fd, std::string device) : fd_(fd), device_(std::move(device)) {
        watch_fd(fd_, POLLIN, on_ready, this);
    }
    ~slip_backend() override {
        if (watching_) unwatch_fd(fd_);
        close(fd_);
    }

    uint8_t link_class() const override { return pkt_class_slip; }
    const char* name() const override { return "SLIP"; }

    bool transmit(const uint8_t* frame, int length) override {
        if (!watching_) return false;
        const size_t before = output_.size();
        slip_encode(frame, length, output_);
        if (output_.size() > slip_output_limit) {
            output_.resize(before);  // the line is that far behind: refuse rather than queue without end
            return false;
        }
        flush();
        return true;
    }

private:
    static void on_ready(void* context, int, short revents) {
        auto* self = static_cast<slip_backend*>(context);
        if (revents & POLLIN) self->read_line();
        if (revents & POLLOUT) self->flush();
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) self->hang_up();
    }

    void read_line() {
        uint8_t bytes[4096];
        for (;;) {
            const ssize_t got = read(fd_, bytes, sizeof bytes);
            if (got <= 0) {
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
                if (got < 0 && errno != EIO) std::fprintf(stderr, "slip: reading %s: %s\n", device_.c_str(), std::strerror(errno));
                return hang_up();
            }
            decoder_.feed(bytes, int(got), [](const uint8_t* datagram, int length) {
                nic_frame_arrived(datagram, length);
            });
        }
    }

    void flush() {
        size_t written = 0;
        while (written < output_.size()) {
            const ssize_t put = write(fd_, output_.data() + written, output_.size() - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) {
                    std::fprintf(stderr, "slip: writing %s: %s\n", device_.c_str(), std::strerror(errno));
                    output_.clear();
                    return hang_up();
                }
                break;
            }
            written += size_t(put);
        }
        output_.erase(output_.begin(), output_.begin() + long(written));
        if (watching_) change_fd_events(fd_, short(POLLIN | (output_.empty() ? 0 : POLLOUT)));
    }

    // The other end went away (a pty whose master closed reports hang-up on
    // every poll); stop watching so the CPU does not spin on it.
    void hang_up() {
        if (!watching_) return;
        watching_ = false;
        unwatch_fd(fd_);
        std::fprintf(stderr, "slip: %s hung up; the link is down\n", device_.c_str());
    }

    int fd_;
    std::string device_;
    bool watching_ = true;
    std::vector<uint8_t> output_;
    slip_decoder decoder_{slip_max_datagram};
};

}  // namespace

std::unique_ptr<nic_backend> make_slip_backend(const std::string& device_and_speed) {
    const std::string setting_value = "slip:" + device_and_speed;
    std::string device = device_and_speed;
    unsigned long speed = 0;
    if (const size_t comma = device.rfind(','); comma != std::string::npos) {
        speed = std::strtoul(device.c_str() + comma + 1, nullptr, 10);
        device.resize(comma);
        bool known = false;
        for (const line_speed& s : line_speeds) known |= s.bits_per_second == speed;
        if (!known) bad_setting("PC_NET", setting_value, "unknown line speed (use 1200 to 921600)");
    }
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) bad_setting("PC_NET", setting_value, (std::string("cannot open ") + device + ": " + std::strerror(errno)).c_str());
    termios line{};
    if (tcgetattr(fd, &line) == 0) {
        // Eight clean bits, no echo, no line editing, modem lines ignored.
        cfmakeraw(&line);
        line.c_cflag |= CLOCAL | CREAD;
        for (const line_speed& s : line_speeds)
            if (s.bits_per_second == speed) cfsetspeed(&line, s.code);
        tcsetattr(fd, TCSANOW, &line);
    } else if (speed != 0) {
        close(fd);
        bad_setting("PC_NET", setting_value, "a line speed needs a terminal device");
    }
    return std::make_unique<slip_backend>(fd, device);
}

}  // namespace pc
