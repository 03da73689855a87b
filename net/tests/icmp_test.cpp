// ICMP: echo answers, the echo-reply record, and errors passed on to the
// sockets they quote.
#include "net/tests/station.h"
#include "net/tests/teletype_capture.h"

namespace {

using namespace station;

// Injects hand-made datagrams into the simulated network card, polls the stack, and then checks
// the frames sent, the socket records or the console text. The helpers build echo requests and
// ICMP errors, and set up the UDP or TCP socket that an error's quoted ports should match. A test
// has to poll between injecting and looking, since the stack handles packets during the poll. Many
// tests end by checking that every packet slot is free again, for dropped packets as well as
// answered ones.
class Icmp : public fixture {
protected:
    // Type 8 with identifier 0x1234 and sequence number 7, which the answer has to repeat.
    // `options` is the number of bytes of IP options put in the header.
    static bytes echo_request(uint32_t destination, size_t data = 32, int options = 0) {
        ip_spec spec;
        spec.destination = destination;
        spec.options = options;
        return make_ip(spec, make_icmp(8, 0, {0x12, 0x34, 0x00, 0x07}, sequence(data)));
    }

    // An ICMP error quoting a datagram that the station sent from
    // `own_port` to the peer's `peer_port` over `protocol`.
    static bytes error_quoting(uint8_t type, uint8_t code, uint8_t protocol, uint16_t own_port, uint16_t peer_port,
                               const bytes& rest = {0, 0, 0, 0}, size_t quoted_payload = 8) {
        // The quoted datagram runs from the station to the peer, the reverse of the error around
        // it, so its source port is the station's own.
        ip_spec original;
        original.source = my_ip;
        original.destination = peer_ip;
        original.protocol = protocol;
        bytes transport(quoted_payload);
        wire_put16(&transport[0], own_port);
        wire_put16(&transport[2], peer_port);
        bytes quoted = make_ip(original, transport);
        return make_ip({}, make_icmp(type, code, rest, quoted));
    }

    // The peer's hardware address is made known first, so that opening the socket does not depend
    // on an ARP answer.
    void open_udp(net_socket& s, uint16_t own_port, uint16_t peer_port) {
        know(peer_ip, peer_hw);
        ASSERT_EQ(udp_open(&s, own_port, peer_ip, peer_port, nullptr), 1);
    }

    // Puts an established connection on the list without a handshake. There is one record per
    // test, and a second call would wipe and relink it. The timing and window values are chosen so
    // that a back-off shows, and the counts are nonzero so that clearing them on close shows too.
    net_tcp_socket& tcp_connection(uint16_t own_port, uint16_t peer_port) {
        std::memset(&tcp, 0, sizeof tcp);
        tcp.kind = net_kind_tcp;
        tcp.state = tcp_state_established;
        tcp.own_port = own_port;
        tcp.peer_port = peer_port;
        tcp.peer_ip = peer_ip;
        tcp.own_ip = my_ip;
        tcp.cwnd = 8;
        tcp.cwnd_count = 3;
        tcp.rto = 10;
        tcp.srtt8 = 40;
        tcp.rttvar4 = 20;
        tcp.tx_count = 100;
        tcp.rx_count = 5;
        tcp.unhappy = 1;
        tcp.next = tcp_list;
        tcp_list = &tcp;
        return tcp;
    }

