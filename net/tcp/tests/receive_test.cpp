// Received data: in order, overlapping, after a gap (the one out-of-order
// block), into a full buffer, through a data handler, and the FIN behind it.
#include <cstring>

#include "net/tcp/tests/peer.h"

namespace {

using namespace tcp_peer;

class tcp_receive : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        accept(t);
    }

    // The peer sends `data` at `offset` bytes past its first data byte.
    void data_at(uint32_t offset, const bytes& data, uint16_t extra_flags = 0) {
        send({.flags = uint16_t(tcp_ack | extra_flags), .sequence = peer_next + offset,
              .acknowledgement = t.snd_una, .data = data});
    }

    bytes held() const { return bytes(t.rx_ptr, t.rx_ptr + t.rx_count); }

    static bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

    // The acknowledgement of the last segment the station sent.
    uint32_t last_ack() {
        auto out = segments();
        return out.empty() ? 0 : out.back().acknowledgement;
    }

    net_tcp_socket t{};
};

TEST_F(tcp_receive, in_order_data_is_held_and_a_large_segment_is_acknowledged_at_once) {
    const bytes data = station::sequence(400);
    data_at(0, data);
    EXPECT_EQ(held(), data);
    EXPECT_EQ(t.rcv_next, peer_next + 400);
    const seen ack = only_segment();
    EXPECT_EQ(ack.acknowledgement, peer_next + 400);
    EXPECT_EQ(ack.window, 2048 - 400);
}

TEST_F(tcp_receive, a_small_segment_is_acknowledged_by_the_send_soon_timer) {
    data_at(0, text("hi"));
    EXPECT_TRUE(segments().empty());
    advance(3);
    EXPECT_EQ(last_ack(), peer_next + 2);
}

TEST_F(tcp_receive, an_overlapping_segment_contributes_only_its_new_part) {
    data_at(0, text("abcdef"));
    data_at(3, text("defghi"));
    EXPECT_EQ(held(), text("abcdefghi"));
    data_at(0, text("abc"));  // wholly old
    EXPECT_EQ(held(), text("abcdefghi"));
}

TEST_F(tcp_receive, a_segment_from_far_behind_adds_nothing) {
    data_at(0, text("abc"));
    // 65539 bytes behind: its offset's low 16 bits alone would say 3.
    send({.flags = tcp_ack, .sequence = peer_next + 3 - 65539, .acknowledgement = t.snd_una,
          .data = station::sequence(10)});
    EXPECT_EQ(held(), text("abc"));
}

TEST_F(tcp_receive, data_after_a_gap_waits_and_the_fill_makes_both_readable_under_one_acknowledgement) {
    data_at(5, text("fghij"));
    EXPECT_EQ(t.rx_count, 0);
    EXPECT_EQ(t.rcv_next, peer_next);
    EXPECT_EQ(t.ooo_start, peer_next + 5);
    EXPECT_EQ(t.ooo_end, peer_next + 10);
    EXPECT_EQ(last_ack(), peer_next);  // the gap is reported at once
    data_at(0, text("abcde"));
    EXPECT_EQ(held(), text("abcdefghij"));
    EXPECT_EQ(t.rcv_next, peer_next + 10);
    EXPECT_FALSE(tcp_holds_block(&t));
    advance(3);
    const auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].acknowledgement, peer_next + 10);
}

TEST_F(tcp_receive, the_block_grows_at_both_ends_and_data_beyond_a_second_gap_is_dropped) {
    data_at(10, text("KLM"));
    data_at(7, text("HIJK"));     // reaches the block from in front
    data_at(12, text("MNOP"));    // continues it behind
    data_at(30, text("zz"));      // a second gap: dropped
    EXPECT_EQ(t.ooo_start, peer_next + 7);
    EXPECT_EQ(t.ooo_end, peer_next + 16);
    data_at(0, text("abcdefg"));
    EXPECT_EQ(held(), text("abcdefgHIJKLMNOP"));
}

