// Ping's echo requests, the round trip they yield, and the socket status
// queries.
#include <cstring>

#include "net/net.h"
#include "net/tests/station.h"
#include "net/tests/teletype_capture.h"
#include "pc/clock.h"

namespace {

using namespace station;

// Echo requests go out through ping_send and are read back from the sim's sent frames; replies are
// injected, taken in by poll and collected with icmp_take_ping_reply. The send stamp travels
// inside the request, so a reply has to return it unchanged for the round trip to come out right.
// know supplies a hardware address beforehand; without it ping_send has to resolve the host first.
// The last two tests fill socket records by hand and use no network.
class Ping : public fixture {};

TEST_F(Ping, AnAddressEndingIn255IsRefusedWithoutAnyFrameWhateverTheNetmask) {
    teletype_capture::install();
    // The last mask leaves no host bits at all, yet the address is still refused: the last byte
    // decides, not the subnet.
    for (uint32_t netmask : {0xFFFFFF00u, 0xFFFF0000u, 0xFFFFFFFFu}) {
        cfg_netmask = netmask;
        EXPECT_EQ(ping_send(0x0A0000FF, 0, 64, 0, nullptr), -1);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(teletype_capture::text, "\r\nPING: Cannot ping a network!\n\r\r\nPING: Cannot ping a network!\n\r"
                                      "\r\nPING: Cannot ping a network!\n\r");
    cfg_netmask = 0xFFFF0000;
    know(0x0A00FF01, peer_hw);
    // Here 255 stands in the third byte and the last is 1, so the request goes out.
    EXPECT_EQ(ping_send(0x0A00FF01, 0, 64, 0, nullptr), 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Ping, TheEchoRequestCarriesTheStampAndDataInMachineOrder) {
    know(peer_ip, peer_hw);
    uint32_t stamp = 0;
    ASSERT_EQ(ping_send(peer_ip, 0x11223344, 32, 0x10, &stamp), 0);
    // Compares two readings of the clock, so it relies on no tick passing since ping_send took the
    // stamp.
    EXPECT_EQ(stamp, deadline_after_seconds(1));
    ASSERT_EQ(ping_send(peer_ip, 0, 64, 0, nullptr), 0);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    const sent_frame& f = frames[0];
    EXPECT_TRUE(f.hw_is(peer_hw));
    const uint8_t* ip = f.ip();
    EXPECT_EQ(ip[0], 0x45);
    EXPECT_EQ(ip[1], 0x10);
    // 20 bytes of IP header, 8 of ICMP header and 4 of data.
    EXPECT_EQ(ip_total_bytes(ip), 32);
    EXPECT_EQ(wire_get16(ip + 6), 0);
    EXPECT_EQ(ip[8], 32);
    EXPECT_EQ(ip[9], 1);
    // Summed together with its stored checksum, a correct header gives 0xFFFF. The ICMP part is
    // checked the same way below.
    EXPECT_EQ(inet_checksum(ip, 20), 0xFFFF);
    EXPECT_EQ(ip_source(ip), my_ip);
    EXPECT_EQ(ip_destination(ip), peer_ip);
    const uint8_t* icmp = f.payload();
    EXPECT_EQ(icmp[0], 8);
    EXPECT_EQ(icmp[1], 0);
    EXPECT_EQ(inet_checksum(icmp, 12), 0xFFFF);
    // The stamp fills the four bytes where an echo carries identifier and sequence number. It is
    // read in machine order because the peer merely copies it back.
    EXPECT_EQ(host_get32(icmp + 4), stamp);
    EXPECT_EQ(host_get32(icmp + 8), 0x11223344u);
    // Identifications 0 and 1 in network order, from ping's own counter.
    EXPECT_EQ(wire_get16(frames[0].ip() + 4), 0);
    EXPECT_EQ(wire_get16(frames[1].ip() + 4), 1);
    // The stack's shared counter has not moved, although two datagrams were sent.
    EXPECT_EQ(ip_id, 0);
}

TEST_F(Ping, AnEchoedRequestYieldsItsRoundTripAndData) {
    know(peer_ip, peer_hw);
    // The peer echoes every request at once, as a host does.
    pc::nic_sim_on_send([](const pc::frame_bytes& f) {
        // Lets through IP frames (type 0x0800) whose protocol byte is 1 and whose first ICMP byte,
        // at 14 + 20 = 34, is 8, an echo request. ARP and other traffic is left unanswered.
        if (wire_get16(&f[12]) != 0x0800 || f[14 + 9] != 1 || f[34] != 8) return;
        // Bytes 38 to 41 are the stamp and 42 to 45 the data; both go back as they came.
        bytes rest(f.begin() + 38, f.begin() + 42), data(f.begin() + 42, f.begin() + 46);
        pc::nic_sim_inject(ethernet(make_ip({}, make_icmp(0, 0, rest, data))));
    });
    ASSERT_EQ(ping_send(peer_ip, 0xABCD0123, 64, 0, nullptr), 0);
    // The reply was injected during ping_send, but it takes this poll to bring it through IP and
    // ICMP input.
    poll();
    uint32_t data = 0;
    EXPECT_EQ(icmp_take_ping_reply(peer_ip, &data), 0);  // no tick has passed
    EXPECT_EQ(data, 0xABCD0123u);
}

TEST_F(Ping, AHostWhoseAddressCannotBeResolvedIsRefused) {
    teletype_capture::install();
    EXPECT_EQ(ping_send(0xC0000209, 0, 64, 0, nullptr), -1);  // off the subnet, no gateway
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ping_send(peer_ip, 0, 64, 0, nullptr), -1);  // silent for 5 seconds
    EXPECT_GE(sent().size(), 17u);                          // ARP requests only
    EXPECT_EQ(teletype_capture::text, "\r\nPING: Cannot resolve host's hardware address\n\r"
                                      "\r\nPING: Cannot resolve host's hardware address\n\r");
}

TEST_F(Ping, NothingIsPrintedOnSuccessUnlessDebugging) {
    know(peer_ip, peer_hw);
    teletype_capture::install();
    ASSERT_EQ(ping_send(peer_ip, 0, 64, 0, nullptr), 0);
    EXPECT_EQ(teletype_capture::text, "");
    // The earlier send left the text empty, so the line expected below comes from the second send
    // alone.
    net_set_debug(1);
    ASSERT_EQ(ping_send(peer_ip, 0, 64, 0, nullptr), 0);
    EXPECT_EQ(teletype_capture::text, "\n\rPING: Destination Hardware :02 00 00 00 00 01 \n\r");
}

TEST_F(Ping, TheRoundTripIsTheTicksBetweenRequestAndReply) {
    know(peer_ip, peer_hw);
    uint32_t stamp = 0;
    ASSERT_EQ(ping_send(peer_ip, 7, 64, 0, &stamp), 0);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    const uint8_t* request = frames[0].payload();
    // Ten ticks later the peer's reply arrives.
    const uint32_t until = now() + 10;
    while (now() < until) pc::advance_ns(10'000'000);
    // `request` points into `frames`, which must stay alive until these copies are made.
    bytes rest(request + 4, request + 8), data(request + 8, request + 12);
    inject_ip(make_ip({}, make_icmp(0, 0, rest, data)));
    poll();
    uint32_t echoed = 0;
    EXPECT_EQ(icmp_take_ping_reply(peer_ip, &echoed), 10);
    EXPECT_EQ(echoed, 7u);
}

TEST_F(Ping, StatusQueriesReportKindStateAndSendBufferFilling) {
    net_tcp_socket t{};
    t.kind = net_kind_tcp;
    t.state = tcp_state_established;
    t.tx_count = 100;
    EXPECT_EQ(net_socket_kind(&t), 2);
    EXPECT_STREQ(net_state_text(&t), "Established");
    EXPECT_EQ(net_tx_used(&t), 100);
    // Used and free add up to the send buffer: 100 + 1948 = 2048.
    EXPECT_EQ(net_tx_free(&t), 1948);
    t.state = tcp_state_close_msl;
    EXPECT_STREQ(net_state_text(&t), "CloseMSL");
    // The kind field still says TCP and tx_count is still 100. An unknown state outweighs both:
    // the kind is reported as 0 and no free space is offered.
    t.state = 13;  // not a state
    EXPECT_EQ(net_socket_kind(&t), 0);
    EXPECT_STREQ(net_state_text(&t), "Not an active socket");
    EXPECT_EQ(net_tx_free(&t), 0);

    net_socket u{};
    u.kind = net_kind_udp;
    EXPECT_EQ(net_socket_kind(&u), 1);
    EXPECT_STREQ(net_state_text(&u), "UDP Socket");
    // A UDP socket has no send buffer to report, so used and free are both 0 and do not add up to
    // a size.
    EXPECT_EQ(net_tx_used(&u), 0);
    EXPECT_EQ(net_tx_free(&u), 0);
    u.kind = net_kind_closed;
    EXPECT_STREQ(net_state_text(&u), "Not an active socket");
}

// CORDWELL's build counts a connection open while data can still flow;
// TFTPXFER's counts every state from Established on, the closing ones and
// Closed too.
TEST_F(Ping, IsOpenCountsTheStatesEachBuildTakesForOpen) {
    // One row holds the expected answer for both builds, so a state added later needs both columns
    // filled.
    struct state_case {
        const char* what;
        uint16_t state;
        int cordwell, tftpxfer;
    };
    const state_case cases[] = {
        {"Listen", tcp_state_listen, 0, 0},          {"SynSent", tcp_state_syn_sent, 0, 0},
        {"SynRcvd", tcp_state_syn_rcvd, 0, 0},       {"Established", tcp_state_established, 1, 1},
        {"EstClosing", tcp_state_est_closing, 1, 1}, {"FinWait1", tcp_state_fin_wait1, 0, 1},
        {"FinWait2", tcp_state_fin_wait2, 0, 1},     {"CloseWait", tcp_state_close_wait, 1, 1},
        {"Closing", tcp_state_closing, 0, 1},        {"LastAck", tcp_state_last_ack, 0, 1},
        {"TimeWait", tcp_state_time_wait, 0, 1},     {"CloseMSL", tcp_state_close_msl, 0, 1},
        {"Closed", tcp_state_closed, 0, 1},
    };
    // The name of the variant linked in selects the column. The columns differ in the rows from
    // FinWait1 on, except CloseWait, which is open in both.
    const bool tftpxfer = std::strcmp(net_variant::name, "tftpxfer") == 0;
    net_tcp_socket t{};
    t.kind = net_kind_tcp;
    for (const state_case& c : cases) {
        t.state = c.state;
        EXPECT_EQ(net_is_open(&t), tftpxfer ? c.tftpxfer : c.cordwell) << c.what << " in " << net_variant::name;
    }
    net_socket u{};
    u.kind = net_kind_udp;
    // UDP has no connection state, so the kind alone decides.
    EXPECT_EQ(net_is_open(&u), 1);
    u.kind = net_kind_closed;
    EXPECT_EQ(net_is_open(&u), 0);
}

}  // namespace