    net_tcp_socket tcp{};
};

// The answer comes from the address that was asked, not from the station's main one. Apart from
// the type and checksum, the ICMP message returns unchanged.
TEST_F(Icmp, AnEchoRequestIsAnsweredWithItsMessageFromTheAddressAsked) {
    // One extra address is allowed, so my_ip + 1 counts as the station's own.
    cfg_multihomes = 1;
    for (uint32_t destination : {my_ip, my_ip + 1}) {
        bytes request = echo_request(destination);
        inject_ip(request);
        poll();
        auto frames = sent();
        ASSERT_EQ(frames.size(), 1u);
        const sent_frame& f = frames[0];
        EXPECT_TRUE(f.hw_is(peer_hw));
        EXPECT_TRUE(f.is_ip(ip_proto_icmp));
        // Summing a header together with its stored checksum gives 0xFFFF when the checksum is
        // right, so no expected value has to be worked out.
        EXPECT_EQ(inet_checksum(f.ip(), 20), 0xFFFF);
        EXPECT_EQ(f.ip()[8], 250);
        EXPECT_EQ(ip_source(f.ip()), destination);
        EXPECT_EQ(ip_destination(f.ip()), peer_ip);
        ASSERT_EQ(f.payload_length(), int(request.size()) - 20);
        EXPECT_EQ(f.payload()[0], 0);
        EXPECT_EQ(inet_checksum(f.payload(), uint16_t(f.payload_length())), 0xFFFF);
        // Compares from the identifier on: byte 4 of the ICMP message, which is byte 24 of the
        // request behind its 20-byte IP header.
        EXPECT_EQ(std::memcmp(f.payload() + 4, request.data() + 24, request.size() - 24), 0);
    }
    // ICMP output numbers its datagrams from 0.
    EXPECT_EQ(icmp_id, 2);
    EXPECT_EQ(free_slots(), pkt_slots);
}

class IcmpOnSlip : public Icmp {
protected:
    // Set in the constructor, which runs before SetUp, so that the station is already started in
    // SLIP mode.
    IcmpOnSlip() { slip = true; }
};

// SLIP frames are bare datagrams: the answers carry no link header and no
// padding, and no sender address is read from before the packet.
TEST_F(IcmpOnSlip, EchoesAndPortUnreachablesGoBackAsBareDatagrams) {
    // With 4 data bytes the datagram is 20 + 8 + 4 = 32 bytes, short enough that an Ethernet frame
    // would have to be padded.
    const bytes request = echo_request(my_ip, 4);
    inject_ip(request);
    inject_ip(make_udp_ip(3000, 2000, {'x'}));
    poll();
    // The frames are taken raw from the card, since byte 0 is already the IP header and there is
    // no link header to skip.
    auto frames = pc::nic_sim_take_sent();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        ASSERT_GE(f.size(), 20u);
        EXPECT_EQ(ip_total_bytes(f.data()), int(f.size())) << "no padding";
        EXPECT_EQ(ip_destination(f.data()), peer_ip);
        EXPECT_EQ(f[9], ip_proto_icmp);
    }
    // Equal identifications: the later slot, the datagram, is handled first.
    const auto& unreachable = frames[0];
    const auto& reply = frames[1];
    EXPECT_EQ(unreachable[20], 3) << "destination unreachable";
    EXPECT_EQ(unreachable[21], 3) << "port unreachable";
    EXPECT_EQ(reply[20], 0) << "echo reply";
    EXPECT_EQ(reply.size(), request.size());
    EXPECT_EQ(free_slots(), pkt_slots);
}

// The request's header is 24 bytes long and the answer's 20: the options are not sent back, and
// the ICMP message must be found behind them.
TEST_F(Icmp, AnEchoRequestBehindHeaderOptionsIsAnswered) {
    inject_ip(echo_request(my_ip, 16, 4));
    poll();
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].ip_header(), 20);
    EXPECT_EQ(frames[0].payload_length(), 8 + 16);
}