TEST_F(tcp_receive, data_starting_beyond_the_free_space_is_dropped_however_far_ahead) {
    // The window's edge, a start half the sequence circle away (as far
    // ahead as behind), and one just short of it; with and without a block.
    const uint32_t offsets[] = {2048, 0x80000000u, 0x7FFFFFFFu};
    for (const bool with_block : {false, true}) {
        for (const uint32_t offset : offsets) {
            if (with_block) data_at(4, text("efgh"));
            const uint32_t start = t.ooo_start, end = t.ooo_end;
            data_at(offset, text("XYZ"));
            EXPECT_EQ(t.rx_count, 0) << offset;
            EXPECT_EQ(t.ooo_start, start) << offset;
            EXPECT_EQ(t.ooo_end, end) << offset;
            EXPECT_EQ(t.rcv_next, peer_next) << offset;
        }
    }
    data_at(0, text("abcd"));
    EXPECT_EQ(held(), text("abcdefgh"));
}

TEST_F(tcp_receive, reading_moves_the_held_block_with_the_in_order_data) {
    data_at(0, text("abcd"));
    data_at(8, text("ijkl"));
    uint8_t buffer[2];
    EXPECT_EQ(tcp_read(&t, buffer, 2), 2);
    EXPECT_EQ(held(), text("cd"));
    data_at(4, text("efgh"));
    EXPECT_EQ(held(), text("cdefghijkl"));
}

TEST_F(tcp_receive, a_fin_in_an_out_of_order_segment_is_ignored_until_it_comes_again_in_order) {
    data_at(3, text("def"), tcp_fin);
    EXPECT_EQ(t.state, tcp_state_established);
    data_at(0, text("abc"));
    EXPECT_EQ(t.state, tcp_state_established);
    EXPECT_EQ(held(), text("abcdef"));
    data_at(3, text("def"), tcp_fin);
    EXPECT_EQ(t.state, tcp_state_last_ack);
    EXPECT_EQ(t.rcv_next, peer_next + 7);
}

TEST_F(tcp_receive, a_full_buffer_takes_what_fits_and_a_fin_behind_untaken_data_waits) {
    data_at(0, station::sequence(1000));
    data_at(1000, station::sequence(1000));
    data_at(2000, station::sequence(100), tcp_fin);
    EXPECT_EQ(t.rx_count, 2048);
    EXPECT_EQ(t.rcv_next, peer_next + 2048);
    EXPECT_EQ(t.state, tcp_state_established);
    advance(3);
    EXPECT_EQ(last_ack(), peer_next + 2048);
    tcp_read(&t, nullptr, 2048);
    const seen update = segments().back();
    EXPECT_EQ(update.window, 2048);
    data_at(2048, station::sequence(52), tcp_fin);
    EXPECT_EQ(t.state, tcp_state_last_ack);
    EXPECT_EQ(t.rcv_next, peer_next + 2101);
}

TEST_F(tcp_receive, a_data_handler_takes_the_data_and_what_it_leaves_is_acknowledged_later) {
    static bytes taken;
    taken.clear();
    t.data_handler = [](net_socket*, uint8_t* data, int16_t length, const net_pseudo_header* pseudo,
                        const uint8_t*) -> int {
        EXPECT_EQ(pseudo_header_source(*pseudo), peer_ip);
        const int n = std::min<int>(length, 4);
        taken.insert(taken.end(), data, data + n);
        return n;
    };
    data_at(0, text("abcdefgh"));
    EXPECT_EQ(taken, text("abcd"));
    EXPECT_EQ(t.rx_count, 0);
    EXPECT_EQ(t.rcv_next, peer_next + 4);
    data_at(0, text("abcdefgh"));
    EXPECT_EQ(taken, text("abcdefgh"));
    EXPECT_EQ(t.rcv_next, peer_next + 8);
}

TEST_F(tcp_receive, malformed_options_are_skipped_without_reading_past_the_header) {
    const struct {
        bytes options;
        uint16_t mss;
    } cases[] = {
        {{1, 1, 2, 4, 0x01, 0xF4}, 500},        // fillers, then MSS 500
        {{3, 0, 2, 4}, 536},                    // a length of 0 ends the reading
        {{8, 40, 2, 4}, 536},                   // a length beyond the header
        {{2, 4, 0, 0}, 536},                    // MSS 0 is no MSS
    };
    for (const auto& c : cases) {
        t.mss = 536;
        bytes options = c.options;
        while (options.size() % 4) options.push_back(0);
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = t.snd_una, .options = options});
        EXPECT_EQ(t.mss, c.mss);
    }
}

