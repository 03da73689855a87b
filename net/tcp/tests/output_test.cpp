// TCP output and timers: when writes go out, the congestion window,
// send-soon, retransmission from the buffer start, round-trip measurement,
// window probes, and the connection, data and inactivity time-outs.
#include "net/tcp/tests/peer.h"

namespace {

using namespace tcp_peer;

class tcp_output : public fixture {
protected:
    void ack(uint32_t acknowledgement, uint16_t window = 8192) {
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = acknowledgement, .window = window});
    }
    net_tcp_socket t{};
};

TEST_F(tcp_output, a_write_goes_out_one_segment_at_first_and_each_acknowledgement_opens_the_window) {
    accept(t);
    t.cwnd = 1;
    t.cwnd_count = 0;
    t.rto = 200;  // no retransmission while the test looks
    const bytes data = station::sequence(2000);
    ASSERT_EQ(tcp_write(&t, data.data(), 2000), 2000);
    auto out = segments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data.size(), 536u);
    const uint32_t start = out[0].sequence;

    // After cwnd acknowledgements the window grows by one segment.
    uint32_t acked = 536;
    ack(start + acked);
    EXPECT_EQ(t.cwnd, 1);
    out = segments();
    ASSERT_EQ(out.size(), 1u);
    acked += 536;
    ack(start + acked);
    EXPECT_EQ(t.cwnd, 2);
    out = segments();
    ASSERT_EQ(out.size(), 2u);  // the rest: 536 and 392 bytes
    EXPECT_EQ(out[0].sequence, start + 1072);
    EXPECT_EQ(out[1].data.size(), 392u);
    bytes delivered(data.begin(), data.begin() + 1072);
    for (const seen& s : out) delivered.insert(delivered.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(delivered, data);
}

TEST_F(tcp_output, an_acknowledgement_of_part_of_what_went_out_is_answered_only_with_new_data) {
    accept(t);
    t.cwnd = 4;
    t.rto = 200;  // no retransmission while the test looks
    const bytes data = station::sequence(2000);
    ASSERT_EQ(tcp_write(&t, data.data(), 1500), 1500);
    auto out = segments();
    ASSERT_FALSE(out.empty());
    const uint32_t start = out[0].sequence;
    // Everything written went out: acknowledging its first segment leaves
    // nothing new to send, and an empty segment would tell the peer nothing.
    ack(start + 536);
    EXPECT_TRUE(segments().empty());
    // Data written meanwhile goes out with the next acknowledgement.
    tcp_hold_next(&t);
    ASSERT_EQ(tcp_write(&t, data.data() + 1500, 500), 500);
    EXPECT_TRUE(segments().empty());
    ack(start + 1072);
    out = segments();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sequence, start + 1500);
    EXPECT_EQ(out[0].data, bytes(data.begin() + 1500, data.end()));
}

TEST_F(tcp_output, a_small_write_into_an_empty_buffer_goes_at_once_and_the_next_waits_for_send_soon) {
    accept(t);
    t.rto = 20;
    const bytes ten = station::sequence(10);
    tcp_write(&t, ten.data(), 10);
    EXPECT_EQ(only_segment().data.size(), 10u);
    tcp_write(&t, ten.data(), 10);
    EXPECT_TRUE(segments().empty());
    advance(1);
    EXPECT_TRUE(segments().empty());
    advance(2);
    const seen later = only_segment();
    EXPECT_EQ(later.data.size(), 10u);
    EXPECT_EQ(later.sequence, t.snd_una + 10);
}

TEST_F(tcp_output, with_the_send_at_once_mode_every_write_goes_out) {
    accept(t);
    t.mode |= net_mode_send_at_once;
    const bytes ten = station::sequence(10);
    for (int i = 0; i < 3; ++i) {
        tcp_write(&t, ten.data(), 10);
        EXPECT_EQ(only_segment().sequence, t.snd_una + uint32_t(10 * i));
    }
}

TEST_F(tcp_output, a_held_write_waits_for_the_next_one) {
    accept(t);
    tcp_hold_next(&t);
    const bytes ten = station::sequence(10);
    tcp_write(&t, ten.data(), 10);
    EXPECT_TRUE(segments().empty());
    EXPECT_EQ(t.mode & net_mode_hold_next, 0);
    tcp_flush(&t);
    const seen pushed = only_segment();
    EXPECT_TRUE(pushed.has(tcp_psh));
    EXPECT_EQ(pushed.data.size(), 10u);
}