TEST_F(Icmp, EchoRequestsThatMustNotBeAnsweredAreNot) {
    // Without extra addresses, my_ip + 1 belongs to somebody else.
    cfg_multihomes = 0;
    bytes bad_icmp = echo_request(my_ip);
    // Byte 30 lies in the echo data, behind 20 bytes of IP and 8 of ICMP header, so the message is
    // otherwise well formed.
    bad_icmp[30] ^= 1;  // ICMP checksum no longer matches
    ip_spec spec;
    spec.bad_checksum = true;
    const bytes cases[] = {
        echo_request(my_ip + 1),              // not one of our addresses
        echo_request(0x0A0000FF),             // a broadcast
        bad_icmp,
        make_ip(spec, make_icmp(8, 0, {}, sequence(8))),  // bad header checksum
    };
    for (const auto& c : cases) inject_ip(c);
    poll();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Icmp, AnEchoWhoseReplyWouldNotFitOneFrameIsNotAnswered) {
    // Reassembled, the request holds 1488 ICMP bytes: its reply would need a
    // 1522-byte frame. 1480 bytes just fit.
    for (size_t data : {1480u - 8u, 1488u - 8u}) {
        // The two messages are 1480 and 1488 bytes. With 20 bytes of IP and 14 of Ethernet header
        // they would make frames of 1514 and 1522 bytes.
        const bytes icmp = make_icmp(8, 0, {0, 1, 0, 1}, sequence(data));
        ip_spec spec;
        // A different identification for each size keeps the fragments of one request from being
        // joined with those of the other.
        spec.identification = uint16_t(data);
        spec.fragment = ip_flag_more_fragments;
        inject_ip(make_ip(spec, bytes(icmp.begin(), icmp.begin() + 1000)));
        // Offsets count in units of 8 bytes, so the second piece starts at 125. The assignment
        // also drops the more-fragments flag, which marks this piece as the last.
        spec.fragment = 1000 / 8;
        inject_ip(make_ip(spec, bytes(icmp.begin() + 1000, icmp.end())));
        poll();
        auto frames = sent();
        EXPECT_EQ(frames.size(), data + 8 == 1480 ? 1u : 0u) << data;
        if (!frames.empty()) {
            EXPECT_EQ(frames[0].frame.size(), 1514u);
        }
    }
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Icmp, MalformedHeadersAreDroppedWithoutReadingPastThePacket) {
    bytes good = echo_request(my_ip);
    // Applies one change and then makes the header checksum right again, so that the packet is
    // dropped for the changed field and not for its checksum.
    auto with = [&](auto change) {
        bytes b = good;
        change(b);
        // The checksum field has to be zero while the new sum is formed. The length follows the
        // changed header length, at most 20 bytes: 0x44 gives 4 * 4 = 16.
        host_put16(&b[10], 0);
        host_put16(&b[10], uint16_t(~inet_checksum(b.data(), uint16_t(std::min<int>(20, (b[0] & 15) * 4)))));
        return b;
    };
    const bytes cases[] = {
        with([](bytes& b) { b[0] = 0x44; }),                      // header length below 5
        with([](bytes& b) { wire_put16(&b[2], 1601); }),          // total beyond any slot
        with([](bytes& b) { wire_put16(&b[2], 19); }),            // total below the header
        with([](bytes& b) { wire_put16(&b[2], 24); }),            // ICMP too short for a message
        with([](bytes& b) { b[9] = 99; }),                        // unknown protocol
    };
    for (const auto& c : cases) inject_ip(c);
    // A frame cut short: the header claims more than arrived.
    bytes truncated = echo_request(my_ip, 200);
    // The header announces 20 + 8 + 200 = 228 bytes, but 80 arrive.
    truncated.resize(80);
    inject_ip(truncated);
    poll();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(free_slots(), pkt_slots);
    // The unchanged request is still answered, so the malformed ones have not upset the stack.
    inject_ip(good);
    poll();
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Icmp, AnEchoReplyIsRecordedAndTakenOnceByItsSender) {
    // The time stamp travels in the identifier and sequence fields and comes back in the reply,
    // which lets the stack work out the round trip as 5 ticks.
    const uint32_t stamp = deadline_after_seconds(1) - 5;  // sent five ticks ago
    bytes rest(4), data(4);
    host_put32(rest.data(), stamp);
    host_put32(data.data(), 0xCAFEF00D);
    inject_ip(make_ip({}, make_icmp(0, 0, rest, data)));
    poll();
    uint32_t out = 0;
    // Asking for another host returns -1, leaves `out` untouched and does not use up the record.
    // The first call with the right address takes it, so the next one gets -1 again.
    EXPECT_EQ(icmp_take_ping_reply(0x0A000009, &out), -1);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(icmp_take_ping_reply(peer_ip, &out), 5);
    EXPECT_EQ(out, 0xCAFEF00Du);
    EXPECT_EQ(icmp_take_ping_reply(peer_ip, &out), -1);
}

