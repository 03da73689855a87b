// After our close (FinWait1, FinWait2, Closing): our FIN is sent again until
// the peer acknowledges it, the peer's data keeps being acknowledged and
// stays readable after the connection has ended, and the only FIN we ever
// send is the one at the sequence where our data ended.
#include <algorithm>

#include "net/tcp/tests/peer.h"

namespace {

using namespace tcp_peer;

class tcp_fin_wait : public fixture {
protected:
    net_tcp_socket t{};
    uint32_t our_fin = 0;    // the sequence number of our FIN
    uint32_t last_ack = 0;   // what the station's latest segment acknowledged
    uint16_t last_window = 0;
    int fins_seen = 0;

    // Accepts a connection and closes our side; the FIN goes out at once.
    void accept_and_close() {
        accept(t);
        tcp_close(&t);
        const seen fin = only_segment();
        ASSERT_EQ(fin.flags, tcp_fin | tcp_ack);
        ASSERT_EQ(t.state, tcp_state_fin_wait1);
        our_fin = fin.sequence;
        last_ack = fin.acknowledgement;
        last_window = fin.window;
    }

    // Reads what the station sent since the last look: never a reset, and a
    // FIN only at our_fin; the latest acknowledgement and window are kept.
    void watch() {
        for (const seen& s : segments()) {
            EXPECT_FALSE(s.has(tcp_rst)) << "reset sent in state " << t.state;
            if (s.has(tcp_fin)) {
                EXPECT_EQ(s.sequence, our_fin) << "a FIN at a new sequence, state " << t.state;
                ++fins_seen;
            } else if (s.has(tcp_ack)) {
                // A plain acknowledgement goes out only once the peer has
                // our FIN, at the sequence behind it.
                EXPECT_EQ(s.sequence, our_fin + 1) << flag_text(s.flags) << " in state " << t.state;
            }
            last_ack = s.acknowledgement;
            last_window = s.window;
        }
    }

    void run_watching(uint32_t ticks) {
        for (uint32_t i = 0; i < ticks; ++i) {
            advance(1);
            watch();
        }
    }

    // The peer closes with everything acknowledged; the connection waits
    // in TimeWait and then closes by itself, quietly.
    void peer_closes_at(uint32_t sequence) {
        send({.flags = tcp_ack | tcp_fin, .sequence = sequence, .acknowledgement = our_fin + 1});
        EXPECT_EQ(t.state, tcp_state_time_wait);
        watch();
        EXPECT_EQ(last_ack, sequence + 1);
        run_watching(3 * 1165 / 64);
        EXPECT_EQ(t.state, tcp_state_closed);
        EXPECT_EQ(tcp_list, nullptr);
        EXPECT_STREQ(t.message, "Connection closed normally");
    }
};

TEST_F(tcp_fin_wait, a_lost_fin_is_sent_again_after_the_peer_sends_data_that_does_not_acknowledge_it) {
    accept_and_close();
    // The FIN never reached the peer: its data acknowledges what came
    // before the FIN only.
    const bytes data = station::sequence(100);
    send({.flags = tcp_ack | tcp_psh, .sequence = peer_next, .acknowledgement = our_fin, .data = data});
    EXPECT_EQ(t.state, tcp_state_fin_wait1);
    // These too are lost: the retransmission timer has to send it again.
    run_watching(2 * 1165 / 64);
    EXPECT_GE(fins_seen, 2);
    EXPECT_EQ(last_ack, peer_next + 100);
    EXPECT_EQ(t.state, tcp_state_fin_wait1);

    send({.flags = tcp_ack, .sequence = peer_next + 100, .acknowledgement = our_fin + 1});
    EXPECT_EQ(t.state, tcp_state_fin_wait2);
    watch();
    peer_closes_at(peer_next + 100);
    EXPECT_EQ(bytes(t.rx_ptr, t.rx_ptr + t.rx_count), data);
}

// A peer that answers at length after we closed, three times the receive
// buffer, sending what our window allows while the application reads.
// Each of its segments is acknowledged before the application reads (the
// peer must not wait for a window update to learn its data arrived), in
// FinWait2 (the peer had our FIN) and in FinWait1 (its data crosses our
// FIN, so it acknowledges our data only).
TEST_F(tcp_fin_wait, the_peers_data_after_our_close_is_acknowledged_and_all_delivered) {
    const struct {
        bool peer_has_our_fin;
        uint16_t state_during_data;
    } cases[] = {{true, tcp_state_fin_wait2}, {false, tcp_state_fin_wait1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer_has_our_fin ? "peer has our FIN" : "peer lacks our FIN");
        fins_seen = 0;
        accept_and_close();
        const uint32_t their_ack = c.peer_has_our_fin ? our_fin + 1 : our_fin;
        const bytes answer = station::sequence(3 * size_t(t.rx_size), 3);
        bytes read;
        size_t sent = 0;
        uint32_t sequence = peer_next;
        for (int round = 0; round < 200 && read.size() < answer.size(); ++round) {
            // The peer sends what the window it was last told allows.
            while (sent < answer.size() && seq_diff(last_ack + last_window, sequence) > 0) {
                const int room = seq_diff(last_ack + last_window, sequence);
                const size_t n = std::min({size_t(536), answer.size() - sent, size_t(room)});
                send({.flags = tcp_ack, .sequence = sequence, .acknowledgement = their_ack,
                      .data = bytes(answer.begin() + long(sent), answer.begin() + long(sent + n))});
                sent += n;
                sequence += uint32_t(n);
                if (n > size_t(t.mss / 2)) {
                    // A large segment is acknowledged at once.
                    watch();
                    EXPECT_EQ(last_ack, sequence);
                }
            }
            run_watching(2);
            EXPECT_EQ(t.state, c.state_during_data);
            ASSERT_EQ(last_ack, sequence) << "round " << round;
            uint8_t buffer[700];
            const int n = tcp_read(&t, buffer, int(sizeof buffer));
            read.insert(read.end(), buffer, buffer + n);
        }
        EXPECT_EQ(read, answer);
        run_watching(2);
        peer_closes_at(sequence);
    }
}

// A window update after the application has read goes out as a plain
// acknowledgement once our FIN has been acknowledged.
TEST_F(tcp_fin_wait, reading_in_fin_wait2_updates_the_window_without_a_second_fin) {
    accept_and_close();
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = our_fin + 1, .data = station::sequence(10)});
    EXPECT_EQ(t.state, tcp_state_fin_wait2);
    run_watching(2);
    uint8_t buffer[10];
    ASSERT_EQ(tcp_read(&t, buffer, 10), 10);
    watch();
    EXPECT_EQ(last_window, t.rx_size);
    EXPECT_EQ(fins_seen, 0);
    EXPECT_EQ(last_ack, peer_next + 10);
    // Nothing more is owed: the timers stay quiet.
    run_watching(1165 / 64);
    EXPECT_TRUE(segments().empty());
}

