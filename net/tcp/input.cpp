// TCP input: finding the connection of a received segment and the state
// machine that acts on it.
#include <algorithm>
#include <cstring>

#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/tcp/tcp.h"
#include "net/tcp/diagnostics.h"
#include "net/tcp/segment.h"
#include "net/ticks.h"

namespace {


bool guards_sound(const net_socket* s) { return s->guard_a == tcp_guard_a && s->guard_b == tcp_guard_b; }

// The connection a segment belongs to: the one with its four addresses and
// ports, or for a SYN the first listener on its port that accepts the
// sender.
net_tcp_socket* find_connection(const tcp_segment_view& seg) {
    const uint16_t source_port = seg.source_port();
    const uint16_t destination_port = seg.destination_port();
    const uint32_t source = seg.source();
    const uint32_t destination = seg.destination();
    for (net_socket* s = tcp_list; s; s = s->next) {
        if (!guards_sound(s) && net_debug > 0) scr_puts("\n\rTCP: Chain Error\n\r");
        if (s->peer_port != 0 && s->own_port == destination_port && s->peer_port == source_port &&
            s->own_ip == destination && s->peer_ip == source)
            return static_cast<net_tcp_socket*>(s);
    }
    if (!seg.has(tcp_syn)) return nullptr;
    for (net_socket* s = tcp_list; s; s = s->next) {
        // A listener opened for one peer address takes SYNs from that peer
        // only.
        if (s->peer_port == 0 && s->own_port == destination_port && (s->peer_ip == 0 || s->peer_ip == source)) {
            // A multihomed station answers from the address that was called.
            s->own_ip = destination;
            return static_cast<net_tcp_socket*>(s);
        }
    }
    return nullptr;
}

bool checksum_sound(const tcp_segment_view& seg) {
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, seg.source(), seg.destination(), ip_proto_tcp, uint16_t(seg.length));
    return pseudo_header_sum(pseudo, inet_checksum(seg.tcp, uint16_t(seg.length)), 0) == 0xFFFF;
}

// A reset is believed only when it lies in the receive window (or, before
// the peer's SYN, when it acknowledges ours), so that a stray or forged
// reset cannot end a connection.
bool reset_acceptable(const net_tcp_socket* t, const tcp_segment_view& seg) {
    switch (t->state) {
    case tcp_state_listen: return false;
    case tcp_state_syn_sent: return seg.has(tcp_ack) && seg.acknowledgement() == t->snd_una + 1;
    default: {
        int32_t window = t->rx_size - t->rx_count;
        if (window < 1) window = 1;
        const int32_t offset = seq_diff(seg.sequence(), t->rcv_next);
        return offset >= 0 && offset < window;
    }
    }
}

bool synchronized(const net_tcp_socket* t) {
    return t->state >= tcp_state_established && t->state <= tcp_state_time_wait;
}

// Whether a segment lies where the connection expects the peer's next one:
// at least partly inside the receive window, or, without data, anywhere
// from rcv_next to the window's right edge (a bare acknowledgement sent
// while the peer's data fills the window stands at that edge). A segment
// that is not acceptable is answered with an acknowledgement of where we
// stand (RFC 793): a zero-window probe, at rcv_next - 1, then learns the
// window that a lost update would have told.
bool segment_acceptable(const net_tcp_socket* t, const tcp_segment_view& seg) {
    const int32_t window = std::max<int32_t>(0, t->rx_size - t->rx_count);
    const int32_t length = seg.data_length() + (seg.has(tcp_fin) ? 1 : 0);
    const int32_t offset = seq_diff(seg.sequence(), t->rcv_next);
    if (length == 0) return offset >= 0 && offset <= window;
    return window > 0 && offset < window && offset + length > 0;
}

void raise_tos(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (seg.tos() > t->tos) t->tos = seg.tos();
}

void answer_with_reset(const tcp_segment_view& seg) { tcp_reset_reply(seg); }

// Where the segment's FIN lies in sequence space: after its data (and its
// SYN).
uint32_t fin_sequence(const tcp_segment_view& seg) {
    return seg.sequence() + uint32_t(seg.data_length()) + (seg.has(tcp_syn) ? 1u : 0u);
}

