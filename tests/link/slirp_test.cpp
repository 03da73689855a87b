// The slirp backend with the real libslirp: its DHCP server answers the
// station's DISCOVER with an offer, its TFTP server sends a file from the
// TFTP root, and a host connection to a forwarded port reaches the station
// as a TCP SYN, all on the machine's one thread. No privileges are needed.
#include "tests/link/interop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

using interop::bytes;

const uint8_t no_address[4] = {0, 0, 0, 0};
const uint8_t everyone[4] = {255, 255, 255, 255};
const uint8_t station_ip[4] = {10, 0, 2, 15};
const uint8_t slirp_gateway_ip[4] = {10, 0, 2, 2};
// libslirp's own Ethernet address for its gateway and servers.
const uint8_t slirp_gateway_hw[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
const uint32_t transaction = 0x4C4E4B31;

class slirp_network : public ::testing::Test {
protected:
    void start(const std::string& hostfwd = "none", const std::string& tftp_root = "") {
        pc::machine_options options;
        options.net.hostfwd = hostfwd;
        options.net.tftp_root = tftp_root;
        ASSERT_EQ(interop::start_link("slirp", options), 0);
    }
    void TearDown() override { pc::reset_machine(); }

    // A BOOTP request with DHCP message type DISCOVER, broadcast.
    static void send_discover() {
        uint8_t* ip = pkt_format(pkt_bcast_hw, pkt_word_ip);
        uint8_t* udp = ip + 20;
        uint8_t* bootp = udp + 8;
        const uint16_t bootp_length = 300;
        bootp[0] = 1;  // request
        bootp[1] = 1;  // Ethernet
        bootp[2] = 6;
        interop::put16(bootp + 4, uint16_t(transaction >> 16));
        interop::put16(bootp + 6, uint16_t(transaction));
        interop::put16(bootp + 10, 0x8000);  // answer by broadcast
        std::memcpy(bootp + 28, pkt_my_hw, 6);
        const uint8_t options[] = {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255};
        std::memcpy(bootp + 236, options, sizeof options);
        interop::put16(udp + 0, 68);
        interop::put16(udp + 2, 67);
        interop::put16(udp + 4, uint16_t(8 + bootp_length));
        interop::ipv4_header(ip, 17, no_address, everyone, uint16_t(8 + bootp_length));
        ASSERT_EQ(pkt_send(uint16_t(20 + 8 + bootp_length)), 0);
    }

    // Answers libslirp's ARP request for the station's address.
    static void answer_arp(const uint8_t* request) {
        uint8_t* arp = pkt_format(request + 8, pkt_word_arp);
        std::memcpy(arp, request, 8);
        interop::put16(arp + 6, 2);
        std::memcpy(arp + 8, pkt_my_hw, 6);
        std::memcpy(arp + 14, request + 24, 4);
        std::memcpy(arp + 18, request + 8, 10);
        pkt_send(28);
    }
};

// A port of this host that nobody uses: the kernel picks one, which is
// then given back.
sockaddr_in free_local_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    close(probe);
    return local;
}

// Threads of this process: libslirp must run on the machine's own thread,
// from interrupt points and halt, never from a thread of its own.
int host_threads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The value of DHCP option `code` in a BOOTP message, or -1.
int dhcp_option(const uint8_t* bootp, size_t length, uint8_t code) {
    for (size_t at = 240; at + 1 < length && bootp[at] != 255;) {
        if (bootp[at] == 0) {
            ++at;
            continue;
        }
        if (bootp[at] == code) return bootp[at + 2];
        at += 2 + bootp[at + 1];
    }
    return -1;
}

TEST_F(slirp_network, a_dhcp_discover_gets_libslirps_offer) {
    start();
    send_discover();
    const bytes offer = interop::wait_for_packet([](uint16_t type, const uint8_t* packet) {
        return type == pkt_word_ip && packet[9] == 17 && interop::get16(packet + 20) == 67;
    });
    ASSERT_FALSE(offer.empty()) << "no answer from libslirp's DHCP server";
    const uint8_t* bootp = offer.data() + 28;
    EXPECT_EQ(bootp[0], 2);  // reply
    EXPECT_EQ((uint32_t(interop::get16(bootp + 4)) << 16) | interop::get16(bootp + 6), transaction);
    EXPECT_EQ(std::memcmp(bootp + 16, station_ip, 4), 0) << "offered address";
    EXPECT_EQ(std::memcmp(bootp + 28, pkt_my_hw, 6), 0);
    EXPECT_EQ(dhcp_option(bootp, offer.size() - 28, 53), 2) << "DHCP message type OFFER";
    EXPECT_EQ(host_threads(), 1);
}

