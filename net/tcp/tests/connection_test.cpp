// TCP connections: finding the connection of a segment, both opens, the
// closing sequences, resets and aborts.
#include <functional>

#include "net/tcp/tests/peer.h"
#include "net/tests/teletype_capture.h"
#include "pc/memory.h"

namespace {

using namespace tcp_peer;

// Drives the stack's TCP from outside: each test plays the peer by sending hand-made segments,
// then checks the segments the stack put on the wire and the fields of the record t. Reading the
// captured segments also removes them, so a bare segments() call throws away output a test does
// not care about, and a later read sees only what came after it. The peer's numbers are written
// relative to peer_next, which stays put while a test sends, so every byte and FIN already sent is
// added by hand. Time moves through advance, in ticks, or run_for_seconds, and timer-driven steps
// are checked only after one of them.
class tcp_connection : public fixture {
protected:
    // tcp_list links to this record while the connection is open, so it lives in the fixture and
    // not in a helper's stack frame. It starts zeroed.
    net_tcp_socket t{};
};

// A SYN carries no acknowledgement to borrow a number from, so the reset uses sequence 0 and
// acknowledges the SYN, which takes up one sequence number: 777 + 1 = 778. The 40 bytes are a
// 20-byte IP header and a 20-byte TCP header without options.
TEST_F(tcp_connection, a_syn_to_a_port_without_listener_is_answered_by_a_reset_and_a_reset_is_ignored) {
    send({.flags = tcp_syn, .sequence = 777, .destination_port = 99});
    const seen reset = only_segment();
    EXPECT_EQ(reset.flags, tcp_rst | tcp_ack);
    EXPECT_EQ(reset.sequence, 0u);
    EXPECT_EQ(reset.acknowledgement, 778u);
    EXPECT_EQ(reset.source_port, 99);
    EXPECT_EQ(reset.destination_port, peer_port);
    EXPECT_EQ(reset.ip_total, 40);
    EXPECT_TRUE(reset.checksum_sound);

    // Gets past the limit of one reset per tick. Without it the silence below could come from that
    // limit and would not show that resets go unanswered.
    advance(2);
    send({.flags = tcp_rst, .sequence = 777, .destination_port = 99});
    EXPECT_TRUE(segments().empty());
}

// Here the offending segment has an acknowledgement, so the reset takes its sequence from it
// (123456) and needs no ACK flag of its own.
TEST_F(tcp_connection, a_reset_answers_an_ack_with_its_acknowledgement_as_sequence) {
    send({.flags = tcp_ack, .sequence = 10, .acknowledgement = 123456, .destination_port = 99});
    const seen reset = only_segment();
    EXPECT_EQ(reset.flags, tcp_rst);
    EXPECT_EQ(reset.sequence, 123456u);
    EXPECT_EQ(reset.acknowledgement, 0u);
}

TEST_F(tcp_connection, two_syns_to_a_closed_port_within_one_tick_produce_one_reset) {
    send({.flags = tcp_syn, .sequence = 1, .destination_port = 99});
    send({.flags = tcp_syn, .sequence = 2, .destination_port = 99});
    EXPECT_EQ(segments().size(), 1u);
    // Reading the size above emptied the capture, so the count of 1 after this pause belongs to
    // the third SYN alone and shows the limit expiring.
    advance(2);
    send({.flags = tcp_syn, .sequence = 3, .destination_port = 99});
    EXPECT_EQ(segments().size(), 1u);
}

// The SYN goes to my_ip + 1, which cfg_multihomes = 1 makes one of the station's addresses. The
// listener has no fixed peer, so the record must take its own address, the peer's address and the
// peer's port from the SYN. The reply also repeats the type of service the SYN came with.
TEST_F(tcp_connection, a_listener_for_any_peer_answers_from_the_address_that_was_called) {
    cfg_multihomes = 1;
    ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
    send({.flags = tcp_syn, .sequence = 5000, .destination = my_ip + 1, .tos = 0x10});
    const seen synack = only_segment();
    EXPECT_EQ(synack.flags, tcp_syn | tcp_ack);
    EXPECT_EQ(synack.source, my_ip + 1);
    EXPECT_EQ(synack.destination, peer_ip);
    EXPECT_EQ(synack.acknowledgement, 5001u);
    EXPECT_EQ(synack.tos, 0x10);
    EXPECT_EQ(t.own_ip, my_ip + 1);
    EXPECT_EQ(t.peer_ip, peer_ip);
    EXPECT_EQ(t.peer_port, peer_port);
    EXPECT_EQ(t.state, tcp_state_syn_rcvd);
}

// The extra 4 bytes are the MSS option: the TCP header grows from 20 to 24 and the datagram from
// 40 to 44. The offered 536 is the classic 576-byte datagram less 40 bytes of headers.
TEST_F(tcp_connection, a_syn_carries_the_mss_option_in_a_44_byte_segment) {
    ASSERT_EQ(tcp_open(&t, 0, peer_ip, 80, nullptr), 1);
    const seen syn = only_segment();
    EXPECT_EQ(syn.flags, tcp_syn);
    EXPECT_EQ(syn.ip_total, 44);
    EXPECT_EQ(syn.header, 24);
    ASSERT_TRUE(syn.mss.has_value());
    EXPECT_EQ(*syn.mss, 536);
    EXPECT_EQ(syn.window, 2048);
    // The initial sequence number has its low 16 bits clear.
    EXPECT_EQ(syn.sequence & 0xFFFF, 0u);
    EXPECT_TRUE(syn.checksum_sound);
    // Local port 0 asked for a free port, and the search must stay out of the range below 1024.
    EXPECT_GE(t.own_port, 1024);
    EXPECT_EQ(t.state, tcp_state_syn_sent);
    EXPECT_EQ(tcp_list, &t);
}

TEST_F(tcp_connection, an_open_to_one_of_the_stations_own_addresses_fails_and_leaves_the_record_unlinked) {
    EXPECT_EQ(tcp_open(&t, 0, my_ip, 80, nullptr), 0);
    EXPECT_EQ(tcp_list, nullptr);
    EXPECT_EQ(t.kind, net_kind_closed);
    EXPECT_TRUE(segments().empty());
}

// The connection starts from its own limit of 536 and keeps the smaller of the two: an option of
// 512 lowers it to 512, while 1460 leaves it at 536.
TEST_F(tcp_connection, the_peers_mss_option_lowers_mss_but_never_raises_it) {
    const struct {
        uint16_t option;
        uint16_t mss;
    } cases[] = {{512, 512}, {1460, 536}};
    for (const auto& c : cases) {
        ASSERT_EQ(tcp_open(&t, 2000, peer_ip, 80, nullptr), 1);
        const seen syn = only_segment();
        send({.flags = tcp_syn | tcp_ack, .sequence = 9000, .acknowledgement = syn.sequence + 1,
              .options = mss_option(c.option), .source_port = 80, .destination_port = 2000});
        EXPECT_EQ(t.state, tcp_state_established);
        EXPECT_EQ(t.mss, c.mss) << c.option;
        // The handshake's last segment is a bare ACK. Each side's SYN used one number, hence 9000
        // + 1 and syn.sequence + 1.
        const seen ack = segments().front();
        EXPECT_EQ(ack.flags, tcp_ack);
        EXPECT_EQ(ack.acknowledgement, 9001u);
        EXPECT_EQ(ack.sequence, syn.sequence + 1);
        // Unlinks the record so that the next case can open it again on the same port 2000. The
        // read after it drops the abort's reset, which would otherwise spoil that case's
        // only_segment.
        tcp_abort(&t);
        segments();
    }
}

TEST_F(tcp_connection, a_passive_open_takes_the_peers_window_on_the_final_ack) {
    accept(t, 5000, 3000);
    EXPECT_EQ(t.snd_window, 3000);
    // A deadline of 0 is not running, so the handshake's time-out must have been switched off.
    EXPECT_EQ(t.conn_deadline, 0u);
    EXPECT_EQ(tcp_is_established(&t), 1);
}

// The SYN comes from peer_ip while the listener waits for peer_ip + 5. It is treated like a SYN to
// a closed port, and the listener must go on waiting.
TEST_F(tcp_connection, a_listener_opened_for_one_peer_refuses_others) {
    ASSERT_EQ(tcp_listen(&t, my_port, peer_ip + 5, 0, nullptr, 0), 1);
    send({.flags = tcp_syn, .sequence = 5000});
    EXPECT_EQ(only_segment().flags, tcp_rst | tcp_ack);
    EXPECT_EQ(t.state, tcp_state_listen);
}

// Apart from its checksum the segment is acceptable: it is in order and carries one byte and a
// FIN. If it got through, state, rx_count and rcv_next would all change, so the three checks cover
// each effect.
TEST_F(tcp_connection, a_segment_with_a_bad_checksum_changes_nothing) {
    accept(t);
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una, .data = {'x'},
          .bad_checksum = true});
    EXPECT_EQ(t.state, tcp_state_established);
    EXPECT_EQ(t.rx_count, 0);
    EXPECT_EQ(t.rcv_next, peer_next);
}