// A FIN is taken only when everything ahead of it has been: no gap is held
// and all of the segment's data went in.
bool fin_in_order(const net_tcp_socket* t, const tcp_segment_view& seg) {
    return seg.has(tcp_fin) && !tcp_holds_block(t) && fin_sequence(seg) == t->rcv_next;
}

// Each state's handling; true when the dispatch ends without the closing
// send-soon check.
using stop = bool;

// Answers a segment that acknowledged our data or brought data: at once
// when a gap is held (the peer learns what is missing), when data not sent
// yet can follow what was acknowledged, or for a large segment; otherwise
// a little later, so that one acknowledgement covers several small
// segments. False when the segment needs no answer: an acknowledgement of
// part of what went out, with nothing new the window takes, would be
// answered by an empty segment that tells the peer nothing, one for each
// of its acknowledgements while a sender keeps the window full.
bool answer_segment(net_tcp_socket* t, int32_t acked, const tcp_segment_view& seg) {
    const bool more_to_send = acked > 0 && std::min<int32_t>(t->tx_count, t->snd_window) > t->tx_sent;
    const int data_length = seg.data_length();
    if (!more_to_send && data_length <= 0) return false;
    if (tcp_holds_block(t) || more_to_send || data_length > t->mss / 2)
        tcp_send(t, __LINE__);
    else
        tcp_send_soon(t);
    return true;
}

stop on_listen(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (pkt_hdr_len != 0) std::memcpy(t->peer_hw, pkt_sender_hw(seg.ip), ethernet_address_length);
    if (!seg.has(tcp_syn)) {
        answer_with_reset(seg);
        return false;
    }
    raise_tos(t, seg);
    // Of the SYN's options only the offer of selective acknowledgements is
    // read here; our SYN-ACK takes it up.
    t->sack_permitted = tcp_offers_sack(seg) ? 1 : 0;
    t->rcv_next = seg.sequence() + 1;
    t->peer_port = seg.source_port();
    t->peer_ip = seg.source();
    t->tx_flags = tcp_syn | tcp_ack;
    t->state = tcp_state_syn_rcvd;
    t->unhappy = 1;
    tcp_send(t, __LINE__);
    t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
    return true;
}

stop on_syn_sent(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (!seg.has(tcp_syn)) {
        answer_with_reset(seg);
        return false;
    }
    raise_tos(t, seg);
    t->tx_flags = tcp_ack;
    t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
    if (seg.has(tcp_ack)) {
        if (seg.acknowledgement() == t->snd_una + 1) {
            t->state = tcp_state_established;
            t->snd_una += 1;
            t->rcv_next = seg.sequence() + 1;
            tcp_take_data(t, seg);
            t->unhappy = 1;
            tcp_send(t, __LINE__);
        } else {
            // An answer to some older SYN: reset it and offer ours again.
            t->tx_flags = tcp_rst;
            t->unhappy = 1;
            tcp_send(t, __LINE__);
            t->tx_flags = tcp_syn;
            tcp_send(t, __LINE__);
        }
        return false;
    }
    // Both ends opened at once.
    t->rcv_next = seg.sequence() + 1;
    t->state = tcp_state_syn_rcvd;
    return true;
}

stop on_syn_rcvd(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (seg.has(tcp_syn)) {
        t->tx_flags = tcp_syn | tcp_ack;
        t->unhappy = 1;
        tcp_send(t, __LINE__);
        t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
        return true;
    }
    if (seg.has(tcp_ack) && seg.acknowledgement() == t->snd_una + 1) {
        t->snd_window = seg.window() > tcp_largest_window ? tcp_largest_window : seg.window();
        t->tx_flags = tcp_ack;
        t->state = tcp_state_established;
        t->snd_una += 1;
        t->conn_deadline = 0;
        t->unhappy = 0;
        return true;
    }
    return false;
}

