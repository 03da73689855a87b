// The station's ARP, IP, ICMP and UDP against the Linux kernel of another
// network namespace, over the tap backend: Linux pings the station (also
// with echoes that arrive fragmented), the station pings Linux, UDP
// datagrams go both ways with socat, a closed port is refused, and crafted
// packets from scapy leave the station answering normally.
#include "tests/link/interop.h"

#include <cstdio>
#include <optional>

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/icmp.h"
#include "net/idle.h"
#include "net/ping.h"
#include "net/reassembly.h"
#include "net/poll.h"
#include "net/ticks.h"
#include "net/udp.h"

namespace {

constexpr uint32_t station_address = 0x0AC70102;  // 10.199.1.2
constexpr uint32_t linux_address = 0x0AC70101;    // 10.199.1.1
constexpr const char* station_text = "10.199.1.2";
constexpr uint16_t echo_port = 7000;

// A shell command in the background whose exit status is kept.
struct job {
    pid_t pid = -1;
    int status = -1;
    explicit job(const std::string& command) {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        EXPECT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    bool done() {
        if (pid < 0) return true;
        int s;
        if (waitpid(pid, &s, WNOHANG) != pid) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        pid = -1;
        return true;
    }
    ~job() {
        if (pid >= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class StationOnTap : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = interop::why_no_namespaces({"ip", "ping", "socat"});
        if (!why.empty()) GTEST_SKIP() << why;
        tap = "iptap" + std::to_string(getpid() % 100000);
        spaces.emplace("ip");
        ASSERT_EQ(interop::start_link("tap:" + tap), 0);
        cfg_reset_defaults();
        cfg_my_ip = station_address;
        cfg_netmask = 0xFFFFFF00;
        arp_clear_cache();
        arp_clear_gateways();
        icmp_reset();
        udp_list = nullptr;
        pc::enable();

        ASSERT_TRUE(interop::move_device(tap, spaces->peer, "10.199.1.1/24"));
        interop::poll_until([&] { return interop::sh(peer("ip route get 10.199.1.2 >/dev/null 2>&1")) == 0; }, 50);
        char pattern[] = "/tmp/ip_interop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }

    void TearDown() override {
        udp_list = nullptr;
        if (!directory.empty()) interop::sh("rm -rf " + directory);
    }

    // A shell command line run in the peer's namespace, pipes and all.
    std::string peer(const std::string& command) const { return spaces->peer.run_shell(command); }
    std::string file(const char* name) const { return directory + "/" + name; }

    // Runs the stack, as the heartbeat does, until `command` (run in the
    // peer's namespace) ends or `seconds` pass; its exit status, -1 when it
    // did not end. The echo socket, when open, sends back what it receives.
    int serve_while(const std::string& command, int seconds = 20) {
        job j(peer(command));
        const uint64_t until = pc::now_ns() + uint64_t(seconds) * 1000000000ull;
        while (!j.done() && pc::now_ns() < until) serve_once();
        return j.done() ? j.status : -1;
    }

    // Runs the stack until `ready()` or `seconds` pass.
    template <typename Ready>
    bool serve_until(Ready&& ready, int seconds = 5) {
        const uint64_t until = pc::now_ns() + uint64_t(seconds) * 1000000000ull;
        for (;;) {
            if (ready()) return true;
            if (pc::now_ns() >= until) return false;
            serve_once();
        }
    }

    void serve_once() {
        const uint64_t mark = net_activity_mark();
        stack_poll(nullptr);
        if (echo.kind == net_kind_udp && echo.rx_count > 0) {
            uint8_t datagram[net_rx_capacity];
            const int n = udp_read(&echo, datagram, sizeof datagram);
            for (int sent = 0; sent < n;) {
                const int piece = udp_write(&echo, datagram + sent, n - sent, sent);
                if (piece <= 0) break;
                sent += piece;
            }
        }
        net_idle_since(mark);
    }

    // Every receive slot not free is a datagram being reassembled.
    static int slots_not_accounted() {
        int free = 0;
        for (int i = 0; i < pkt_slots; ++i) free += pkt_rx_pool[i * pkt_slot_stride] == pkt_slot_free;
        return pkt_slots - free - ip_frag_count;
    }

    void open_echo() { ASSERT_EQ(udp_open(&echo, echo_port, 0, 0, nullptr), 1); }

    // Lets the echo socket accept a new sender.
    void reopen_echo() { open_echo(); }

    std::string tap;
    std::optional<interop::namespace_pair> spaces;
    std::string directory;
    net_socket echo{};
};

TEST_F(StationOnTap, LinuxPingsTheStationAndIsAnswered) {
    EXPECT_EQ(serve_while(std::string("ping -c 3 -i 0.2 -W 2 ") + station_text + " > " + file("ping.txt")), 0)
        << interop::read_file(file("ping.txt"));
    EXPECT_NE(interop::read_file(file("ping.txt")).find("3 received"), std::string::npos);
}

TEST_F(StationOnTap, AnEchoThatArrivesFragmentedIsReassembledAndAnsweredInOneFrame) {
    // With a small MTU on its side Linux cuts a 1428-byte datagram in three;
    // the station's reply is one 1442-byte frame.
    ASSERT_EQ(interop::sh(peer("ip link set " + tap + " mtu 576")), 0);
    EXPECT_EQ(serve_while(std::string("ping -c 2 -i 0.3 -W 2 -s 1400 ") + station_text + " > " + file("ping.txt")), 0)
        << interop::read_file(file("ping.txt"));
    EXPECT_NE(interop::read_file(file("ping.txt")).find("1408 bytes from"), std::string::npos)
        << interop::read_file(file("ping.txt"));
}

TEST_F(StationOnTap, TheStationPingsLinuxAndRecordsTheRoundTrip) {
    uint32_t stamp = 0;
    ASSERT_EQ(ping_send(linux_address, 0x5EED, 64, 0, &stamp), 0);  // resolves Linux's address first
    int32_t ticks = -1;
    uint32_t data = 0;

    EXPECT_TRUE(serve_until([&] { return (ticks = icmp_take_ping_reply(linux_address, &data)) >= 0; }));
    EXPECT_GE(ticks, 0);
    EXPECT_LT(ticks, 18);  // well under a second on one machine
    EXPECT_EQ(data, 0x5EEDu);
}

TEST_F(StationOnTap, UdpDatagramsGoBothWaysIncludingFragmentedOnes) {
    open_echo();
    EXPECT_EQ(serve_while(std::string("printf hello | socat -t 1 - UDP:") + station_text + ":7000 > " +
                          file("out.txt")),
              0);
    EXPECT_EQ(interop::read_file(file("out.txt")), "hello");

    // 1200 bytes through a 576-byte MTU: fragments towards the station, and
    // the station's own fragments back.
    ASSERT_EQ(interop::sh(peer("ip link set " + tap + " mtu 576")), 0);
    reopen_echo();
    ASSERT_EQ(interop::sh("head -c 1200 /dev/urandom > " + file("big.bin")), 0);
    EXPECT_EQ(serve_while(std::string("socat -t 1 - UDP:") + station_text + ":7000 < " + file("big.bin") + " > " +
                          file("big.out")),
              0);
    EXPECT_EQ(interop::read_file(file("big.out")).size(), 1200u);
    EXPECT_EQ(interop::read_file(file("big.out")), interop::read_file(file("big.bin")));
}

TEST_F(StationOnTap, AStationSocketSendsToALinuxListener) {
    job listener(peer("timeout 8 socat -u UDP-RECV:7001 OPEN:" + file("got.txt") + ",creat,append"));
    net_socket s{};
    ASSERT_EQ(udp_open(&s, 0, linux_address, 7001, nullptr), 1);
    const uint8_t text[] = "from the station\n";
    // Until the listener is up the datagrams are refused; send until one arrives.
    EXPECT_TRUE(serve_until(
        [&] {
            if (s.kind == net_kind_udp) udp_write(&s, text, sizeof text - 1, 0);
            else udp_open(&s, 0, linux_address, 7001, nullptr);
            usleep(100000);
            return !interop::read_file(file("got.txt")).empty();
        },
        8));
    EXPECT_EQ(interop::read_file(file("got.txt")).substr(0, sizeof text - 1), "from the station\n");
}

TEST_F(StationOnTap, ADatagramToAClosedPortIsRefusedOnLinux) {
    const std::string script = std::string("/usr/bin/python3 -c \"import socket; s=socket.socket(socket.AF_INET, "
                                           "socket.SOCK_DGRAM); s.connect(('") +
                               station_text +
                               "', 7999)); s.send(b'x'); s.settimeout(3)\n"
                               "try:\n    s.recv(10)\nexcept ConnectionRefusedError:\n    print('refused')\"";
    EXPECT_EQ(serve_while(script + " > " + file("refused.txt")), 0);
    EXPECT_EQ(interop::read_file(file("refused.txt")), "refused\n");
}

TEST_F(StationOnTap, CraftedPacketsLeaveTheStationAnsweringNormally) {
    if (interop::sh("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-scapy";
    open_echo();
    net_socket victim{};
    ASSERT_EQ(udp_open(&victim, 7002, linux_address, 7003, nullptr), 1);
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", pkt_my_hw[0], pkt_my_hw[1], pkt_my_hw[2],
                  pkt_my_hw[3], pkt_my_hw[4], pkt_my_hw[5]);
    const std::string barrage = std::string("/usr/bin/python3 ") + IP_INTEROP_SCRIPTS + "/barrage.py " + tap + " " +
                                mac + " " + station_text + " 10.199.1.1 > " + file("barrage.txt") + " 2>&1";
    EXPECT_EQ(serve_while(barrage, 40), 0) << interop::read_file(file("barrage.txt"));
    // The Port Unreachable that quoted the victim's datagram closed it; the
    // echo socket was quoted by nothing and still works.
    EXPECT_EQ(victim.kind, net_kind_closed);
    EXPECT_EQ(slots_not_accounted(), 0);
    EXPECT_EQ(serve_while(std::string("ping -c 2 -i 0.2 -W 2 ") + station_text + " > " + file("ping.txt")), 0);
    reopen_echo();
    EXPECT_EQ(serve_while(std::string("printf again | socat -t 1 - UDP:") + station_text + ":7000 > " +
                          file("out.txt")),
              0);
    EXPECT_EQ(interop::read_file(file("out.txt")), "again");
}

}  // namespace