// Both FINs cross and ours is lost: the peer's FIN acknowledges our data
// only. Our FIN goes out again, by the timer as well, and a repeat of the
// peer's FIN is answered with it; once the peer acknowledges it (alone or
// on a repeated FIN) the connection waits in TimeWait and closes normally.
TEST_F(tcp_fin_wait, crossing_fins_with_ours_lost_end_normally_after_our_fin_is_sent_again) {
    for (const bool acknowledged_on_a_fin : {false, true}) {
        SCOPED_TRACE(acknowledged_on_a_fin ? "acknowledged on a repeated FIN" : "acknowledged alone");
        fins_seen = 0;
        accept_and_close();
        send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = our_fin});
        ASSERT_EQ(t.state, tcp_state_closing);
        watch();
        EXPECT_EQ(last_ack, peer_next + 1);
        // The answers are lost too: the retransmission timer resends it.
        fins_seen = 0;
        run_watching(2 * 1165 / 64);
        EXPECT_GE(fins_seen, 1);
        EXPECT_EQ(t.state, tcp_state_closing);

        // The peer, lacking our FIN, repeats its own.
        fins_seen = 0;
        send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = our_fin});
        watch();
        EXPECT_EQ(fins_seen, 1);
        EXPECT_EQ(last_ack, peer_next + 1);
        EXPECT_EQ(t.state, tcp_state_closing);

        fins_seen = 0;
        if (acknowledged_on_a_fin) {
            send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = our_fin + 1});
            const seen answer = only_segment();
            EXPECT_EQ(answer.flags, tcp_ack);
            EXPECT_EQ(answer.sequence, our_fin + 1);
            EXPECT_EQ(answer.acknowledgement, peer_next + 1);
        } else {
            send({.flags = tcp_ack, .sequence = peer_next + 1, .acknowledgement = our_fin + 1});
            watch();
        }
        EXPECT_EQ(t.state, tcp_state_time_wait);
        run_watching(3 * 1165 / 64);
        EXPECT_EQ(fins_seen, 0);
        EXPECT_EQ(t.state, tcp_state_closed);
        EXPECT_EQ(tcp_list, nullptr);
        EXPECT_STREQ(t.message, "Connection closed normally");
    }
}

}  // namespace