TEST_F(tcp_output, an_overdue_acknowledgement_resends_from_the_buffer_start_without_timing_it) {
    accept(t);
    t.cwnd = 3;
    const bytes data = station::sequence(1500);
    tcp_write(&t, data.data(), 1500);
    auto out = segments();
    ASSERT_EQ(out.size(), 3u);
    const uint32_t start = out[0].sequence;
    const uint16_t srtt8 = t.srtt8;
    advance(2);
    EXPECT_TRUE(segments().empty());
    advance(2);  // rto + 2 ticks have passed
    out = segments();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].sequence, start);
    EXPECT_EQ(t.karn, 2);
    EXPECT_EQ(t.cwnd, 3);  // (3 + 1) * 3 / 4
    EXPECT_TRUE(out[0].has(tcp_psh));
    ack(start + 1500);
    EXPECT_EQ(t.karn, 0);
    EXPECT_EQ(t.srtt8, srtt8);
    EXPECT_EQ(t.tx_count, 0);
}

TEST_F(tcp_output, retransmissions_back_off_by_half_each_time) {
    accept(t);
    t.rto = 4;
    const bytes data = station::sequence(10);
    tcp_write(&t, data.data(), 10);
    segments();
    std::vector<uint16_t> rtos;
    for (int i = 0; i < 200 && rtos.size() < 4; ++i) {
        advance(1);
        if (!segments().empty()) rtos.push_back(t.rto);
    }
    EXPECT_EQ(rtos, (std::vector<uint16_t>{6, 9, 13, 19}));
}

TEST_F(tcp_output, an_acknowledgement_beyond_what_was_sent_makes_the_whole_buffer_go_again) {
    accept(t);
    t.rto = 200;
    const bytes data = station::sequence(100);
    tcp_write(&t, data.data(), 100);
    const uint32_t start = only_segment().sequence;
    ack(start + 5000);
    EXPECT_EQ(t.tx_count, 100);
    const seen again = only_segment();
    EXPECT_EQ(again.sequence, start);
    EXPECT_EQ(again.data, data);
}

TEST_F(tcp_output, the_round_trip_estimate_follows_the_measured_time_within_its_caps) {
    const struct {
        uint32_t elapsed;
        uint16_t srtt8, rttvar4, rto;
    } cases[] = {{0, 4, 0, 1}, {10, 14, 10, 7}, {5000, 1440, 360, 360}};
    for (const auto& c : cases) {
        accept(t);
        EXPECT_EQ(t.srtt8, 4);
        EXPECT_EQ(t.rttvar4, 0);
        t.rto = 60000;  // no retransmission meanwhile
        const bytes data = station::sequence(10);
        tcp_write(&t, data.data(), 10);
        const uint32_t start = only_segment().sequence;
        if (c.elapsed) pc::bios_set_tick_count(pc::bios_get_tick_count() + c.elapsed);
        ack(start + 10);
        EXPECT_EQ(t.srtt8, c.srtt8) << c.elapsed;
        EXPECT_EQ(t.rttvar4, c.rttvar4) << c.elapsed;
        EXPECT_EQ(t.rto, c.rto) << c.elapsed;
        tcp_abort(&t);
        segments();
    }
}

// A sample is taken once, from the acknowledgement that covers the timed
// transmission: neither the peer's later segments (after an idle spell, or
// data that acknowledges nothing new) nor an acknowledgement of data sent
// twice move the estimate.
TEST_F(tcp_output, the_round_trip_is_sampled_once_and_only_from_an_acknowledgement_of_the_timed_data) {
    const bytes data = station::sequence(10);
    const struct {
        const char* what;
        int before_ack;  // 0: nothing; 1: the peer's data acknowledging nothing; 2: an acknowledgement beyond
                         // what was sent (the whole buffer goes again)
        uint32_t ticks_to_ack;
        bool sampled;
    } cases[] = {
        {"a plain round trip of 3 ticks", 0, 3, true},
        {"the peer's own data first, then the acknowledgement", 1, 3, true},
        {"the acknowledgement of data sent twice", 2, 3, false},
    };
    for (const auto& c : cases) {
        accept(t);
        t.rto = 60000;  // no retransmission meanwhile
        tcp_write(&t, data.data(), 10);
        const uint32_t start = only_segment().sequence;
        if (c.before_ack == 1) {
            advance(2);
            send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = start, .data = {'k'}});
            EXPECT_EQ(t.srtt8, 4) << c.what;
            advance(c.ticks_to_ack - 2);
        } else if (c.before_ack == 2) {
            advance(2);
            ack(start + 5000);
            EXPECT_EQ(only_segment().sequence, start) << c.what;
            advance(c.ticks_to_ack - 2);
        } else {
            advance(c.ticks_to_ack);
        }
        segments();
        send({.flags = tcp_ack, .sequence = peer_next + (c.before_ack == 1 ? 1u : 0u), .acknowledgement = start + 10});
        const uint16_t after_ack = t.srtt8;
        if (c.sampled)
            EXPECT_EQ(after_ack, 4 + c.ticks_to_ack) << c.what;  // srtt8 += elapsed - srtt8 / 8, which is 0
        else
            EXPECT_EQ(after_ack, 4) << c.what;
        // Thirty seconds of quiet, then one byte from the peer: nothing is
        // timed, so the estimate stays.
        advance(30 * 1165 / 64);
        send({.flags = tcp_ack, .sequence = t.rcv_next, .acknowledgement = start + 10, .data = {'x'}});
        EXPECT_EQ(t.srtt8, after_ack) << c.what;
        EXPECT_LT(t.rto, 10) << c.what;
        tcp_abort(&t);
        segments();
    }
}