stop on_established(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (seg.has(tcp_syn) && seg.has(tcp_ack)) {
        // A repeated SYN-ACK: our acknowledgement was lost.
        tcp_send(t, __LINE__);
        return true;
    }
    if (!seg.has(tcp_ack)) return true;
    t->conn_deadline = 0;
    const int32_t acked = tcp_apply_ack(t, seg.acknowledgement());
    tcp_recover_loss(t, seg, acked);
    t->tx_flags = tcp_ack;
    tcp_take_data(t, seg);
    if (t->state != tcp_state_close_wait && fin_in_order(t, seg)) {
        t->rcv_next += 1;
        if (!t->message) t->message = "Connection closed";
        t->state = tcp_state_close_wait;
        tcp_send(t, __LINE__);
        // There is no half-closed connection: our side closes at once, its
        // FIN following whatever is still queued.
        t->state = tcp_state_last_ack;
        t->tx_flags |= tcp_fin;
        t->unhappy = 1;
        // Bounded like every other closing step: a peer that vanishes after
        // its FIN does not keep the connection for ever.
        t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
    }
    answer_segment(t, acked, seg);
    if (t->state == tcp_state_est_closing) tcp_close(t);
    return true;
}

// The peer has our FIN: what we send from now on is a plain
// acknowledgement at the sequence after it.
void our_fin_acknowledged(net_tcp_socket* t) {
    t->snd_una += 1;
    t->tx_flags = tcp_ack;
}

void enter_time_wait(net_tcp_socket* t) {
    t->tx_flags = tcp_ack;
    t->state = tcp_state_time_wait;
    t->conn_deadline = deadline_after_seconds(tcp_time_wait_seconds);
    t->unhappy = 0;
}

stop on_fin_wait1(net_tcp_socket* t, const tcp_segment_view& seg) {
    const int32_t acked = tcp_apply_ack(t, seg.acknowledgement());
    if (acked == 0) t->tx_sent = 0;
    tcp_take_data(t, seg);
    const uint32_t ack = seg.acknowledgement();
    if (fin_in_order(t, seg) && seg.has(tcp_ack)) {
        t->rcv_next += 1;
        if (seq_diff(ack, t->snd_una + 1) >= 0) {
            our_fin_acknowledged(t);
            enter_time_wait(t);
        } else {
            // The FINs crossed and the peer lacks ours: it stays due, and
            // the answer carries it again with the acknowledgement.
            t->tx_flags = tcp_fin | tcp_ack;
            t->unhappy = 1;
            t->state = tcp_state_closing;
            t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
        }
        tcp_send(t, __LINE__);
        return false;
    }
    if (seg.has(tcp_ack) && ack == t->snd_una + 1 && fin_sequence(seg) == t->rcv_next && t->tx_count == 0) {
        our_fin_acknowledged(t);
        t->state = tcp_state_fin_wait2;
        t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
        t->unhappy = 0;
    }
    // The peer's data is acknowledged as before the close; until the peer
    // has our FIN, each answer carries the FIN again.
    return answer_segment(t, acked, seg);
}

stop on_fin_wait2(net_tcp_socket* t, const tcp_segment_view& seg) {
    tcp_take_data(t, seg);
    if (fin_in_order(t, seg) && seg.has(tcp_ack) && seg.acknowledgement() == t->snd_una) {
        t->rcv_next += 1;
        enter_time_wait(t);
        tcp_send(t, __LINE__);
        return true;
    }
    return answer_segment(t, 0, seg);
}

// Both sides have sent a FIN; ours, at the sequence it was first sent at,
// stays due until the peer acknowledges it.
stop on_closing(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (!seg.has(tcp_ack)) return false;
    const bool ours_acked = seq_diff(seg.acknowledgement(), t->snd_una + 1) >= 0;
    if (seg.has(tcp_fin)) {
        // The peer repeats its FIN: our answer was lost. Acknowledge it
        // again, with our FIN unless the peer now has that too.
        if (ours_acked) {
            our_fin_acknowledged(t);
            enter_time_wait(t);
        }
        tcp_send(t, __LINE__);
        return true;
    }
    if (ours_acked && seg.sequence() == t->rcv_next) {
        our_fin_acknowledged(t);
        enter_time_wait(t);
    }
    return false;
}

