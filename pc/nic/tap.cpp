// The tap backend: Ethernet frames through a Linux TAP device. Opening an
// existing device owned by the user needs no privileges; creating one needs
// CAP_NET_ADMIN (ip tuntap add NAME mode tap user USER makes one to keep).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pc/host.h"
#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr int tap_read_buffer = 65536;  // more than any frame the device hands up without offloads

class tap_backend final : public nic_backend {
public:
    explicit tap_backend(int fd) : fd_(fd) { watch_fd(fd_, POLLIN, on_readable, this); }
    ~tap_backend() override {
        unwatch_fd(fd_);
        close(fd_);
    }

    uint8_t link_class() const override { return pkt_class_ethernet; }
    const char* name() const override { return "TAP"; }

    bool transmit(const uint8_t* frame, int length) override {
        for (;;) {
            const ssize_t put = write(fd_, frame, size_t(length));
            if (put == length) {
                // Linux takes a frame written here through its whole
                // receive path before the write returns, and what it
                // answers at once (an acknowledgement, an ARP reply) is
                // then already queued on the device, as is whatever its
                // side sent while the CPU worked. A busy CPU looks at its
                // descriptors only every 100 us: a sender whose window
                // those answers would have opened found it full and
                // halted, only to find them waiting.
                take_waiting_frames();
                return true;
            }
            if (put < 0 && errno == EINTR) continue;
            // EAGAIN: the device queue is full; EIO: the interface is down.
            return false;
        }
    }

private:
    static void on_readable(void* context, int, short) { static_cast<tap_backend*>(context)->take_waiting_frames(); }

    void take_waiting_frames() {
        for (;;) {
            const ssize_t got = read(fd_, buffer_, sizeof buffer_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            nic_frame_arrived(buffer_, int(got));
        }
    }

    int fd_;
    uint8_t buffer_[tap_read_buffer];
};

}  // namespace

std::unique_ptr<nic_backend> make_tap_backend(const std::string& interface_name) {
    const std::string setting_value = "tap:" + interface_name;
    if (interface_name.size() >= IFNAMSIZ) bad_setting("PC_NET", setting_value, "interface name too long");
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) bad_setting("PC_NET", setting_value, (std::string("cannot open /dev/net/tun: ") + std::strerror(errno)).c_str());
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, interface_name.c_str(), interface_name.size());
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        const int error = errno;
        close(fd);
        std::string why = "cannot attach to TAP device " + interface_name + ": " + std::strerror(error);
        if (error == EPERM) why += " (make one with: ip tuntap add " + interface_name + " mode tap user $USER)";
        bad_setting("PC_NET", setting_value, why.c_str());
    }
    return std::make_unique<tap_backend>(fd);
}

}  // namespace pc
