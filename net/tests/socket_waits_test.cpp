// The waits and the blocking reads and writes: results, messages and time
// limits, on connections a scripted peer opens, feeds, closes and refuses.
#include "net/tests/dos_console_watch.h"
#include "net/tests/socket_station.h"

namespace {

using namespace tcp_peer;

// Drives the net_wait calls and the blocking reads and writes on the test's main thread, against a
// peer whose behaviour each test sets up beforehand. The socket `t` starts out zeroed, and a test
// either accepts the peer's connection on it or opens one itself. Results are checked in the
// return value, the status, the socket's message and what the peer received. Times are virtual,
// read from the simulated machine's clock.
class socket_waits : public socket_station {
protected:
    net_tcp_socket t{};
};

TEST_F(socket_waits, waiting_for_input_on_a_socket_whose_peer_closed_gives_1) {
    accept_from_peer(t);
    peer.close();
    // Starts at a value the wait does not give, so the check below proves that the status was
    // written.
    int status = 99;
    EXPECT_EQ(net_wait_input(&t, 5, nullptr, &status), 1);
    EXPECT_EQ(status, 1);
}

TEST_F(socket_waits, waiting_for_input_gives_0_when_data_is_ready) {
    accept_from_peer(t);
    peer.send_text("x");
    EXPECT_EQ(net_wait_input(&t, 5, nullptr, nullptr), 0);
    EXPECT_EQ(net_ready(&t), 1);
}

TEST_F(socket_waits, waiting_for_input_times_out_after_the_seconds_given) {
    accept_from_peer(t);
    const double start = seconds_now();
    EXPECT_EQ(net_wait_input(&t, 2, nullptr, nullptr), -1);
    const double waited = seconds_now() - start;
    // The margins span several timer ticks of about 55 ms, so it does not matter where within a
    // tick the wait began.
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 2.3);
    EXPECT_STREQ(t.message, "Connection timed out");
    // Closed gracefully: the FIN went out.
    EXPECT_TRUE(wait_for([&] { return peer.fin_received; }));
    // The peer has the FIN, but its acknowledgement may not have been taken in yet, so either
    // state is right.
    EXPECT_TRUE(t.state == tcp_state_fin_wait1 || t.state == tcp_state_fin_wait2) << t.state;
}

TEST_F(socket_waits, every_console_status_call_of_a_wait_is_made_inside_the_dos_guard) {
    accept_from_peer(t);
    dos_console_watch::install();
    EXPECT_EQ(net_wait_input(&t, 1, nullptr, nullptr), -1);
    // Without a call the count of unguarded ones would be 0 for no reason.
    EXPECT_GT(dos_console_watch::calls, 0);
    EXPECT_EQ(dos_console_watch::unguarded, 0);
}

TEST_F(socket_waits, a_user_function_ends_a_wait_with_its_result) {
    accept_from_peer(t);
    // Static, because a lambda that becomes a plain function pointer cannot capture a local.
    static int rounds;
    rounds = 0;
    const net_wait_fn five_on_third_round = [](net_socket*) { return ++rounds == 3 ? 5 : 0; };
    int status = 0;
    // Rounds one and two return 0 and the wait goes on; the third returns 5, which ends it. The
    // limit of 0 seconds does not end it before then.
    EXPECT_EQ(net_wait_closed(&t, 0, five_on_third_round, &status), 5);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(rounds, 3);
}

TEST_F(socket_waits, waiting_for_the_close_discards_data_and_ends_with_1) {
    accept_from_peer(t);
    peer.send_text("unwanted");
    net_close(&t);
    ASSERT_TRUE(wait_for([&] { return peer.fin_received; }));
    peer.close();
    EXPECT_EQ(net_wait_closed(&t, 5, nullptr, nullptr), 1);
    // The eight bytes of "unwanted" were never read by the test; the wait itself dropped them.
    EXPECT_EQ(t.rx_count, 0);
}

TEST_F(socket_waits, a_close_that_draws_no_answer_is_aborted_when_the_wait_times_out) {
    accept_from_peer(t);
    // With no acknowledgement the FIN stays unanswered, so the wait can end only by its time
    // limit, and the peer then sees a reset.
    peer.acknowledge = false;
    net_close(&t);
    EXPECT_EQ(net_wait_closed(&t, 1, nullptr, nullptr), -1);
    EXPECT_STREQ(t.message, "Connection timed out");
    EXPECT_TRUE(wait_for([&] { return peer.reset_received; }));
}

TEST_F(socket_waits, an_open_to_a_closed_port_is_refused) {
    peer.refuse = true;
    // The peer has to answer to the local port of the open below, not to the one the accepting
    // tests use.
    peer.station_port = 3000;
    ASSERT_EQ(net_open_tcp(&t, 3000, peer_ip, peer_port, nullptr), 1);
    int status = 0;
    EXPECT_EQ(net_wait_established(&t, 5, nullptr, &status), -1);
    EXPECT_EQ(status, -1);
    EXPECT_STREQ(t.message, "Remote reset connection");
}