// The error has to close the socket whose ports it quotes and leave the other one open and
// correctly linked.
TEST_F(Icmp, PortUnreachableClosesTheQuotedUdpSocketAndTakesItOffTheList) {
    net_socket other{}, target{};
    open_udp(other, 2001, 3001);
    open_udp(target, 2000, 3000);
    // Bytes still waiting to be read, to show that closing discards them.
    target.rx_count = 7;
    inject_ip(error_quoting(3, 3, ip_proto_udp, 2000, 3000));
    poll();
    EXPECT_EQ(target.kind, net_kind_closed);
    EXPECT_EQ(target.rx_count, 0);
    EXPECT_EQ(other.kind, net_kind_udp);
    ASSERT_EQ(udp_list, &other);
    EXPECT_EQ(other.next, nullptr);
    // Reopened, the record is on the list once.
    ASSERT_EQ(udp_open(&target, 2000, peer_ip, 3000, nullptr), 1);
    int count = 0;
    // Counts how often the record is met on the list. Linking it in a second time after an
    // incomplete removal would show here.
    for (net_socket* s = udp_list; s; s = s->next) count += s == &target;
    EXPECT_EQ(count, 1);
}

// The second error quotes 4 bytes of UDP header. Both ports are there, but the quote is shorter
// than the 8 bytes needed, so it is ignored although the ports match.
TEST_F(Icmp, UnreachableWithCode13OrAQuoteTooShortNotifiesNobody) {
    net_socket s{};
    open_udp(s, 2000, 3000);
    inject_ip(error_quoting(3, 13, ip_proto_udp, 2000, 3000));
    inject_ip(error_quoting(3, 3, ip_proto_udp, 2000, 3000, {0, 0, 0, 0}, 4));
    poll();
    EXPECT_EQ(s.kind, net_kind_udp);
    EXPECT_EQ(udp_list, &s);
}

// The first error just slows the connection down: the window falls from 8 to 1, and the timeout
// and both round-trip estimates grow fourfold, as from 10 to 40. The second closes it, clears its
// counts and takes it off the list.
TEST_F(Icmp, AConnectionSurvivesOneUnreachableAndIsGivenUpOnTheSecond) {
    net_tcp_socket& t = tcp_connection(1025, 23);
    inject_ip(error_quoting(3, 3, ip_proto_tcp, 1025, 23));
    poll();
    EXPECT_EQ(t.kind, net_kind_tcp);
    EXPECT_EQ(t.cwnd, 1);
    EXPECT_EQ(t.cwnd_count, 1);
    EXPECT_EQ(t.rto, 40);
    EXPECT_EQ(t.srtt8, 160);
    EXPECT_EQ(t.rttvar4, 80);
    inject_ip(error_quoting(3, 3, ip_proto_tcp, 1025, 23));
    poll();
    EXPECT_EQ(t.kind, net_kind_closed);
    ASSERT_NE(t.message, nullptr);
    EXPECT_STREQ(t.message, "Port Unreachable");
    EXPECT_EQ(t.tx_count, 0);
    EXPECT_EQ(t.rx_count, 0);
    EXPECT_EQ(t.unhappy, 0);
    EXPECT_EQ(tcp_list, nullptr);
}

TEST_F(Icmp, TimeExceededInTransitCountsAsUnreachableWithTheGenericMessage) {
    net_tcp_socket& t = tcp_connection(1025, 23);
    // Stands for an error already received, so that the single one injected here is the second and
    // closes the connection.
    t.icmp_count = 1;
    inject_ip(error_quoting(11, 0, ip_proto_tcp, 1025, 23));
    poll();
    EXPECT_EQ(t.kind, net_kind_closed);
    EXPECT_STREQ(t.message, "ICMP closed connection");
}