TEST_F(tcp_connection, the_peers_close_acknowledges_its_fin_and_closes_our_side_at_once) {
    accept(t);
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una});
    // The connection does not stop to wait for the application to close: the peer's FIN takes it
    // straight from Established to LastAck.
    EXPECT_EQ(t.state, tcp_state_last_ack);
    EXPECT_STREQ(t.message, "Connection closed");
    auto out = segments();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].flags, tcp_ack);
    EXPECT_EQ(out[0].acknowledgement, peer_next + 1);
    // Our FIN follows when the retransmission timer runs out.
    run_for_seconds(1);
    out = segments();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back().has(tcp_fin));
    EXPECT_EQ(out.back().sequence, t.snd_una);
    // Our FIN sits at snd_una because no data is outstanding, so snd_una + 1 is the
    // acknowledgement that covers it.
    send({.flags = tcp_ack, .sequence = peer_next + 1, .acknowledgement = t.snd_una + 1});
    EXPECT_EQ(t.state, tcp_state_closed);
    advance(2);  // the next timer walk unlinks it
    EXPECT_EQ(tcp_list, nullptr);
    EXPECT_EQ(t.kind, net_kind_closed);
}

// Nothing is queued, so the close sends its FIN at once. The state is checked 1 second and 3
// seconds after TimeWait begins, on either side of its 2-second length.
TEST_F(tcp_connection, our_close_goes_through_fin_wait_to_time_wait_and_closes_after_two_seconds) {
    accept(t);
    tcp_close(&t);
    const seen fin = only_segment();
    EXPECT_EQ(fin.flags, tcp_fin | tcp_ack);
    EXPECT_EQ(t.state, tcp_state_fin_wait1);
    EXPECT_STREQ(t.message, "Connection closed normally");
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = fin.sequence + 1});
    EXPECT_EQ(t.state, tcp_state_fin_wait2);
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = fin.sequence + 1});
    EXPECT_EQ(t.state, tcp_state_time_wait);
    const seen ack = segments().back();
    EXPECT_EQ(ack.flags, tcp_ack);
    EXPECT_EQ(ack.acknowledgement, peer_next + 1);
    run_for_seconds(1);
    EXPECT_EQ(t.state, tcp_state_time_wait);
    run_for_seconds(2);
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_EQ(tcp_list, nullptr);
}