TEST_F(tcp_receive, a_header_longer_than_the_segment_is_dropped) {
    bytes packet = make_tcp_ip({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una});
    packet[20 + 12] = 0xF0;  // 60-byte header in a 20-byte segment
    inject_ip(packet);
    poll();
    EXPECT_EQ(t.state, tcp_state_established);
    EXPECT_TRUE(segments().empty());
}

}  // namespace

namespace {

using namespace tcp_peer;

class tcp_unacceptable : public tcp_receive {};

// Segments outside the receive window (or wholly before it) are answered at
// once with an acknowledgement of rcv_next and the window as it stands;
// those inside it, bare ones up to the right edge, draw no extra answer.
TEST_F(tcp_unacceptable, a_segment_outside_the_window_is_answered_with_where_we_stand) {
    data_at(0, text("abc"));
    advance(3);
    segments();
    const struct {
        const char* what;
        int32_t offset;   // from rcv_next, or from the window's right edge
        bool from_edge;
        int length;
        bool answered;
    } cases[] = {
        {"bare at rcv_next - 1 (a zero-window probe or keep-alive)", -1, false, 0, true},
        {"bare at rcv_next", 0, false, 0, false},
        {"bare at the window's right edge", 0, true, 0, false},
        {"bare beyond the window", 1, true, 0, true},
        {"data wholly before rcv_next", -3, false, 3, true},
        {"data starting at the window's right edge", 0, true, 5, true},
        {"data overlapping rcv_next", -2, false, 4, false},
    };
    for (const auto& c : cases) {
        const int32_t window = 2048 - t.rx_count;
        const uint32_t sequence = t.rcv_next + uint32_t(c.offset + (c.from_edge ? window : 0));
        send({.flags = tcp_ack, .sequence = sequence, .acknowledgement = t.snd_una,
              .data = bytes(size_t(c.length), 'z')});
        const auto out = segments();
        if (c.answered) {
            ASSERT_EQ(out.size(), 1u) << c.what;
            EXPECT_EQ(out[0].flags, tcp_ack) << c.what;
            EXPECT_EQ(out[0].acknowledgement, t.rcv_next) << c.what;
            EXPECT_EQ(out[0].window, uint16_t(2048 - t.rx_count)) << c.what;
            EXPECT_EQ(out[0].sequence, t.snd_una) << c.what;
        } else {
            EXPECT_TRUE(out.empty()) << c.what;
        }
        advance(3);  // any send-soon runs before the next case
        segments();
    }
    EXPECT_EQ(held(), text("abczz"));
}

TEST_F(tcp_unacceptable, three_probes_at_rcv_next_minus_one_each_get_an_acknowledgement) {
    for (int i = 0; i < 3; ++i) {
        advance(5);
        send({.flags = tcp_ack, .sequence = peer_next - 1, .acknowledgement = t.snd_una});
        const seen answer = only_segment();
        EXPECT_EQ(answer.acknowledgement, peer_next);
        EXPECT_EQ(answer.window, 2048);
    }
}

// The peer fills the window, the application reads it all, and the window
// update is lost. The peer then probes the closed window with a bare
// segment at rcv_next - 1; the answer carries the open window, and the
// transfer goes on.
TEST_F(tcp_unacceptable, a_lost_window_update_is_recovered_by_the_peers_probe) {
    const bytes data = station::sequence(2048);
    for (int i = 0; i < 4; ++i)
        data_at(uint32_t(512 * i), bytes(data.begin() + 512 * i, data.begin() + 512 * (i + 1)));
    advance(3);
    auto out = segments();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().window, 0);
    EXPECT_EQ(out.back().acknowledgement, peer_next + 2048);
    uint8_t buffer[2048];
    ASSERT_EQ(tcp_read(&t, buffer, 2048), 2048);
    out = segments();  // the update to 2048: lost on the way
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().window, 2048);
    for (int probe = 0; probe < 3; ++probe) {
        advance(10);
        EXPECT_TRUE(segments().empty());  // nothing else would tell the peer
        send({.flags = tcp_ack, .sequence = peer_next + 2048 - 1, .acknowledgement = t.snd_una, .window = 8192});
        const seen answer = only_segment();
        EXPECT_EQ(answer.acknowledgement, peer_next + 2048);
        EXPECT_EQ(answer.window, 2048);
    }
    data_at(2048, text("more"));
    EXPECT_EQ(held(), text("more"));
}

}  // namespace
