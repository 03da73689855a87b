// Sources that are not another host draw no answer: a UDP datagram to a
// closed port, an echo request and a segment for no connection are each
// answered (Port Unreachable, Echo Reply, reset) only when they come from
// a unicast address of some other host.
#include "net/tcp/tests/peer.h"
#include "net/tests/station.h"

namespace {

using namespace station;

struct source_case {
    const char* what;
    uint32_t source;
    bool answered;
};

// The station is 10.0.0.2/24 and, in these cases, also 10.0.0.3.
const source_case source_cases[] = {
    {"the peer", peer_ip, true},
    {"a host beyond the subnet", 0xC0A80105, true},
    {"a host beyond the subnet ending in 255", 0xC0A801FF, true},  // its own subnet may be wider
    {"0.0.0.0", 0x00000000, false},
    {"this network, 0.1.2.3", 0x00010203, false},
    {"the broadcast address", 0xFFFFFFFF, false},
    {"the subnet's broadcast", 0x0A0000FF, false},
    {"the subnet's all-zeros host", 0x0A000000, false},
    {"loopback 127.0.0.1", 0x7F000001, false},
    {"loopback 127.9.9.9", 0x7F090909, false},
    {"multicast 224.0.0.1", 0xE0000001, false},
    {"multicast 239.255.255.250", 0xEFFFFFFA, false},
    {"reserved 240.0.0.1", 0xF0000001, false},
    {"the station's address", my_ip, false},
    {"the station's second address", my_ip + 1, false},
};

class UnanswerableSource : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        cfg_multihomes = 1;
    }

    // The frames the station sends for `packet`, injected from the peer's
    // hardware address.
    std::vector<sent_frame> answers_to(const bytes& packet) {
        tcp_reset_deadline = 0;  // the reset limit is one per tick; each case is its own tick
        inject_ip(packet);
        poll();
        return sent();
    }
};

bool one_frame(const std::vector<sent_frame>& frames, uint8_t protocol, uint32_t to) {
    return frames.size() == 1 && frames[0].is_ip(protocol) && wire_get32(frames[0].ip() + 16) == to;
}

TEST(AnswerableSource, TellsUnicastHostsFromEverythingElse) {
    cfg_reset_defaults();
    cfg_my_ip = my_ip;
    cfg_netmask = 0xFFFFFF00;
    cfg_multihomes = 1;
    for (const source_case& c : source_cases) EXPECT_EQ(net_is_answerable_source(c.source), c.answered) << c.what;
    cfg_netmask = 0xFFFFFFFF;  // a subnet of one: no broadcast of its own
    EXPECT_TRUE(net_is_answerable_source(0x0A0000FF));
    cfg_reset_defaults();
}

TEST_F(UnanswerableSource, UdpToAClosedPortDrawsPortUnreachableOnlyFromAnotherHost) {
    for (const source_case& c : source_cases) {
        ip_spec spec;
        spec.source = c.source;
        const auto frames = answers_to(make_udp_ip(3000, 2000, {'x'}, spec));
        if (c.answered) {
            ASSERT_TRUE(one_frame(frames, ip_proto_icmp, c.source)) << c.what;
            EXPECT_EQ(frames[0].payload()[0], icmp_unreachable) << c.what;
        } else {
            EXPECT_TRUE(frames.empty()) << c.what;
        }
    }
}

TEST_F(UnanswerableSource, AnEchoRequestIsAnsweredOnlyFromAnotherHost) {
    for (const source_case& c : source_cases) {
        ip_spec spec;
        spec.source = c.source;
        const auto frames = answers_to(make_ip(spec, make_icmp(8, 0, {0, 1, 0, 2}, sequence(16))));
        if (c.answered) {
            ASSERT_TRUE(one_frame(frames, ip_proto_icmp, c.source)) << c.what;
            EXPECT_EQ(frames[0].payload()[0], icmp_echo_reply) << c.what;
        } else {
            EXPECT_TRUE(frames.empty()) << c.what;
        }
    }
}

TEST_F(UnanswerableSource, ASegmentForNoConnectionDrawsAResetOnlyFromAnotherHost) {
    for (uint16_t flags : {uint16_t(tcp_syn), uint16_t(tcp_ack)}) {
        for (const source_case& c : source_cases) {
            tcp_peer::segment_spec segment;
            segment.flags = flags;
            segment.sequence = 5000;
            segment.source = c.source;
            const auto frames = answers_to(tcp_peer::make_tcp_ip(segment));
            if (c.answered) {
                ASSERT_TRUE(one_frame(frames, ip_proto_tcp, c.source)) << c.what << ", flags " << flags;
                EXPECT_TRUE(frames[0].payload()[13] & tcp_rst) << c.what;
            } else {
                EXPECT_TRUE(frames.empty()) << c.what << ", flags " << flags;
            }
        }
    }
}

}  // namespace