// The peer's last data often rides on the acknowledgement of our FIN and on
// its own FIN: the segment ends where the connection now expects the next
// byte, and that is what moves it on.
TEST_F(tcp_connection, data_on_the_peers_closing_segments_is_taken_on_the_way_to_time_wait) {
    accept(t);
    tcp_close(&t);
    const seen fin = only_segment();
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = fin.sequence + 1, .data = {'b', 'y', 'e'}});
    EXPECT_EQ(t.state, tcp_state_fin_wait2);
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next + 3, .acknowledgement = fin.sequence + 1,
          .data = {'e', 'n', 'd'}});
    EXPECT_EQ(t.state, tcp_state_time_wait);
    EXPECT_EQ(bytes(t.rx_ptr, t.rx_ptr + t.rx_count), (bytes{'b', 'y', 'e', 'e', 'n', 'd'}));
    const seen ack = segments().back();
    EXPECT_EQ(ack.flags, tcp_ack);
    // Three bytes, three more bytes and the FIN: 3 + 3 + 1 = 7. An acknowledgement of 6 would
    // leave the peer repeating its FIN.
    EXPECT_EQ(ack.acknowledgement, peer_next + 7);
    EXPECT_EQ(ack.sequence, fin.sequence + 1);
}

// One segment both acknowledges our FIN and brings the peer's, so FinWait2 is skipped.
TEST_F(tcp_connection, a_fin_that_acknowledges_ours_goes_from_fin_wait1_straight_to_time_wait) {
    accept(t);
    tcp_close(&t);
    const seen fin = only_segment();
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = fin.sequence + 1});
    EXPECT_EQ(t.state, tcp_state_time_wait);
    EXPECT_EQ(segments().back().acknowledgement, peer_next + 1);
}

