// UDP sockets: opening, the choice of socket for a datagram, adoption of
// the first sender, the held datagram, and output with fragmentation.
#include "net/tests/station.h"
#include "net/tests/teletype_capture.h"

#include "net/port_choice.h"

namespace {

using namespace station;

// Each test gets a new fixture object and so a zeroed socket record. udp_open links that record
// itself into udp_list, not a copy, which is why the tests can read the stack's state straight
// from its fields.
class Udp : public fixture {
protected:
    // Answers every ARP request of the station for the peer.
    static void peer_answers_arp() {
        pc::nic_sim_on_send([](const pc::frame_bytes& f) {
            // Offset 12 holds the Ethernet type, and 38 the ARP target address: 14 bytes of
            // Ethernet header plus 24 into the packet. The reply, opcode 2, is injected while the
            // request is still being sent, so it is waiting at the station's next poll.
            if (wire_get16(&f[12]) == 0x0806 && wire_get32(&f[38]) == peer_ip)
                pc::nic_sim_inject(ethernet(arp_packet(2, peer_hw, peer_ip, pkt_my_hw, my_ip), 0x0806));
        });
    }

    // Leaves out ARP frames, so that frame counts hold whether or not a variant has to resolve the
    // peer before it sends.
    static std::vector<sent_frame> only_ip(std::vector<sent_frame> frames) {
        std::vector<sent_frame> ip;
        for (auto& f : frames)
            if (f.type() == 0x0800) ip.push_back(f);
        return ip;
    }

    net_socket s{};
};

TEST_F(Udp, ASocketOpenToAnyPeerAnswersItsFirstSender) {
    peer_answers_arp();
    // A peer address and port of zero leave the socket open to any sender; the first datagram
    // delivered by poll() fills in both.
    ASSERT_EQ(udp_open(&s, 2000, 0, 0, nullptr), 1);
    EXPECT_EQ(s.own_port, 2000);
    inject_ip(make_udp_ip(3000, 2000, {'h', 'i'}));
    poll();
    EXPECT_EQ(s.peer_ip, peer_ip);
    EXPECT_EQ(s.peer_port, 3000);
    EXPECT_EQ(s.own_ip, my_ip);
    uint8_t buffer[8] = {};
    EXPECT_EQ(udp_read(&s, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::memcmp(buffer, "hi", 2), 0);

    EXPECT_EQ(udp_write(&s, reinterpret_cast<const uint8_t*>("ok"), 2, 0), 2);
    auto frames = only_ip(sent());
    ASSERT_EQ(frames.size(), 1u);
    const sent_frame& f = frames[0];
    EXPECT_EQ(ip_destination(f.ip()), peer_ip);
    EXPECT_EQ(wire_get16(f.payload() + 2), 3000);
    EXPECT_EQ(wire_get16(f.payload()), 2000);
    // CORDWELL's stack keeps the broadcast hardware address the socket was
    // opened with; TFTPXFER's asks ARP for the adopted peer at the first send.
    EXPECT_TRUE(f.hw_is(net_variant::udp_adopted_peer_resolved_at_send ? peer_hw : broadcast_hw));
}

TEST_F(Udp, AWholeDatagramGoesOutInEveryFragmentTheMssNeeds) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    // Three fragments of 172 bytes would carry only 516 of the 548, so a fourth is needed.
    cfg_mss = 200;  // below a BOOTP message: 172 data bytes a fragment
    const bytes data = sequence(548, 5);
    ASSERT_EQ(udp_write_datagram(&s, data.data(), 548), 548);
    auto frames = only_ip(sent());
    ASSERT_EQ(frames.size(), 4u);
    bytes whole;
    // The payloads are joined in the order sent, so fragments out of order would fail the
    // comparison. The first begins with the 8-byte UDP header, which the comparison skips.
    for (const sent_frame& f : frames) whole.insert(whole.end(), f.payload(), f.payload() + f.payload_length());
    ASSERT_EQ(whole.size(), size_t(8 + 548));
    EXPECT_EQ(std::memcmp(whole.data() + 8, data.data(), 548), 0);
    EXPECT_EQ(frames.back().fragment() & ip_flag_more_fragments, 0);
}

TEST_F(Udp, AThousandByteDatagramGoesOutAsTwoFragmentsThatReassembleWithAValidChecksum) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    const bytes data = sequence(1000, 9);
    // Each call sends one fragment and returns the data bytes it took, which the caller passes
    // back as the next offset. The count given is all that remains, not one fragment's share,
    // because the UDP header in the first fragment states the length and checksum of the whole
    // datagram.
    int first = udp_write(&s, data.data(), 1000, 0);
    ASSERT_EQ(first, 544);
    int second = udp_write(&s, data.data() + first, 1000 - first, first);
    ASSERT_EQ(second, 456);
    auto frames = only_ip(sent());
    ASSERT_EQ(frames.size(), 2u);
    const sent_frame &a = frames[0], &b = frames[1];
    EXPECT_EQ(a.payload_length(), 8 + 544);
    EXPECT_EQ(b.payload_length(), 456);
    EXPECT_EQ(a.fragment(), ip_flag_more_fragments);
    // Fragment offsets count units of 8 bytes and include the UDP header: (8 + 544) / 8 = 69. The
    // first fragment's payload must therefore be a multiple of 8.
    EXPECT_EQ(b.fragment(), 69);
    EXPECT_EQ(wire_get16(a.ip() + 4), 1);  // the first datagram of ip_id
    EXPECT_EQ(wire_get16(b.ip() + 4), 1);
    EXPECT_EQ(a.ip()[8], 254);
    // Summing a header together with its stored checksum gives 0xFFFF when the checksum is right.
    EXPECT_EQ(inet_checksum(a.ip(), 20), 0xFFFF);
    EXPECT_EQ(inet_checksum(b.ip(), 20), 0xFFFF);
    EXPECT_EQ(wire_get16(a.payload() + 4), 1008);
    bytes whole(a.payload(), a.payload() + a.payload_length());
    whole.insert(whole.end(), b.payload(), b.payload() + b.payload_length());
    EXPECT_EQ(std::memcmp(whole.data() + 8, data.data(), 1000), 0);
    // The UDP checksum also covers the addresses, protocol and length, so the pseudo header is
    // added to the sum of the reassembled 1008 bytes. Neither fragment can be checked alone.
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, my_ip, peer_ip, ip_proto_udp, 1008);
    EXPECT_EQ(pseudo_header_sum(pseudo, inet_checksum(whole.data(), 1008), 0), 0xFFFF);
}

