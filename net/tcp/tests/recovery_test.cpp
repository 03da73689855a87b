// Early loss recovery: selective acknowledgements offered and reported,
// the segment at snd_una sent again on the peer's evidence of a hole, and a
// retransmission timer that segments without progress do not put off.
#include "net/tcp/tests/peer.h"

namespace {

using namespace tcp_peer;

const bytes sack_permitted_option = {1, 1, 4, 2};

bytes sack_option(uint32_t left, uint32_t right) {
    bytes o = {1, 1, 5, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    wire_put32(&o[4], left);
    wire_put32(&o[8], right);
    return o;
}

// The SACK block among the option bytes of a segment the station sent.
std::optional<std::pair<uint32_t, uint32_t>> sack_block(const bytes& header_options) {
    for (size_t i = 0; i + 10 <= header_options.size(); ++i)
        if (header_options[i] == 5 && header_options[i + 1] == 10)
            return std::pair{wire_get32(&header_options[i + 2]), wire_get32(&header_options[i + 6])};
    return std::nullopt;
}

class tcp_recovery : public fixture {
protected:
    // A passive open from a peer whose SYN carries `options`.
    seen open_with(const bytes& options) {
        EXPECT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
        send({.flags = tcp_syn, .sequence = 5000, .options = options});
        auto frames = sent();
        EXPECT_EQ(frames.size(), 1u);
        const seen synack = read_segment(frames.front());
        last_options.assign(frames.front().payload() + 20, frames.front().payload() + synack.header);
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = synack.sequence + 1});
        EXPECT_EQ(t.state, tcp_state_established);
        segments();
        return synack;
    }

    // The segments the station sent, with the option bytes of the last one
    // kept in last_options.
    std::vector<seen> look() {
        std::vector<seen> out;
        for (auto& f : sent()) {
            if (!f.is_ip(ip_proto_tcp)) continue;
            out.push_back(read_segment(f));
            last_options.assign(f.payload() + 20, f.payload() + out.back().header);
        }
        return out;
    }

    // Writes `length` bytes with room for `segments` segments in one go;
    // the sequence of the first byte.
    uint32_t write_in_flight(int length, uint8_t segments) {
        t.cwnd = segments;
        t.rto = 40;  // no time-out while the test looks
        data = station::sequence(size_t(length));
        EXPECT_EQ(tcp_write(&t, data.data(), length), length);
        const auto out = look();
        EXPECT_EQ(out.size(), size_t(segments));
        return out.empty() ? 0 : out.front().sequence;
    }

    void ack(uint32_t acknowledgement, const bytes& options = {}) {
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = acknowledgement, .options = options});
    }

    net_tcp_socket t{};
    bytes data;
    bytes last_options;
};

TEST_F(tcp_recovery, the_syn_ack_takes_up_a_peers_offer_of_selective_acknowledgements_and_only_then) {
    const struct {
        const char* what;
        bytes options;
        int header;
    } cases[] = {
        {"no options", {}, 24},
        {"the offer", sack_permitted_option, 28},
        {"an MSS option only", mss_option(1460), 24},
    };
    for (const auto& c : cases) {
        const seen synack = open_with(c.options);
        EXPECT_EQ(synack.header, c.header) << c.what;
        ASSERT_TRUE(synack.mss.has_value()) << c.what;
        EXPECT_EQ(*synack.mss, 536) << c.what;
        const bool offered = c.header == 28;
        EXPECT_EQ(last_options.size() == 8 && last_options[6] == 4 && last_options[7] == 2, offered) << c.what;
        EXPECT_EQ(t.sack_permitted, offered ? 1 : 0) << c.what;
        tcp_abort(&t);
        segments();
    }
}

TEST_F(tcp_recovery, while_a_gap_is_held_each_segment_reports_the_block_to_a_peer_that_takes_them) {
    for (const bool takes : {true, false}) {
        open_with(takes ? sack_permitted_option : bytes{});
        send({.flags = tcp_ack, .sequence = peer_next + 100, .acknowledgement = t.snd_una,
              .data = station::sequence(300)});
        auto out = look();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].acknowledgement, peer_next);
        EXPECT_EQ(out[0].header, takes ? 32 : 20);
        const auto block = sack_block(last_options);
        EXPECT_EQ(block.has_value(), takes);
        if (block) {
            EXPECT_EQ(*block, (std::pair{peer_next + 100, peer_next + 400}));
        }
        if (takes) {
            // Data sent meanwhile carries the block too, in a shorter
            // segment, so that the datagram stays within the MSS.
            const bytes ours = station::sequence(1000);
            tcp_write(&t, ours.data(), 1000);
            out = look();
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out[0].data.size(), 536u - 12u);
            EXPECT_TRUE(sack_block(last_options).has_value());
        }
        // The gap filled: no block, a plain header again.
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = t.snd_una, .data = station::sequence(100)});
        advance(3);
        out = look();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().acknowledgement, peer_next + 400);
        EXPECT_EQ(out.back().header, 20);
        tcp_abort(&t);
        segments();
    }
}