TEST_F(tcp_connection, crossing_fins_go_through_closing) {
    accept(t);
    tcp_close(&t);
    const seen fin = only_segment();
    // Acknowledges up to our FIN but not the FIN itself, as when both sides close before seeing
    // the other's FIN. With + 1 here the connection would go to TimeWait instead of Closing.
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = fin.sequence});
    EXPECT_EQ(t.state, tcp_state_closing);
    send({.flags = tcp_ack, .sequence = peer_next + 1, .acknowledgement = fin.sequence + 1});
    EXPECT_EQ(t.state, tcp_state_time_wait);
}

TEST_F(tcp_connection, closing_with_unacknowledged_data_waits_in_est_closing_for_the_last_acknowledgement) {
    accept(t);
    const bytes data = station::sequence(100);
    ASSERT_EQ(tcp_write(&t, data.data(), 100), 100);
    const seen first = only_segment();
    tcp_close(&t);
    EXPECT_EQ(t.state, tcp_state_est_closing);
    // The FIN has to wait until the data ahead of it is acknowledged, so the close itself sends
    // nothing.
    EXPECT_TRUE(segments().empty());
    // Only 50 of the 100 bytes are covered, so the close must not move on yet.
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = first.sequence + 50});
    EXPECT_EQ(t.state, tcp_state_est_closing);
    segments();
    send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = first.sequence + 100});
    EXPECT_EQ(t.state, tcp_state_fin_wait1);
    const seen fin = segments().back();
    EXPECT_TRUE(fin.has(tcp_fin));
    // The FIN takes the number after the last data byte: bytes 0 to 99 are data, so it stands at
    // offset 100.
    EXPECT_EQ(fin.sequence, first.sequence + 100);
}

TEST_F(tcp_connection, when_the_peer_closes_first_our_queued_data_goes_before_our_fin) {
    accept(t);
    // Opens the congestion window far enough for the whole buffer to go out at once: 1200 bytes
    // make segments of 536, 536 and 128.
    t.cwnd = 4;
    const bytes data = station::sequence(1200);
    ASSERT_EQ(tcp_write(&t, data.data(), 1200), 1200);
    auto out = segments();
    ASSERT_EQ(out.size(), 3u);
    const uint32_t start = out[0].sequence;
    send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = start});
    EXPECT_EQ(t.state, tcp_state_last_ack);
    // The retransmission carries the FIN on the segment with the last byte
    // only.
    run_for_seconds(1);
    out = segments();
    // The timer may fire more than once in that second, so more than three segments are allowed.
    ASSERT_GE(out.size(), 3u);
    bytes delivered;
    for (const seen& s : out) {
        if (s.has(tcp_fin)) {
            EXPECT_EQ(s.sequence + s.data.size(), start + 1200u);
        }
        // Rebuilds the stream as a receiver would, adding only a segment that starts where the
        // collected bytes end. Repeats of earlier data are passed over and not added twice.
        if (s.sequence == start + delivered.size()) delivered.insert(delivered.end(), s.data.begin(), s.data.end());
    }
    EXPECT_EQ(delivered, data);
    send({.flags = tcp_ack, .sequence = peer_next + 1, .acknowledgement = start + 1200 + 1});
    EXPECT_EQ(t.state, tcp_state_closed);
}