TEST_F(Udp, WithTheNoChecksumModeTheFieldIsZero) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    // The mode is looked at when writing, so it can be changed on an open socket. A zero checksum
    // field tells the receiver that none was computed.
    s.mode |= net_mode_no_checksum;
    udp_write(&s, reinterpret_cast<const uint8_t*>("abc"), 3, 0);
    auto frames = only_ip(sent());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(wire_get16(frames[0].payload() + 6), 0);
}

TEST_F(Udp, ASecondDatagramReplacesAnUnreadOneExceptInTheTftpClient) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    inject_ip(make_udp_ip(3000, 2000, {'1', '1'}));
    // Polling between the two delivers the first datagram to the socket before the second arrives.
    poll();
    inject_ip(make_udp_ip(3000, 2000, {'2', '2', '2'}));
    poll();
    uint8_t buffer[8] = {};
    if (net_variant::udp_keeps_unread_datagram) {
        EXPECT_EQ(udp_read(&s, buffer, -1), 2);
        EXPECT_EQ(buffer[0], '1');
    } else {
        EXPECT_EQ(udp_read(&s, buffer, -1), 3);
        EXPECT_EQ(buffer[0], '2');
    }
    // A socket holds one datagram, not a queue: whichever of the two lost is gone, and -1 has
    // already taken all of the other.
    EXPECT_EQ(udp_read(&s, buffer, -1), 0);
}

TEST_F(Udp, ReadingPartOfTheDatagramLeavesTheRestAtTheFront) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    inject_ip(make_udp_ip(3000, 2000, {'a', 'b', 'c', 'd', 'e'}));
    poll();
    uint8_t buffer[8] = {};
    EXPECT_EQ(udp_read(&s, buffer, 2), 2);
    // A null buffer drops bytes without copying them. Here "ab" is read and "c" dropped, so the
    // last read asks for 8 and gets the 2 that are left.
    EXPECT_EQ(udp_read(&s, nullptr, 1), 1);  // discarded
    EXPECT_EQ(udp_read(&s, buffer, 8), 2);
    EXPECT_EQ(std::memcmp(buffer, "de", 2), 0);
}

