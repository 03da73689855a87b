// ARP: the cache, answers for the station's own addresses, the gateway
// table and resolution through it.
#include "net/tests/station.h"

namespace {

using namespace station;

class Arp : public fixture {};

// The two addresses differ only in the last byte, so a comparison of all six bytes tells which
// gateway, or which of two owners of a cache entry, supplied a result.
constexpr uint8_t gateway1_hw[6] = {0x02, 0, 0, 0, 0, 0x11};
constexpr uint8_t gateway2_hw[6] = {0x02, 0, 0, 0, 0, 0x22};

TEST_F(Arp, ResolvingAnOwnAddressGivesTheStationsHardwareWithoutTraffic) {
    cfg_multihomes = 2;
    // With two extra addresses configured, the station owns my_ip to my_ip + 2; the loop checks
    // both ends, so leaving the upper bound out of the range would fail here.
    for (uint32_t ip : {my_ip, my_ip + 2}) {
        uint8_t hw[6] = {};
        EXPECT_EQ(arp_resolve(ip, hw, 0), 1);
        EXPECT_EQ(std::memcmp(hw, pkt_my_hw, 6), 0);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Arp, AnswersARequestForAMultihomedAddressOnlyWhenConfigured) {
    // The setting doubles as the expected number of replies: with 0 the address my_ip + 1 is
    // foreign and gets none, with 1 it is owned and gets one.
    for (int16_t multihomes : {0, 1}) {
        cfg_multihomes = multihomes;
        inject(ethernet(arp_packet(1, peer_hw, peer_ip, broadcast_hw, my_ip + 1), 0x0806, broadcast_hw));
        poll();
        auto frames = sent();
        ASSERT_EQ(frames.size(), size_t(multihomes)) << "multihomes " << multihomes;
        if (frames.empty()) continue;
        const sent_frame& f = frames[0];
        EXPECT_EQ(f.type(), 0x0806);
        EXPECT_TRUE(f.hw_is(peer_hw));
        EXPECT_EQ(f.frame.size(), 60u);  // a 42-byte frame padded to the Ethernet minimum
        const uint8_t* a = f.ip();
        // Offsets into the ARP packet behind the Ethernet header: operation at 6 (2 is a reply),
        // sender hardware at 8, sender address at 14, target hardware at 18, target address at 24.
        EXPECT_EQ(wire_get16(a + 6), 2);
        EXPECT_EQ(std::memcmp(a + 8, pkt_my_hw, 6), 0);
        EXPECT_EQ(wire_get32(a + 14), my_ip + 1);  // each address answers for itself
        EXPECT_EQ(std::memcmp(a + 18, peer_hw, 6), 0);
        EXPECT_EQ(wire_get32(a + 24), peer_ip);
    }
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Arp, AnAnswerRefreshesACachedSenderButAGratuitousOneAddsNothing) {
    // Sender and target address are both peer_ip, which makes the request gratuitous. The lookup
    // below passes 0, so it only searches and returns null on a miss.
    inject(ethernet(arp_packet(1, peer_hw, peer_ip, broadcast_hw, peer_ip), 0x0806, broadcast_hw));
    poll();
    EXPECT_EQ(arp_lookup(peer_ip, 0), nullptr);

    // Passing 1 claims an entry for an address that is not cached. Only the address is filled in
    // by hand; the reply has to supply the hardware address and the valid mark.
    arp_entry* e = arp_lookup(peer_ip, 1);
    e->ip = peer_ip;
    inject(ethernet(arp_packet(2, peer_hw, peer_ip, pkt_my_hw, my_ip), 0x0806));
    poll();
    ASSERT_EQ(arp_lookup(peer_ip, 0), e);
    EXPECT_EQ(e->valid, 1);
    EXPECT_EQ(std::memcmp(e->hw, peer_hw, 6), 0);
}

TEST_F(Arp, AProbeFromAddressZeroDoesNotPoisonUnusedEntries) {
    // The sender address is zero, so a refresh that matched on the address alone would also hit
    // any entry whose address is still zero.
    inject(ethernet(arp_packet(1, peer_hw, 0, broadcast_hw, peer_ip), 0x0806, broadcast_hw));
    poll();
    for (const auto& e : arp_cache) EXPECT_EQ(e.valid, 0);
    EXPECT_EQ(arp_resolve(0, nullptr, 1), 0);
}

TEST_F(Arp, PacketsOtherThanIpv4OverEthernetAreNotAnswered) {
    // Each case spoils one byte, at offset `at`, of a request for my_ip that is otherwise good.
    // For example, offset 1 is the low byte of the hardware type, and 6 replaces the 1 of
    // Ethernet.
    const struct {
        const char* name;
        int at;
        uint8_t value;
    } cases[] = {
        {"protocol type IPv6", 2, 0x86},
        {"hardware type 6", 1, 6},
        {"hardware length 8", 4, 8},
        {"protocol length 16", 5, 16},
    };
    for (const auto& c : cases) {
        bytes other = arp_packet(1, peer_hw, peer_ip, broadcast_hw, my_ip);
        other[size_t(c.at)] = c.value;
        inject(ethernet(other, 0x0806, broadcast_hw));
        poll();
        EXPECT_TRUE(sent().empty()) << c.name;
    }
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Arp, ATruncatedRequestIsNotAnsweredFromWhatAnEarlierFrameLeftInTheSlot) {
    const bytes request = ethernet(arp_packet(1, peer_hw, peer_ip, broadcast_hw, my_ip), 0x0806, broadcast_hw);
    inject(request);
    poll();
    // The reply shows that the request is good when whole, and that my_ip stood at the target
    // offset of the slot. A handler that ignored the received length would find it there again and
    // answer the short frame.
    ASSERT_EQ(sent().size(), 1u);
    // The same request cut after the sender's address, in the slot the
    // first one used: the target address is not in the frame that came.
    inject(bytes(request.begin(), request.begin() + 14 + 20));
    poll();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(free_slots(), pkt_slots);
}

TEST_F(Arp, ResolutionAsksOnceAndReturnsTheAnswer) {
    pc::nic_sim_on_send([](const pc::frame_bytes& f) {
        // Offsets here count from the start of the frame: 12 is the Ethernet type, 20 the ARP
        // operation (14 + 6) and 38 the target address (14 + 24). The reply thus comes from
        // whichever address was asked for.
        if (wire_get16(&f[12]) == 0x0806 && wire_get16(&f[20]) == 1)
            pc::nic_sim_inject(ethernet(arp_packet(2, peer_hw, wire_get32(&f[38]), pkt_my_hw, my_ip), 0x0806));
    });
    uint8_t hw[6] = {};
    ASSERT_EQ(arp_resolve(peer_ip, hw, 0), 1);
    EXPECT_EQ(std::memcmp(hw, peer_hw, 6), 0);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].hw_is(broadcast_hw));
    const uint8_t* a = frames[0].ip();
    EXPECT_EQ(wire_get32(a + 14), my_ip);
    EXPECT_EQ(std::memcmp(a + 8, pkt_my_hw, 6), 0);
    EXPECT_EQ(wire_get32(a + 24), peer_ip);
    // Answered from the cache from now on.
    EXPECT_EQ(arp_resolve(peer_ip, hw, 0), 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Arp, AnEntryTakenByForceDoesNotAnswerWithTheAddressItHeldBefore) {
    // Forty valid answers fill the cache; the next resolution takes entry 1
    // by force and must wait for the new peer's own answer.
    for (uint32_t i = 0; i < arp_cache_size; ++i) know(0x0A000100 + i, gateway1_hw);
    const uint32_t newcomer = 0x0A000033;
    pc::nic_sim_on_send([newcomer](const pc::frame_bytes& f) {
        if (wire_get16(&f[12]) == 0x0806)
            pc::nic_sim_inject(ethernet(arp_packet(2, gateway2_hw, newcomer, pkt_my_hw, my_ip), 0x0806));
    });
    uint8_t hw[6] = {};
    ASSERT_EQ(arp_resolve(newcomer, hw, 0), 1);
    // All the old entries hold gateway1_hw, so a reused entry that stayed valid would return that
    // address instead of the newcomer's.
    EXPECT_EQ(std::memcmp(hw, gateway2_hw, 6), 0);
    EXPECT_EQ(arp_lookup(newcomer, 0), &arp_cache[1]);
}

TEST_F(Arp, ForcedReuseTakesEntriesInRoundRobinOrderStartingAtOne) {
    for (uint32_t i = 0; i < arp_cache_size; ++i) know(0x0A000100 + i, peer_hw);
    std::vector<int> order;
    // Each address is new, so no lookup can hit an entry claimed earlier in the loop. Subtracting
    // arp_cache turns the returned pointer into an index; the two extra rounds show the order
    // wrapping from the last entry to 0 and on to 1.
    for (int i = 0; i < arp_cache_size + 2; ++i) order.push_back(int(arp_lookup(0x0B000000 + uint32_t(i), 1) - arp_cache));
    std::vector<int> expected;
    for (int i = 1; i < arp_cache_size; ++i) expected.push_back(i);
    expected.insert(expected.end(), {0, 1, 2});
    EXPECT_EQ(order, expected);
}

TEST_F(Arp, CtrlBreakEndsTheWaitAndRestoresTheWatchFlag) {
    net_break_watch = 0;
    // The break arrives while the request is being sent and no reply ever comes, so the single
    // frame counted below shows that the wait ended without another round. The break is also used
    // up: net_break_seen is back at 0.
    pc::nic_sim_on_send([](const pc::frame_bytes&) { net_break_seen = 1; });
    EXPECT_EQ(arp_resolve(peer_ip, nullptr, 0), 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(net_break_watch, 0);
    EXPECT_EQ(net_break_seen, 0);
}

TEST_F(Arp, GatewaysAreChosenByTheMostSpecificMatchingRouteInEitherOrder) {
    cfg_netmask = 0xFFFFFF00;
    know(0x0A000001, gateway1_hw);
    know(0x0A000003, gateway2_hw);
    for (bool default_first : {false, true}) {
        arp_clear_gateways();
        if (default_first) arp_add_gateway("10.0.0.3", 0);
        arp_add_gateway("10.0.0.1,10.1.0.0,255.255.0.0", 0);
        if (!default_first) arp_add_gateway("10.0.0.3", 0);
        ASSERT_EQ(arp_gateway_count, 2);
        EXPECT_EQ(arp_gateways[0].gateway, 0x0A000001u);
        uint8_t hw[6] = {};
        ASSERT_EQ(arp_resolve(0x0A010203, hw, 0), 1);
        EXPECT_EQ(std::memcmp(hw, gateway1_hw, 6), 0);
        ASSERT_EQ(arp_resolve(0xC0000209, hw, 0), 1);
        EXPECT_EQ(std::memcmp(hw, gateway2_hw, 6), 0);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Arp, AGatewayTextWithOneCommaTakesItsMaskFromTheSubnetsTopBits) {
    // With one comma the top two bits of the subnet choose the mask: 10 and 64 start with 00 and
    // 01 and give 0xFF000000, 172 starts with 10 and gives 0xFFFFFE00, 192 starts with 11 and
    // gives 0xFFFFFF00. A second comma gives the mask outright, and no comma makes a default route
    // with subnet and mask 0.
    struct gateway_case {
        const char* text;
        uint32_t subnet, mask;
    } cases[] = {
        {"10.0.0.1,172.16.0.0", 0xAC100000, 0xFFFFFE00},
        {"10.0.0.1,10.2.0.0", 0x0A020000, 0xFF000000},
        {"10.0.0.1,64.1.0.0", 0x40010000, 0xFF000000},
        {"10.0.0.1,192.0.2.0", 0xC0000200, 0xFFFFFF00},
        {"10.0.0.1,172.16.0.0,255.255.0.0", 0xAC100000, 0xFFFF0000},
        {"10.0.0.1", 0, 0},
    };
    for (const auto& c : cases) {
        arp_clear_gateways();
        arp_add_gateway(c.text, 0);
        ASSERT_EQ(arp_gateway_count, 1);
        EXPECT_EQ(arp_gateways[0].gateway, 0x0A000001u) << c.text;
        EXPECT_EQ(arp_gateways[0].subnet, c.subnet) << c.text;
        EXPECT_EQ(arp_gateways[0].mask, c.mask) << c.text;
    }
    arp_clear_gateways();
    // Without a text the numeric argument is the gateway, entered as a default route.
    arp_add_gateway(nullptr, 0x0A0000FE);
    EXPECT_EQ(arp_gateways[0].gateway, 0x0A0000FEu);
    EXPECT_EQ(arp_gateways[0].mask, 0u);
}

TEST_F(Arp, TheGatewayTableKeepsArrivalOrderForEqualMasksAndIgnoresAThirteenth) {
    for (uint32_t i = 1; i <= 13; ++i) arp_add_gateway(nullptr, 0x0A000000 + i);
    ASSERT_EQ(arp_gateway_count, arp_max_gateways);
    for (int i = 0; i < arp_max_gateways; ++i) EXPECT_EQ(arp_gateways[i].gateway, 0x0A000001u + uint32_t(i));
}

TEST_F(Arp, AnOffSubnetAddressWithoutAUsableGatewayFailsWithoutTraffic) {
    arp_add_gateway("192.168.9.1", 0);  // not on the local subnet
    EXPECT_EQ(arp_resolve(0xC0000209, nullptr, 0), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Arp, WithAnAllOnesNetmaskTheGatewayIsAskedForDirectly) {
    cfg_netmask = 0xFFFFFFFF;
    arp_add_gateway("10.9.9.9", 0);
    know(0x0A090909, gateway1_hw);
    uint8_t hw[6] = {};
    ASSERT_EQ(arp_resolve(0xC0000209, hw, 0), 1);
    EXPECT_EQ(std::memcmp(hw, gateway1_hw, 6), 0);
}

TEST_F(Arp, ASilentPeerIsAskedForFiveSecondsAndNotResolved) {
    const uint32_t start = now();
    uint8_t hw[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(arp_resolve(peer_ip, hw, 0), 0);
    const uint32_t elapsed = now() - start;
    EXPECT_GE(elapsed, 91u);  // 5 seconds are 91 ticks
    // Rounds of five ticks would start at 0, 5 and so on up to 90, which makes 19 requests and an
    // end at tick 95; the bounds on time and frames leave a little room around that.
    EXPECT_LE(elapsed, 97u);
    auto frames = sent();
    // A request about every 5 ticks (rounds of 4 ticks, each ending on the
    // tick after its deadline).
    EXPECT_GE(frames.size(), 17u);
    EXPECT_LE(frames.size(), 20u);
    for (const auto& f : frames) EXPECT_EQ(wire_get32(f.ip() + 24), peer_ip);
    EXPECT_EQ(hw[0], 9);  // nothing stored
}

TEST_F(Arp, ASingleAttemptSendsOneRequestAndWaitsFourTicks) {
    const uint32_t start = now();
    EXPECT_EQ(arp_resolve(peer_ip, nullptr, 1), 0);
    EXPECT_EQ(now() - start, 5u);  // the round's deadline of 4 ticks passes on the fifth
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Arp, NewResolutionsOverwriteAFullCacheInRoundRobinOrder) {
    for (uint32_t i = 0; i < arp_cache_size; ++i) know(0x0A000100 + i, peer_hw);
    for (uint32_t i = 0; i < 3; ++i) {
        // A resolution that fails still keeps the entry it claimed, with the new address and valid
        // at 0, so the old owner's hardware address is no longer served. The single attempt keeps
        // each wait to one round.
        EXPECT_EQ(arp_resolve(0x0A000040 + i, nullptr, 1), 0);
        EXPECT_EQ(arp_cache[1 + i].ip, 0x0A000040 + i);
        EXPECT_EQ(arp_cache[1 + i].valid, 0);
    }
}

class ArpOnSlip : public fixture {
protected:
    // Set in the constructor because googletest runs that before SetUp.
    ArpOnSlip() { slip = true; }
};

TEST_F(ArpOnSlip, EveryResolutionSucceedsAtOnce) {
    uint8_t hw[6] = {1, 2, 3, 4, 5, 6};
    // On Ethernet this address fails without a gateway, as tested above; a serial line has no
    // hardware addresses to find, so the call reports success and leaves the buffer alone.
    EXPECT_EQ(arp_resolve(0xC0000209, hw, 0), 1);
    EXPECT_EQ(hw[0], 1);  // nothing stored
    EXPECT_TRUE(sent().empty());
}

}  // namespace