// The window covers rcv_next up to rcv_next + 2047. The ignored resets must leave the connection
// open, so one connection serves all the offsets and then the reset that is accepted.
TEST_F(tcp_connection, a_reset_in_the_window_closes_and_one_outside_is_ignored) {
    accept(t);
    // Outside: far ahead, at rcv_next + window (the first sequence beyond
    // the 2048-byte window), and just behind rcv_next.
    for (const uint32_t offset : {100000u, 2048u, uint32_t(-1)}) {
        send({.flags = tcp_rst, .sequence = peer_next + offset});
        EXPECT_EQ(t.state, tcp_state_established) << int32_t(offset);
    }
    // Inside: the window's last sequence.
    send({.flags = tcp_rst, .sequence = peer_next + 2047});
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "Remote reset connection");
    // Unlike the close out of LastAck, a reset takes the record off the list without waiting for a
    // timer walk.
    EXPECT_EQ(tcp_list, nullptr);
    EXPECT_EQ(t.kind, net_kind_closed);
}

// Each closing state reached, then the peer vanishes: the connection ends
// within its bound (13 seconds for the closing steps, 2 for TimeWait, the
// data time-out after the peer's last segment while our data is unacknowledged)
// instead of retransmitting for ever.
TEST_F(tcp_connection, a_peer_that_vanishes_in_any_closing_state_lets_the_connection_end) {
    // Each case names the state its `reach` must produce from a fresh connection. The bounds for
    // the closing steps and TimeWait lie one second above their limits: 14 for 13 and 3 for 2.
    const struct {
        const char* what;
        uint16_t state;
        int bound_seconds;
        std::function<void()> reach;
    } cases[] = {
        {"EstClosing, after part of the data is acknowledged", tcp_state_est_closing, 121,
         [this] {
             const bytes d = station::sequence(100);
             tcp_write(&t, d.data(), 100);
             // Read before the close, while the data segment is the only one captured.
             const uint32_t start = only_segment().sequence;
             tcp_close(&t);
             send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = start + 50});
         }},
        {"FinWait1", tcp_state_fin_wait1, 14, [this] { tcp_close(&t); }},
        {"FinWait2", tcp_state_fin_wait2, 14,
         [this] {
             tcp_close(&t);
             // The close has just put our FIN at snd_una, so + 1 acknowledges it and nothing more.
             send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = t.snd_una + 1});
         }},
        {"Closing", tcp_state_closing, 14,
         [this] {
             tcp_close(&t);
             // Without the + 1 our FIN stays unacknowledged, which leads to Closing. The TimeWait
             // case below differs only in that.
             send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una});
         }},
        {"LastAck", tcp_state_last_ack, 14,
         [this] {
             send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una});
         }},
        {"LastAck, entered by the application's close", tcp_state_last_ack, 14,
         [this] {
             send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una});
             // The peer's FIN has already led to LastAck; the application's own close must neither
             // change that state nor stop the time-out.
             tcp_close(&t);
         }},
        {"LastAck with our data still queued", tcp_state_last_ack, 14,
         [this] {
             t.cwnd = 4;
             const bytes d = station::sequence(1200);
             tcp_write(&t, d.data(), 1200);
             const uint32_t start = segments().front().sequence;
             // Acknowledges the first full segment only, which leaves 1200 - 536 = 664 bytes that
             // the peer will never confirm.
             send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = start + 536});
         }},
        {"TimeWait", tcp_state_time_wait, 3,
         [this] {
             tcp_close(&t);
             send({.flags = tcp_ack | tcp_fin, .sequence = peer_next, .acknowledgement = t.snd_una + 1});
         }},
    };
    for (const auto& c : cases) {
        accept(t);
        c.reach();
        ASSERT_EQ(t.state, c.state) << c.what;
        const uint32_t from = pc::bios_get_tick_count();
        // Converts seconds to BIOS ticks at 1165/64, about 18.2 a second, multiplying first so the
        // fraction is not lost early; 2 ticks are added for rounding. For 14 seconds: 14 * 1165 /
        // 64 = 254, plus 2 gives 256.
        const uint32_t bound = uint32_t(c.bound_seconds) * 1165 / 64 + 2;
        while (tcp_list != nullptr && pc::bios_get_tick_count() - from <= bound) advance(1);
        EXPECT_EQ(tcp_list, nullptr) << c.what << ": still " << t.state;
        EXPECT_EQ(t.state, tcp_state_closed) << c.what;
        // After a failed case the record is still linked, and the next turn's accept would reuse
        // it; the abort keeps one failure from spreading to the cases after it.
        if (tcp_list) tcp_abort(&t);
        segments();
    }
}