TEST_F(Udp, ChecksumsAreVerifiedUnlessZeroAndADamagedDatagramAdoptsNobody) {
    ASSERT_EQ(udp_open(&s, 2000, 0, 0, nullptr), 1);
    bytes damaged = make_udp_ip(3000, 2000, {'x', 'y'});
    // Byte 28 is the first data byte, after 20 of IP header and 8 of UDP header. The IP checksum
    // stays right, so only the UDP checksum can catch the damage, and it must do so before the
    // sender is adopted.
    damaged[28] ^= 0x20;
    inject_ip(damaged);
    poll();
    EXPECT_EQ(s.peer_ip, 0u);
    EXPECT_EQ(s.rx_count, 0);
    EXPECT_TRUE(sent().empty());  // no port unreachable either

    inject_ip(make_udp_ip(3000, 2000, {'x', 'y'}, {}, false));
    poll();
    EXPECT_EQ(s.rx_count, 2);
    EXPECT_EQ(s.peer_ip, peer_ip);
}

// A caller waiting for its first sender must therefore look at peer_ip: rx_count stays 0 although
// a datagram came.
TEST_F(Udp, AnEmptyDatagramAdoptsItsSenderButIsNotHeld) {
    ASSERT_EQ(udp_open(&s, 2000, 0, 0, nullptr), 1);
    inject_ip(make_udp_ip(3000, 2000, {}));
    poll();
    EXPECT_EQ(s.peer_ip, peer_ip);
    EXPECT_EQ(s.rx_count, 0);
}

TEST_F(Udp, DatagramsForNobodyGetPortUnreachableOnlyWhenUnicastToUs) {
    struct nobody_case {
        uint32_t destination;
        size_t icmp;
    } cases[] = {
        {my_ip, 1},
        {0xFFFFFFFF, 0},
        {0x0A0000FF, 0},  // the subnet broadcast
        {0x0A000009, 0},  // someone else: not even accepted
    };
    for (const auto& c : cases) {
        ip_spec spec;
        spec.destination = c.destination;
        inject_ip(make_udp_ip(3000, 5555, {1, 2, 3}, spec));
        poll();
        // sent() hands over only the frames since its last call, so each case counts its own.
        EXPECT_EQ(sent().size(), c.icmp) << std::hex << c.destination;
    }
    cfg_my_ip = 0;  // not configured yet: nothing is answered
    inject_ip(make_udp_ip(3000, 5555, {1, 2, 3}));
    poll();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Udp, ALengthFieldBeyondThePacketIsDropped) {
    ASSERT_EQ(udp_open(&s, 2000, 0, 0, nullptr), 1);
    // A length of 7 is less than the UDP header itself, and 200 is more than the 11 bytes carried.
    // The datagrams have no checksum, so the length test alone must reject them.
    for (uint16_t length : {uint16_t(7), uint16_t(200)}) {
        bytes datagram = make_udp_ip(3000, 2000, {1, 2, 3}, {}, false);
        wire_put16(&datagram[24], length);
        inject_ip(datagram);
    }
    poll();
    EXPECT_EQ(s.rx_count, 0);
    EXPECT_EQ(s.peer_ip, 0u);
    // A dropped datagram must still give back its packet slot, or bad input would use up the
    // receive buffers.
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Udp, AConnectedSocketWinsOverOneOpenToAnyPeer) {
    net_socket any{};
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&any, 2000, 0, 0, nullptr), 1);
    // Both sockets share port 2000. The one naming peer and port exactly is preferred; the
    // datagram from port 3001 does not fit it and falls to the open one, which then adopts that
    // port.
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    inject_ip(make_udp_ip(3000, 2000, {7}));
    inject_ip(make_udp_ip(3001, 2000, {8}));
    poll();
    EXPECT_EQ(s.rx_count, 1);
    EXPECT_EQ(s.rx_buffer[0], 7);
    EXPECT_EQ(any.rx_count, 1);
    EXPECT_EQ(any.rx_buffer[0], 8);
    EXPECT_EQ(any.peer_port, 3001);
}

TEST_F(Udp, ABroadcastPeerKeepsAcceptingFromAnyone) {
    // A broadcast peer needs no ARP, so the open succeeds with nobody answering. Unlike a zero
    // peer it is not replaced by the first sender.
    ASSERT_EQ(udp_open(&s, 68, 0xFFFFFFFF, 67, nullptr), 1);
    EXPECT_EQ(std::memcmp(s.peer_hw, broadcast_hw, 6), 0);
    inject_ip(make_udp_ip(67, 68, {1}));
    poll();
    EXPECT_EQ(s.peer_ip, 0xFFFFFFFFu);
    EXPECT_EQ(s.rx_count, 1);
}

// The handler is a plain function pointer and can capture nothing, so it reports through these;
// the test clears the call count first.
int handler_calls;
int handler_length;
uint32_t handler_source;

// The length is that of the data alone, while udp points at the UDP header, whose first field is
// the source port.
int record_datagram(net_socket*, uint8_t*, int16_t length, const net_pseudo_header* pseudo, const uint8_t* udp) {
    ++handler_calls;
    handler_length = length;
    handler_source = pseudo_header_source(*pseudo);
    EXPECT_EQ(wire_get16(udp), 3000);
    return 0;
}