TEST_F(socket_waits, an_open_without_answer_times_out) {
    // Takes the peer off the wire, so that nothing answers the open.
    sim_peer::detach();
    ASSERT_EQ(net_open_tcp(&t, 3000, peer_ip, peer_port, nullptr), 1);
    const double start = seconds_now();
    EXPECT_EQ(net_wait_established(&t, 3, nullptr, nullptr), -1);
    EXPECT_NEAR(seconds_now() - start, 3.0, 0.3);
    EXPECT_STREQ(t.message, "Open timed out");
    EXPECT_EQ(t.kind, net_kind_closed);
}

TEST_F(socket_waits, an_active_open_is_established_by_the_peers_answer) {
    peer.station_port = 3000;
    ASSERT_EQ(net_open_tcp(&t, 3000, peer_ip, peer_port, nullptr), 1);
    EXPECT_EQ(net_wait_established(&t, 5, nullptr, nullptr), 0);
    EXPECT_EQ(net_is_established(&t), 1);
    EXPECT_EQ(net_is_open(&t), 1);
}

TEST_F(socket_waits, a_udp_socket_counts_as_established_after_one_round) {
    net_socket u{};
    ASSERT_EQ(net_open_udp(&u, 2000, peer_ip, 53, nullptr), 1);
    // UDP has no handshake to wait for, so this succeeds with no peer traffic.
    EXPECT_EQ(net_wait_established(&u, 1, nullptr, nullptr), 0);
    EXPECT_EQ(net_wait_closed(&u, 1, nullptr, nullptr), 1);
    net_close(&u);
}

TEST_F(socket_waits, a_read_waits_for_all_its_bytes_and_stops_short_when_the_peer_closes) {
    accept_from_peer(t);
    peer.send_text("abc");
    uint8_t buffer[8] = {};
    EXPECT_EQ(net_read(&t, buffer, 3), 3);
    peer.send_text("de");
    peer.close();
    // Eight bytes are asked for, but only "de" comes before the close, so the read returns 2
    // instead of waiting on.
    EXPECT_EQ(net_read(&t, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, buffer + 2), "de");
}

TEST_F(socket_waits, a_write_to_a_closed_socket_returns_0_at_once) {
    t.kind = net_kind_closed;
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint64_t before = pc::now_ns();
    EXPECT_EQ(net_write(&t, data, 4), 0);
    // The virtual clock has not moved, so the call did not wait at all.
    EXPECT_EQ(pc::now_ns(), before);
}

TEST_F(socket_waits, a_long_write_waits_for_room_and_arrives_whole) {
    accept_from_peer(t);
    const bytes data = station::sequence(10000, 3);
    EXPECT_EQ(net_write(&t, data.data(), int(data.size())), 10000);
    ASSERT_TRUE(wait_for([&] { return peer.received.size() == data.size(); }, 20));
    EXPECT_EQ(peer.received, data);
}

TEST_F(socket_waits, a_write_stops_with_0_when_the_peer_resets) {
    accept_from_peer(t);
    // Unacknowledged data keeps its place in the transmit buffer, so the 6000 bytes cannot all be
    // queued and the write is still waiting when the reset comes.
    peer.acknowledge = false;
    peer.observer = [&](const seen& s) {
        if (!s.data.empty()) peer.reset();
    };
    const bytes data = station::sequence(6000);
    // The result is 0, not the number of bytes queued before the reset.
    EXPECT_EQ(net_write(&t, data.data(), int(data.size())), 0);
    EXPECT_STREQ(t.message, "Remote reset connection");
}

TEST_F(socket_waits, a_caller_buffer_is_sent_from_where_it_lies_after_what_was_queued) {
    accept_from_peer(t);
    const bytes first = station::sequence(100, 1);
    const bytes second = station::sequence(3000, 9);
    EXPECT_EQ(net_write_some(&t, first.data(), 100), 100);
    // The stack sends straight from `second`, which must stay alive and unchanged until
    // `t.tx_count` is 0; the wait below sees to that.
    EXPECT_EQ(net_send_buffer(&t, second.data(), 3000), 3000);
    EXPECT_EQ(t.user_tx_len, 3000 - (3000 - t.tx_count));
    ASSERT_TRUE(wait_for([&] { return t.tx_count == 0; }, 10));
    bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(peer.received, expected);
    EXPECT_EQ(t.user_tx_len, 0);
}

TEST_F(socket_waits, set_mode_sets_the_ascii_and_checksum_bits_and_only_adds_the_others) {
    accept_from_peer(t);
    EXPECT_EQ(net_set_mode(&t, net_mode_ascii | net_mode_send_at_once), net_mode_ascii | net_mode_send_at_once);
    // The ASCII bit is missing from this call and is cleared, while the send-at-once bit is
    // missing too and stays set from the call before.
    EXPECT_EQ(net_set_mode(&t, net_mode_no_checksum), net_mode_no_checksum | net_mode_send_at_once);
}

}  // namespace