// Neither message closes the connection. A source quench gives the same back-off as a first
// unreachable, and a redirect replaces the hardware address the connection sends to.
TEST_F(Icmp, SourceQuenchBacksOffAndARedirectResolvesTheNewGateway) {
    net_tcp_socket& t = tcp_connection(1025, 23);
    inject_ip(error_quoting(4, 0, ip_proto_tcp, 1025, 23));
    poll();
    EXPECT_EQ(t.cwnd, 1);
    EXPECT_EQ(t.rto, 40);
    const uint8_t gateway_hw[6] = {0x02, 0, 0, 0, 0, 0x77};
    // The gateway is known beforehand, so the redirect is carried out without waiting for an ARP
    // answer.
    know(0x0A000077, gateway_hw);
    inject_ip(error_quoting(5, 1, ip_proto_tcp, 1025, 23, {10, 0, 0, 0x77}));
    poll();
    EXPECT_EQ(std::memcmp(t.peer_hw, gateway_hw, 6), 0);
    EXPECT_EQ(icmp_redirect_busy, 0);
    EXPECT_EQ(t.kind, net_kind_tcp);
}

// Here the gateway is unknown, so the stack sends an ARP query and polls for the answer while the
// redirect is still being handled. That inner polling must not take up the same redirect again.
TEST_F(Icmp, ARedirectIsHandledOnceAlthoughResolvingItsGatewayPollsTheStack) {
    net_tcp_socket& t = tcp_connection(1025, 23);
    // The redirect's console line is printed when debugging, and the test counts on it: one line
    // means that it was handled once.
    net_debug = 1;
    teletype_capture::install();
    // Static, so that the lambda below can use it without a capture.
    static constexpr uint8_t gateway_hw[6] = {0x02, 0, 0, 0, 0, 0x77};
    pc::nic_sim_on_send([](const pc::frame_bytes& f) {
        // Answers an ARP query (type 0x0806) from within the send itself, so the reply is waiting
        // when the stack next polls.
        if (wire_get16(&f[12]) == 0x0806)
            pc::nic_sim_inject(ethernet(arp_packet(2, gateway_hw, 0x0A000077, pkt_my_hw, my_ip), 0x0806));
    });
    inject_ip(error_quoting(5, 1, ip_proto_tcp, 1025, 23, {10, 0, 0, 0x77}));
    poll();
    pc::nic_sim_on_send(nullptr);
    EXPECT_EQ(teletype_capture::text, "\n\rICMP: Redirect for Host\n\r");
    EXPECT_EQ(std::memcmp(t.peer_hw, gateway_hw, 6), 0);
    EXPECT_EQ(free_slots(), pkt_slots);
}

// Each error differs from the connection in one point: own port, peer port or protocol. The
// unchanged window and error count show that all three have to match.
TEST_F(Icmp, ErrorsForOtherConnectionsLeaveThisOneAlone) {
    net_tcp_socket& t = tcp_connection(1025, 23);
    inject_ip(error_quoting(3, 3, ip_proto_tcp, 1026, 23));
    inject_ip(error_quoting(3, 3, ip_proto_tcp, 1025, 24));
    inject_ip(error_quoting(3, 3, ip_proto_udp, 1025, 23));
    poll();
    EXPECT_EQ(t.cwnd, 8);
    EXPECT_EQ(t.icmp_count, 0);
}

// No socket is open on port 4444. The answer holds 8 bytes of ICMP header, then the 20-byte IP
// header and first 8 bytes of the datagram: 36 in all, leaving out the 20 data bytes.
TEST_F(Icmp, PortUnreachableQuotesTheHeaderAndEightBytes) {
    bytes datagram = make_udp_ip(4000, 4444, sequence(20));
    inject_ip(datagram);
    poll();
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    const sent_frame& f = frames[0];
    ASSERT_TRUE(f.is_ip(ip_proto_icmp));
    EXPECT_TRUE(f.hw_is(peer_hw));
    EXPECT_EQ(f.payload_length(), 20 + 16);
    EXPECT_EQ(f.payload()[0], 3);
    EXPECT_EQ(f.payload()[1], 3);
    EXPECT_EQ(inet_checksum(f.payload(), 36), 0xFFFF);
    EXPECT_EQ(std::memcmp(f.payload() + 8, datagram.data(), 28), 0);
    EXPECT_EQ(ip_source(f.ip()), my_ip);
    EXPECT_EQ(ip_destination(f.ip()), peer_ip);
}