stop on_last_ack(net_tcp_socket* t, const tcp_segment_view& seg) {
    // Data we queued before the peer closed is still being delivered: its
    // acknowledgements empty the send buffer, the last one covering our FIN
    // as well.
    if (t->tx_count > 0 && seg.has(tcp_ack)) {
        int32_t acked = seq_diff(seg.acknowledgement(), t->snd_una);
        if (acked > t->tx_count) acked = t->tx_count;
        if (acked > 0) {
            tcp_apply_ack(t, t->snd_una + uint32_t(acked));
            // Our data is still getting through: the peer is there.
            t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
        }
    }
    if (seg.has(tcp_fin)) {
        t->tx_flags = tcp_fin | tcp_ack;
        tcp_send(t, __LINE__);
        t->unhappy = 1;
        return true;
    }
    if (seg.acknowledgement() == t->snd_una + 1 && seg.sequence() == t->rcv_next) {
        t->state = tcp_state_closed;
        t->unhappy = 0;
        return true;
    }
    return false;
}

stop on_time_wait(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (seg.has(tcp_fin) && seg.has(tcp_ack)) {
        t->tx_flags = tcp_ack;
        tcp_send(t, __LINE__);
        t->unhappy = 0;
        t->state = tcp_state_closed;
    }
    return false;
}

stop dispatch(net_tcp_socket* t, const tcp_segment_view& seg) {
    switch (t->state) {
    case tcp_state_listen: return on_listen(t, seg);
    case tcp_state_syn_sent: return on_syn_sent(t, seg);
    case tcp_state_syn_rcvd: return on_syn_rcvd(t, seg);
    case tcp_state_established:
    case tcp_state_est_closing:
    case tcp_state_close_wait: return on_established(t, seg);
    case tcp_state_fin_wait1: return on_fin_wait1(t, seg);
    case tcp_state_fin_wait2: return on_fin_wait2(t, seg);
    case tcp_state_closing: return on_closing(t, seg);
    case tcp_state_last_ack: return on_last_ack(t, seg);
    case tcp_state_time_wait: return on_time_wait(t, seg);
    default: return true;
    }
}

}  // namespace

void tcp_input(const ip_view& datagram) {
    if (!net_is_my_ip(datagram.destination())) return;
    tcp_segment_view seg;
    if (!seg.take(datagram)) return;
    if (net_debug > 1) tcp_show_segment(tcp_row_received, seg.flags());

    net_tcp_socket* t = find_connection(seg);
    if (!t) {
        if (!seg.has(tcp_rst)) answer_with_reset(seg);
        return;
    }
    if (!checksum_sound(seg)) {
        if (net_debug > 0) scr_puts("\n\rTCP: Bad Checksum\n\r");
        // A listener has no peer to send to yet.
        if (t->state != tcp_state_listen) tcp_send_soon(t);
        return;
    }
    if (seg.has(tcp_rst)) {
        if (!reset_acceptable(t, seg)) return;
        if (net_debug > 0) scr_puts("\n\rTCP: Connection Reset\n\r");
        t->tx_count = 0;
        if (t->state != tcp_state_closed && t->state != tcp_state_last_ack) t->rx_count = 0;
        t->message = "Remote reset connection";
        t->state = tcp_state_closed;
        tcp_unthread(t);
        return;
    }
    if (cfg_inactive) t->idle_deadline = deadline_after_seconds(uint16_t(cfg_inactive));
    const bool unacceptable = synchronized(t) && !seg.has(tcp_syn) && !segment_acceptable(t, seg);
    const uint32_t sent_before = tcp_segments_sent;
    tcp_measure(t, seg);
    if (!dispatch(t, seg) && t->unhappy == 1) tcp_send_soon(t);
    // While data waits for its acknowledgement, the data time-out counts
    // from the peer's last segment, not from the last write: a peer that
    // acknowledges part and then vanishes does not leave the connection
    // retransmitting for ever (in EstClosing nothing else would end it).
    if (t->state != tcp_state_closed && t->tx_count > 0 && cfg_data_timeout > 0)
        t->data_deadline = deadline_after_seconds(uint16_t(cfg_data_timeout));
    if (unacceptable && synchronized(t) && tcp_segments_sent == sent_before) tcp_send(t, __LINE__);
}