TEST_F(tcp_connection, a_refused_open_ends_with_the_reset_message) {
    ASSERT_EQ(tcp_open(&t, 2000, peer_ip, 80, nullptr), 1);
    const seen syn = only_segment();
    // The usual refusal of a SYN: sequence 0, and an acknowledgement one past the SYN, the same
    // form our own stack sends in the closed-port test.
    send({.flags = tcp_rst | tcp_ack, .sequence = 0, .acknowledgement = syn.sequence + 1, .source_port = 80,
          .destination_port = 2000});
    EXPECT_EQ(t.state, tcp_state_closed);
    EXPECT_STREQ(t.message, "Remote reset connection");
}

TEST_F(tcp_connection, an_abort_sends_a_reset_and_unlinks) {
    accept(t);
    tcp_abort(&t);
    const seen reset = only_segment();
    EXPECT_EQ(reset.flags, tcp_rst | tcp_ack);
    // The record's fields and message can still be read after the abort, although the record is
    // unlinked and its kind is closed.
    EXPECT_EQ(reset.sequence, t.snd_una);
    EXPECT_STREQ(t.message, "TCP_ABORT");
    EXPECT_EQ(tcp_list, nullptr);
    EXPECT_EQ(t.kind, net_kind_closed);
}

// A listener has no peer yet, so there is nobody to send a reset to.
TEST_F(tcp_connection, aborting_a_listener_sends_nothing) {
    ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
    tcp_abort(&t);
    EXPECT_TRUE(segments().empty());
    EXPECT_EQ(tcp_list, nullptr);
}

TEST_F(tcp_connection, simultaneous_open_goes_through_syn_received) {
    ASSERT_EQ(tcp_open(&t, 2000, peer_ip, 80, nullptr), 1);
    const seen syn = only_segment();
    // A SYN without an acknowledgement: the peer opened at the same moment and has not seen our
    // SYN.
    send({.flags = tcp_syn, .sequence = 700, .source_port = 80, .destination_port = 2000});
    EXPECT_EQ(t.state, tcp_state_syn_rcvd);
    // The peer's SYN again, with the same sequence 700, now acknowledging ours. Its first data
    // byte would be 701, the number the final ACK uses.
    send({.flags = tcp_syn | tcp_ack, .sequence = 700, .acknowledgement = syn.sequence + 1, .source_port = 80,
          .destination_port = 2000});
    const seen synack = segments().back();
    EXPECT_EQ(synack.flags, tcp_syn | tcp_ack);
    send({.flags = tcp_ack, .sequence = 701, .acknowledgement = syn.sequence + 1, .source_port = 80,
          .destination_port = 2000});
    EXPECT_EQ(t.state, tcp_state_established);
}