TEST_F(slirp_network, an_idle_network_lets_the_processor_rest) {
    // A forward, so that libslirp has a listening socket to watch.
    start("tcp:127.0.0.1:" + std::to_string(ntohs(free_local_port().sin_port)) + "-:23");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bytes nothing = interop::wait_for_packet([](uint16_t, const uint8_t*) { return false; }, 2000000000);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(nothing.empty());
    const auto used_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    // Two seconds of waiting: a busy loop would use all of them.
    EXPECT_LT(used_us(after) - used_us(before), 200000L);
}

TEST_F(slirp_network, a_tftp_read_request_gets_the_first_block_from_the_tftp_root) {
    char root[] = "/tmp/lnk_tftp_XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string contents = "served by libslirp from the TFTP root\n";
    {
        FILE* file = std::fopen((std::string(root) + "/HELLO.TXT").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(contents.c_str(), file);
        std::fclose(file);
    }
    start("none", root);

    uint8_t* ip = pkt_format(slirp_gateway_hw, pkt_word_ip);
    uint8_t* udp = ip + 20;
    uint8_t* tftp = udp + 8;
    const char request[] = "\0\1HELLO.TXT\0octet";  // RRQ, file name, mode
    const uint16_t request_length = sizeof request;  // with the mode's terminating zero
    std::memcpy(tftp, request, request_length);
    interop::put16(udp + 0, 10069);
    interop::put16(udp + 2, 69);
    interop::put16(udp + 4, uint16_t(8 + request_length));
    interop::ipv4_header(ip, 17, station_ip, slirp_gateway_ip, uint16_t(8 + request_length));
    ASSERT_EQ(pkt_send(uint16_t(20 + 8 + request_length)), 0);

    const bytes data = interop::wait_for_packet([](uint16_t type, const uint8_t* packet) {
        if (type == pkt_word_arp && interop::get16(packet + 6) == 1) {
            answer_arp(packet);
            return false;
        }
        return type == pkt_word_ip && packet[9] == 17 && interop::get16(packet + 22) == 10069;
    });
    interop::sh(std::string("rm -rf ") + root);
    ASSERT_FALSE(data.empty()) << "no answer from libslirp's TFTP server";
    // The block is short, so acknowledging it ends the transfer (and
    // libslirp lets go of the session).
    uint8_t* ack_ip = pkt_format(slirp_gateway_hw, pkt_word_ip);
    uint8_t* ack = ack_ip + 20;
    interop::put16(ack + 0, 10069);
    std::memcpy(ack + 2, data.data() + 20, 2);  // to the port the block came from
    interop::put16(ack + 4, 8 + 4);
    interop::put16(ack + 8, 4);  // ACK
    interop::put16(ack + 10, 1);
    interop::ipv4_header(ack_ip, 17, station_ip, slirp_gateway_ip, 8 + 4);
    ASSERT_EQ(pkt_send(20 + 8 + 4), 0);
    EXPECT_EQ(std::memcmp(data.data() + 12, slirp_gateway_ip, 4), 0);
    EXPECT_EQ(interop::get16(data.data() + 28), 3) << "DATA";
    EXPECT_EQ(interop::get16(data.data() + 30), 1) << "block 1";
    EXPECT_EQ(interop::get16(data.data() + 24), 8 + 4 + contents.size()) << "the whole file in the first block";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 32), contents.size()), contents);
}

TEST_F(slirp_network, a_host_connection_to_a_forwarded_port_arrives_as_a_syn) {
    sockaddr_in local = free_local_port();
    const uint16_t port = ntohs(local.sin_port);

    start("tcp:127.0.0.1:" + std::to_string(port) + "-:23");
    const interop::scoped_fd client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(client.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);

    const bytes syn = interop::wait_for_packet([](uint16_t type, const uint8_t* packet) {
        if (type == pkt_word_arp && interop::get16(packet + 6) == 1) {
            answer_arp(packet);
            return false;
        }
        return type == pkt_word_ip && packet[9] == 6 && (packet[20 + 13] & 0x02);
    });
    ASSERT_FALSE(syn.empty()) << "the forwarded connection never reached the station";
    EXPECT_EQ(std::memcmp(syn.data() + 16, station_ip, 4), 0);
    EXPECT_EQ(interop::get16(syn.data() + 22), 23);
}

TEST_F(slirp_network, a_forward_that_cannot_listen_is_a_bad_setting) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof local;
    getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string forward = "tcp:127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "-:23";
    EXPECT_EXIT(start(forward), ::testing::ExitedWithCode(2), "PC_HOSTFWD=" + forward + ": cannot listen");
    close(holder);
}

}  // namespace