TEST_F(Udp, ADataHandlerGetsEveryDatagramInsteadOfTheBuffer) {
    handler_calls = 0;
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, record_datagram), 1);
    inject_ip(make_udp_ip(3000, 2000, sequence(10)));
    poll();
    inject_ip(make_udp_ip(3000, 2000, sequence(20)));
    poll();
    EXPECT_EQ(handler_calls, 2);
    EXPECT_EQ(handler_length, 20);
    EXPECT_EQ(handler_source, peer_ip);
    EXPECT_EQ(s.rx_count, 0);
}

TEST_F(Udp, OpeningTwiceLinksOnceAndClosingLeavesAMessage) {
    know(peer_ip, peer_hw);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    ASSERT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 1);
    EXPECT_EQ(udp_list, &s);
    // A record linked twice would be its own successor, and a walk of the list would never end.
    EXPECT_EQ(s.next, nullptr);
    EXPECT_EQ(s.message, nullptr);
    EXPECT_EQ(udp_close(&s), 0);
    EXPECT_EQ(udp_list, nullptr);
    EXPECT_STREQ(s.message, "UDP Close called");
    // Closing a record that is not in the list also returns 0 but leaves it untouched, so the
    // message tells the two apart.
    net_socket stranger{};
    EXPECT_EQ(udp_close(&stranger), 0);
    EXPECT_EQ(stranger.message, nullptr);
}

TEST_F(Udp, APeerThatCannotBeResolvedLeavesTheRecordZeroedAndUnlinked) {
    // A value left in the record beforehand shows that a failed open clears it.
    s.own_port = 77;
    EXPECT_EQ(udp_open(&s, 2000, 0xC0000209, 3000, nullptr), 0);  // off the subnet, no gateway
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.own_port, 0);
    EXPECT_EQ(udp_list, nullptr);
}

TEST_F(Udp, AnUnansweredLocalPeerFailsTheOpenAfterTheArpTimeOut) {
    const uint32_t start = now();
    EXPECT_EQ(udp_open(&s, 2000, peer_ip, 3000, nullptr), 0);
    // 91 ticks are five seconds: 5 * 1165 / 64 = 91.02, cut to 91. The open blocks for that long.
    EXPECT_GE(now() - start, 91u);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(udp_list, nullptr);
}

TEST_F(Udp, DiscardsAndBrokenChainsAreReportedOnlyWhenDebugging) {
    ASSERT_EQ(udp_open(&s, 2000, 0, 0, nullptr), 1);
    s.guard_b = 0;  // the record looks overwritten
    for (int16_t level : {0, 1}) {
        net_set_debug(level);
        // Installing again empties the captured text, so each level is compared with its own
        // output. The level changes only what is printed: Port Unreachable goes out at both.
        teletype_capture::install();
        inject_ip(make_udp_ip(3000, 5555, {1}));
        poll();
        EXPECT_EQ(teletype_capture::text, level ? "\n\rUDP: Chain Error\n\r\n\rUDP: Discarding Packet\n\r" : "");
        EXPECT_EQ(sent().size(), 1u);  // the port unreachable
    }
}

TEST(PortChoice, FollowsTheCounterAndSkipsPortsInUse) {
    net_socket a{}, b{};
    a.own_port = 1500;
    b.own_port = 1501;
    a.next = &b;
    uint16_t counter = 1500;
    // Ports 1500 and 1501 are taken, so the search ends at 1502, yet the counter moves by only one
    // per choice and not past the port found.
    EXPECT_EQ(net_choose_port(0, counter, &a), 1502);
    EXPECT_EQ(counter, 1501);
    EXPECT_EQ(net_choose_port(2345, counter, &a), 2345);
    EXPECT_EQ(net_choose_port(1500, counter, &a), 1500);  // a given port is used as it is
    a.own_port = 513;
    // Both 1 and 0xFFFF ask for a low port instead of naming one. With 513 in use each gets 514,
    // whatever the counter holds.
    EXPECT_EQ(net_choose_port(1, counter, &a), 514);
    EXPECT_EQ(net_choose_port(0xFFFF, counter, &a), 514);
    // 0x7E01 is the last value the counter gives out before it goes back to 1024, which keeps its
    // choices out of the low ports.
    counter = 0x7E01;
    EXPECT_EQ(net_choose_port(0, counter, nullptr), 0x7E01);
    EXPECT_EQ(counter, 1024);
}

}  // namespace