TEST_F(tcp_recovery, a_sack_that_shows_a_hole_at_snd_una_sends_that_segment_again_at_once_and_alone) {
    open_with(sack_permitted_option);
    const uint32_t start = write_in_flight(2048, 4);
    // The first segment was lost; the peer holds the other three.
    ack(start, sack_option(start + 536, start + 2048));
    auto out = look();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sequence, start);
    EXPECT_EQ(out[0].data, bytes(data.begin(), data.begin() + 536));
    // More of the same evidence while the resend is on its way: nothing.
    ack(start, sack_option(start + 536, start + 2048));
    EXPECT_TRUE(look().empty());
    ack(start + 2048);
    EXPECT_EQ(t.tx_count, 0);
    EXPECT_EQ(t.recovering, 0);
    // A hole further on after a partial acknowledgement: the second
    // segment goes again.
    const uint32_t next = write_in_flight(2048, 4);
    ack(next + 536, sack_option(next + 1072, next + 2048));
    std::vector<seen> with_data;
    for (const seen& s : look())
        if (!s.data.empty()) with_data.push_back(s);  // besides a bare acknowledgement
    ASSERT_EQ(with_data.size(), 1u);
    EXPECT_EQ(with_data[0].sequence, next + 536);
    EXPECT_EQ(with_data[0].data, bytes(data.begin() + 536, data.begin() + 1072));
}

TEST_F(tcp_recovery, duplicate_acknowledgements_send_the_segment_at_snd_una_again_after_a_threshold_of_the_flight) {
    const struct {
        int length;
        uint8_t segments;
        int threshold;
    } cases[] = {{2048, 4, 3}, {1500, 3, 2}, {1000, 2, 1}};
    for (const auto& c : cases) {
        open_with({});
        const uint32_t start = write_in_flight(c.length, c.segments);
        for (int i = 1; i < c.threshold; ++i) {
            ack(start);
            EXPECT_TRUE(look().empty()) << c.segments << " in flight, duplicate " << i;
        }
        ack(start);
        const auto out = look();
        ASSERT_EQ(out.size(), 1u) << c.segments << " in flight";
        EXPECT_EQ(out[0].sequence, start);
        EXPECT_EQ(out[0].data.size(), 536u);
        tcp_abort(&t);
        segments();
    }
}

// A duplicate acknowledgement counts only when it is bare and keeps the
// window: the peer's data and its window updates are no evidence of loss.
TEST_F(tcp_recovery, segments_with_data_or_a_new_window_are_not_duplicate_acknowledgements) {
    open_with({});
    const uint32_t start = write_in_flight(2048, 4);
    uint32_t sequence = peer_next;
    for (int i = 0; i < 3; ++i) {
        send({.flags = tcp_ack, .sequence = sequence, .acknowledgement = start, .data = {'d'}});
        ++sequence;
        send({.flags = tcp_ack, .sequence = sequence, .acknowledgement = start, .window = uint16_t(4000 + i)});
    }
    for (const seen& s : look()) EXPECT_TRUE(s.data.empty());
}

TEST_F(tcp_recovery, segments_that_acknowledge_nothing_do_not_put_off_the_retransmission) {
    open_with({});
    t.rto = 4;
    const bytes ten = station::sequence(10);
    tcp_write(&t, ten.data(), 10);
    const uint32_t start = look().front().sequence;
    // The peer goes on sending its own data, one byte a tick, none of it
    // acknowledging ours.
    bool resent = false;
    uint32_t sequence = peer_next;
    int ticks = 0;
    for (; ticks < 40 && !resent; ++ticks) {
        advance(1);
        send({.flags = tcp_ack, .sequence = sequence++, .acknowledgement = start, .data = {'p'}});
        for (const seen& s : look()) resent |= s.sequence == start && s.data == ten;
    }
    EXPECT_TRUE(resent);
    EXPECT_LE(ticks, 4 + 3);
}

}  // namespace
