// Frames through the tap backend reach the Linux kernel of another network
// namespace: the link layer sends an ARP request for the peer's address,
// Linux answers it, and tshark on the TAP device sees both.
#include "tests/link/interop.h"

#include "pc/nic/nic.h"
#include "pc/pic.h"

namespace {

using interop::bytes;

const uint8_t station_ip[4] = {10, 199, 0, 2};
const uint8_t peer_ip[4] = {10, 199, 0, 1};

void send_arp_request() {
    uint8_t* arp = pkt_format(pkt_bcast_hw, pkt_word_arp);
    interop::put16(arp + 0, 1);       // hardware: Ethernet
    interop::put16(arp + 2, 0x0800);  // protocol: IP
    arp[4] = 6;
    arp[5] = 4;
    interop::put16(arp + 6, 1);  // request
    std::memcpy(arp + 8, pkt_my_hw, 6);
    std::memcpy(arp + 14, station_ip, 4);
    std::memcpy(arp + 24, peer_ip, 4);
    ASSERT_EQ(pkt_send(28), 0);
}

TEST(tap_backend, an_arp_request_is_answered_by_linux_in_another_namespace) {
    const std::string why = interop::why_no_namespaces({"ip", "tshark"});
    if (!why.empty()) GTEST_SKIP() << why;

    const std::string tap = "lnktap" + std::to_string(getpid() % 100000);
    const interop::namespace_pair spaces("lnk");

    ASSERT_EQ(interop::start_link("tap:" + tap), 0);

    // The TAP device's kernel side goes to the peer's namespace; the card
    // keeps its descriptor.
    ASSERT_TRUE(interop::move_device(tap, spaces.peer, "10.199.0.1/24"));

    char directory[] = "/tmp/lnk_tap_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string out = std::string(directory) + "/arp.txt";
    const std::string err = std::string(directory) + "/tshark.err";
    interop::background tshark(spaces.peer.run("tshark -i " + tap + " -n -l -f arp -c 2 -a duration:15 -T fields -e arp.opcode -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 > " + out + " 2> " + err));
    for (int i = 0; i < 100 && interop::read_file(err).find("Capturing on") == std::string::npos; ++i)
        usleep(100000);
    ASSERT_NE(interop::read_file(err).find("Capturing on"), std::string::npos) << interop::read_file(err);

    // tshark may start seeing packets a moment after it says it captures,
    // so the request goes out again until it has seen two ARP packets.
    bytes reply;
    for (int attempt = 0; attempt < 20 && !tshark.done(); ++attempt) {
        send_arp_request();
        const bytes answer = interop::wait_for_packet(
            [](uint16_t type, const uint8_t* packet) {
                return type == pkt_word_arp && interop::get16(packet + 6) == 2;
            },
            250000000);
        if (reply.empty()) reply = answer;
        usleep(200000);
    }
    ASSERT_FALSE(reply.empty()) << "no ARP reply came back through the TAP device";
    EXPECT_EQ(std::memcmp(reply.data() + 14, peer_ip, 4), 0);
    EXPECT_EQ(std::memcmp(reply.data() + 18, pkt_my_hw, 6), 0);
    EXPECT_EQ(std::memcmp(reply.data() + 24, station_ip, 4), 0);

    tshark.finish(5);
    const std::string seen = interop::read_file(out);
    EXPECT_NE(seen.find("1\t10.199.0.2\t10.199.0.1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("2\t10.199.0.1\t10.199.0.2"), std::string::npos) << seen;
    interop::sh(std::string("rm -rf ") + directory);
}

// Linux answers a frame written to the TAP device before the write
// returns; the card takes that answer in with the send, so that a busy
// CPU, which looks at its descriptors only now and then, has it at once.
TEST(tap_backend, the_answer_linux_makes_while_taking_a_frame_is_in_the_card_when_the_send_returns) {
    const std::string why = interop::why_no_namespaces({"ip"});
    if (!why.empty()) GTEST_SKIP() << why;

    const std::string tap = "lnkans" + std::to_string(getpid() % 100000);
    const interop::namespace_pair spaces("lna");
    ASSERT_EQ(interop::start_link("tap:" + tap), 0);
    ASSERT_TRUE(interop::move_device(tap, spaces.peer, "10.199.0.1/24"));

    const auto is_reply = [](uint16_t type, const uint8_t* packet) {
        return type == pkt_word_arp && interop::get16(packet + 6) == 2;
    };
    // The first request may meet a device still coming up.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        send_arp_request();
        answered = !interop::wait_for_packet(is_reply, 250000000).empty();
    }
    ASSERT_TRUE(answered) << "no ARP reply came back through the TAP device";

    constexpr int requests = 20;
    int in_at_once = 0;
    for (int i = 0; i < requests; ++i) {
        const uint64_t frames_before = pc::nic_get_counters().frames_in;
        send_arp_request();
        // No look at the host since the send: the reply is in the card
        // only if the send took it in.
        if (pc::pic_pending() || pc::nic_get_counters().frames_in != frames_before) ++in_at_once;
        EXPECT_FALSE(interop::wait_for_packet(is_reply, 1000000000).empty()) << "request " << i;
    }
    EXPECT_EQ(in_at_once, requests);
}

}  // namespace