TEST_F(tcp_connection, an_answer_to_some_other_syn_is_reset_and_our_syn_offered_again) {
    ASSERT_EQ(tcp_open(&t, 2000, peer_ip, 80, nullptr), 1);
    const seen syn = only_segment();
    // Our SYN can only be acknowledged by syn.sequence + 1, so + 77 must belong to some other
    // connection attempt. The reset goes out first to clear the peer's stale state, then the SYN
    // is repeated, and the open stays alive in SynSent.
    send({.flags = tcp_syn | tcp_ack, .sequence = 700, .acknowledgement = syn.sequence + 77, .source_port = 80,
          .destination_port = 2000});
    auto out = segments();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, tcp_rst);
    EXPECT_EQ(out[1].flags, tcp_syn);
    EXPECT_EQ(t.state, tcp_state_syn_sent);
}

}  // namespace

// The diagnostics: messages from debug level 1, and from level 2 a counter
// and the flags of every segment in the corner of both text screens.
class tcp_diagnostics : public tcp_connection {
protected:
    void TearDown() override {
        // net_debug is global and outlives the test, so it goes back to 0 before the base class
        // tears down.
        net_debug = 0;
        tcp_connection::TearDown();
    }
    // Row `row` of the corner, `plane` the text screen's address.
    static std::string corner(uint32_t plane, int row) {
        // A text row is 80 cells of 2 bytes, character then attribute, hence 160 bytes. Cell 0
        // holds the counter, so the flag letters are the characters of cells 1 to 4, at offsets 2,
        // 4, 6 and 8.
        const uint8_t* cells = pc::real_memory(plane + uint32_t(row * 160));
        return std::string{char(cells[2]), char(cells[4]), char(cells[6]), char(cells[8])};
    }
    static uint8_t counter(uint32_t plane, int row) { return *pc::real_memory(plane + uint32_t(row * 160)); }
};

TEST_F(tcp_diagnostics, level_2_counts_each_segment_and_shows_its_flags_on_both_screens) {
    net_debug = 2;
    ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
    // The segments of monochrome (0xB0000) and colour (0xB8000) text memory. Row 0 belongs to sent
    // segments and row 1 to received ones. The listener is opened once, so the second round's SYN
    // meets a record that has already left Listen, and it too must draw exactly one SYN-ACK.
    for (uint32_t plane : {0xB0000u, 0xB8000u}) {
        const uint8_t sent_before = counter(plane, 0);
        const uint8_t received_before = counter(plane, 1);
        send({.flags = tcp_syn, .sequence = 5000 + plane});
        // The counter is a single byte that wraps; the cast keeps the difference at 1 even from
        // 255 to 0.
        EXPECT_EQ(uint8_t(counter(plane, 0) - sent_before), 1) << plane;
        EXPECT_EQ(uint8_t(counter(plane, 1) - received_before), 1) << plane;
        EXPECT_EQ(corner(plane, 0), "SA  ") << plane;  // our SYN-ACK
        EXPECT_EQ(corner(plane, 1), "S   ") << plane;  // their SYN
    }
}

TEST_F(tcp_diagnostics, level_1_reports_a_bad_checksum_and_a_reset_and_level_0_nothing) {
    const struct {
        uint16_t level;
        const char* expected;
    } cases[] = {
        {0, ""},
        {1, "\n\rTCP: Bad Checksum\n\r\n\rTCP: Connection Reset\n\r"},
    };
    for (const auto& c : cases) {
        net_debug = c.level;
        accept(t);
        // Installed after the handshake, so that only output caused by the two segments below is
        // compared.
        teletype_capture::install();
        send({.flags = tcp_ack, .sequence = peer_next, .acknowledgement = t.snd_una, .data = {'x'},
              .bad_checksum = true});
        // The segment with the bad checksum left rcv_next alone, so peer_next is still inside the
        // window and this reset is accepted. The connection must close at either level; only the
        // messages differ.
        send({.flags = tcp_rst, .sequence = peer_next});
        EXPECT_EQ(teletype_capture::text, c.expected) << c.level;
        EXPECT_EQ(t.state, tcp_state_closed);
        advance(2);
    }
}
