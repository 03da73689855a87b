// Frames through the slip backend reach Linux: the card's line is a pty
// whose far end is a small SLIP-to-TUN bridge run by the test, the TUN
// device sits in another network namespace, and Linux there answers the
// station's ping.
#include "tests/link/interop.h"

#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>

namespace {

using interop::bytes;

const uint8_t station_ip[4] = {10, 198, 0, 2};
const uint8_t peer_ip[4] = {10, 198, 0, 1};

// The far end of the serial line, written apart from the card's own SLIP
// code so that the two check each other: datagrams framed as RFC 1055 says
// on the pty, bare IPv4 packets on the TUN device.
class slip_tun_bridge {
public:
    slip_tun_bridge(int line, int tun) : line_(line), tun_(tun) {
        EXPECT_EQ(pipe(stop_), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~slip_tun_bridge() {
        const char byte = 0;
        EXPECT_EQ(write(stop_[1], &byte, 1), 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
    }
    int datagrams_to_tun() const { return to_tun_; }

private:
    void run() {
        bytes datagram;
        bool escaped = false;
        for (;;) {
            pollfd fds[3] = {{line_, POLLIN, 0}, {tun_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 3, 1000) < 0) return;
            if (fds[2].revents) return;
            if (fds[0].revents & POLLIN) {
                uint8_t chunk[2048];
                const ssize_t n = read(line_, chunk, sizeof chunk);
                for (ssize_t i = 0; i < n; ++i) {
                    uint8_t c = chunk[i];
                    if (c == 0xC0) {
                        if (!datagram.empty() && write(tun_, datagram.data(), datagram.size()) > 0) ++to_tun_;
                        datagram.clear();
                        continue;
                    }
                    if (c == 0xDB) {
                        escaped = true;
                        continue;
                    }
                    if (escaped) c = c == 0xDC ? 0xC0 : c == 0xDD ? 0xDB : c;
                    escaped = false;
                    datagram.push_back(c);
                }
            }
            if (fds[1].revents & POLLIN) {
                uint8_t packet[2048];
                const ssize_t n = read(tun_, packet, sizeof packet);
                if (n <= 0 || (packet[0] >> 4) != 4) continue;  // the station speaks IPv4 only
                bytes framed{0xC0};
                for (ssize_t i = 0; i < n; ++i) {
                    if (packet[i] == 0xC0) framed.insert(framed.end(), {0xDB, 0xDC});
                    else if (packet[i] == 0xDB) framed.insert(framed.end(), {0xDB, 0xDD});
                    else framed.push_back(packet[i]);
                }
                framed.push_back(0xC0);
                EXPECT_EQ(write(line_, framed.data(), framed.size()), ssize_t(framed.size()));
            }
        }
    }

    int line_, tun_;
    int stop_[2] = {-1, -1};
    std::atomic<int> to_tun_{0};
    std::thread thread_;
};

int open_tun(const std::string& name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(slip_backend, a_ping_over_slip_on_a_pty_is_answered_by_linux_in_another_namespace) {
    const std::string why = interop::why_no_namespaces({"ip"});
    if (!why.empty()) GTEST_SKIP() << why;

    const std::string tun = "lnkslip" + std::to_string(getpid() % 100000);
    const interop::namespace_pair spaces("lnk_slip");

    interop::raw_pty line;
    ASSERT_GE(line.master.fd, 0);
    // Declared after the namespaces, so closed before they are deleted.
    const interop::scoped_fd tun_device(open_tun(tun));
    ASSERT_GE(tun_device.fd, 0) << std::strerror(errno);
    ASSERT_TRUE(interop::move_device(tun, spaces.peer, "10.198.0.1 peer 10.198.0.2"));

    ASSERT_EQ(interop::start_link("slip:" + line.name + ",115200"), 0);
    line.close_slave();
    EXPECT_EQ(pkt_class, 6);
    slip_tun_bridge bridge(line.master.fd, tun_device.fd);

    // An echo request carrying both SLIP special bytes, so the escapes
    // are exercised in both directions.
    uint8_t* ip = pkt_format(pkt_bcast_hw, pkt_word_ip);
    uint8_t* icmp = ip + 20;
    icmp[0] = 8;
    interop::put16(icmp + 4, 0x4C4E);
    interop::put16(icmp + 6, 1);
    const uint8_t data[8] = {0xC0, 0xDB, 0xC0, 'l', 'i', 'n', 'k', 0xDB};
    std::memcpy(icmp + 8, data, sizeof data);
    interop::put16(icmp + 2, interop::checksum(icmp, 16));
    interop::ipv4_header(ip, 1, station_ip, peer_ip, 16);
    ASSERT_EQ(pkt_send(36), 0);

    const bytes reply = interop::wait_for_packet([](uint16_t type, const uint8_t* packet) {
        return type == pkt_word_ip && packet[9] == 1 && packet[20] == 0;
    });
    ASSERT_FALSE(reply.empty()) << "no echo reply; datagrams the bridge passed to TUN: " << bridge.datagrams_to_tun();
    EXPECT_EQ(std::memcmp(reply.data() + 12, peer_ip, 4), 0);
    EXPECT_EQ(std::memcmp(reply.data() + 28, data, sizeof data), 0);
    EXPECT_EQ(interop::checksum(reply.data(), 20), 0);
}

}  // namespace