// Runs each type and code at debug levels 0 and 1. Two rows stay silent at both: unreachable with
// code 13, and a redirect with code 4.
TEST_F(Icmp, EachTypePrintsItsConsoleLineAlwaysOrOnlyWhenDebugging) {
    struct line_case {
        uint8_t type, code;
        const char* always;     // printed at debug level 0
        const char* debugging;  // printed at debug level 1
    } cases[] = {
        {0, 0, "", "Echo Reply"},
        {3, 0, "Network Unreachable", "Network Unreachable"},
        {3, 3, "Port Unreachable", "Port Unreachable"},
        {3, 4, "Fragmentation Needed and DF set", "Fragmentation Needed and DF set"},
        {3, 12, "Host TOS Unreachable", "Host TOS Unreachable"},
        {3, 13, "", ""},
        {4, 0, "", "Source Quench"},
        {5, 0, "", "Redirect for Network"},
        {5, 3, "", "Redirect for TOS and Host"},
        {5, 4, "", ""},
        {8, 0, "", "Echo Request"},
        {11, 0, "TTL Exceeded in Transit", "TTL Exceeded in Transit"},
        {11, 1, "Fragment Reassembly Time Exceeded", "Fragment Reassembly Time Exceeded"},
        {12, 0, "IP Parameter Problem", "IP Parameter Problem"},
        {13, 0, "", "Timestamp Request"},
        {14, 0, "", "Timestamp Reply"},
        {15, 0, "", "Info Request"},
        {16, 0, "", "Info Reply"},
        {42, 0, "", "Unknown Type"},
    };
    for (const auto& c : cases)
        for (int16_t level : {0, 1}) {
            net_set_debug(level);
            // Installed anew for each round, because the captured text is compared as a whole.
            teletype_capture::install();
            // Error types quote a datagram; the others carry plain data.
            bool quotes = c.type == 3 || c.type == 4 || c.type == 5 || c.type == 11;
            // No socket uses port 7 here, so the quoted errors have nothing to close and the
            // console line is what remains to check.
            inject_ip(quotes ? error_quoting(c.type, c.code, ip_proto_udp, 7, 7)
                             : make_ip({}, make_icmp(c.type, c.code, {0, 0, 0, 0}, sequence(28))));
            poll();
            const char* text = level ? c.debugging : c.always;
            EXPECT_EQ(teletype_capture::text, *text ? std::string("\n\rICMP: ") + text + "\n\r" : "")
                << "type " << int(c.type) << " code " << int(c.code) << " debug " << level;
            // Takes away the frames of this round, such as the answer to the echo request, before
            // the next one begins.
            sent();
        }
}

TEST_F(Icmp, BadChecksumsAreReportedOnlyWhenDebugging) {
    bytes bad_icmp = make_ip({}, make_icmp(8, 0, {}, sequence(8)));
    // Byte 24 is the first byte of the ICMP identifier, so the IP header and its checksum stay
    // right and the ICMP check is the one that fails.
    bad_icmp[24] ^= 1;
    ip_spec spec;
    spec.bad_checksum = true;
    bytes bad_header = make_ip(spec, make_icmp(8, 0, {}, sequence(8)));
    for (int16_t level : {0, 1}) {
        net_set_debug(level);
        teletype_capture::install();
        inject_ip(bad_icmp);
        // Polling between the two packets fixes the order of their messages. Taken in one poll,
        // packets with equal identifications may be handled with the later slot first.
        poll();
        inject_ip(bad_header);
        poll();
        EXPECT_EQ(teletype_capture::text, level ? "\n\rICMP: Bad Checksum\n\r\n\rIP: Bad Checksum\n\r" : "");
    }
    // Covers both levels: turning on debugging adds the messages but does not get either packet
    // answered.
    EXPECT_TRUE(sent().empty());
}

}  // namespace