TEST_F(tcp_output, a_closed_window_is_probed_with_one_byte) {
    accept(t, 5000, 0);
    const bytes data = station::sequence(100);
    tcp_write(&t, data.data(), 100);
    EXPECT_TRUE(only_segment().data.empty());
    bool probed = false;
    for (int i = 0; i < 100 && !probed; ++i) {
        advance(1);
        for (const seen& s : segments()) probed |= s.data.size() == 1;
    }
    EXPECT_TRUE(probed);
}

TEST_F(tcp_output, a_send_the_driver_refuses_is_tried_again_by_the_send_soon_timer) {
    accept(t);
    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send, 5);
    const bytes data = station::sequence(10);
    tcp_write(&t, data.data(), 10);
    EXPECT_TRUE(segments().empty());
    EXPECT_EQ(t.tx_sent, 0);
    advance(3);
    const seen later = only_segment();
    EXPECT_EQ(later.data, data);
}

// On a fast link (a round trip under two ticks) the send-soon timer may be
// due at the next tick when the driver refuses: the refusal must wait for
// that tick, not call the send again at once and again for ever (the stack
// overflowed when a link went down under a connection).
TEST_F(tcp_output, a_refused_send_with_a_tiny_retransmission_time_waits_for_the_next_tick) {
    accept(t);
    t.rto = 1;
    tcp_send_soon(&t);  // the timer due at the next tick
    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send);
    tcp_send(&t, __LINE__);
    EXPECT_TRUE(segments().empty());
    pc::nic_sim_clear_refusals();
    advance(2);
    EXPECT_FALSE(segments().empty());
}

TEST_F(tcp_output, a_read_that_empties_the_buffer_reports_the_window_at_once) {
    accept(t);
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = t.snd_una, .data = station::sequence(300)});
    segments();
    uint8_t buffer[100];
    EXPECT_EQ(tcp_read(&t, buffer, 100), 100);
    EXPECT_TRUE(segments().empty());
    EXPECT_EQ(tcp_read(&t, buffer, 100), 100);
    EXPECT_EQ(tcp_read(&t, buffer, 100), 100);
    const auto out = segments();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().window, 2048);
}

// ---- time-outs -----------------------------------------------------------

TEST_F(tcp_output, an_unanswered_open_is_given_up_after_31_seconds) {
    ASSERT_EQ(tcp_open(&t, 2000, peer_ip, 80, nullptr), 1);
    run_for_seconds(30);
    EXPECT_EQ(t.state, tcp_state_syn_sent);
    bool only_syns = true;
    for (const seen& s : segments()) only_syns &= s.flags == tcp_syn;
    EXPECT_TRUE(only_syns);
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "Timeout, aborting");
    EXPECT_EQ(tcp_list, nullptr);
}

TEST_F(tcp_output, a_handshake_without_its_final_ack_is_given_up_after_13_seconds) {
    ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
    send({.flags = tcp_syn, .sequence = 5000});
    run_for_seconds(12);
    EXPECT_EQ(t.state, tcp_state_syn_rcvd);
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "Timeout, aborting");
    EXPECT_EQ(segments().back().flags, tcp_rst | tcp_ack);
}

TEST_F(tcp_output, a_listen_with_a_time_out_ends_without_sending_anything) {
    ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 3), 1);
    run_for_seconds(4);
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "Timeout, aborting");
    EXPECT_TRUE(segments().empty());
}

TEST_F(tcp_output, written_data_that_draws_no_answer_aborts_the_connection_after_the_data_time_out) {
    cfg_data_timeout = 5;
    accept(t);
    const bytes data = station::sequence(10);
    tcp_write(&t, data.data(), 10);
    run_for_seconds(4);
    EXPECT_EQ(t.state, tcp_state_established);  // retransmission alone never ends it
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "TCP_ABORT");
    EXPECT_EQ(segments().back().flags, tcp_rst | tcp_ack);
}

TEST_F(tcp_output, a_connection_without_traffic_is_closed_gracefully_after_the_inactivity_time) {
    cfg_inactive = 3;
    accept(t);
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_established);
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_fin_wait1);
    EXPECT_STREQ(t.message, "Connection timed out - no activity");
    EXPECT_TRUE(segments().back().has(tcp_fin));
}

}  // namespace
