// Round-trip estimation, the congestion window, and the per-tick timer walk
// over every connection.
#include <algorithm>
#include <cstdlib>

#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/tcp/slow_start.h"
#include "net/ticks.h"

uint32_t tcp_tick_deadline;

namespace {

bool pending(const net_tcp_socket* t) { return t->tx_count > 0 || t->unhappy || t->karn == 1; }

bool running_and_passed(uint32_t deadline) { return deadline != 0 && deadline_passed(deadline); }

// The retransmission and send-soon timer of one connection.
void retransmit_if_due(net_tcp_socket* t) {
    if (!pending(t) || !running_and_passed(t->rtx_deadline)) return;
    t->rtx_deadline = 0;
    if (t->snd_window == 0 && t->karn == 2) t->snd_window = 1;  // probe a closed window with one byte
    if (t->karn == 0) {
        // An acknowledgement is overdue: go back to the start of the buffer
        // and slow down.
        t->karn = 2;
        t->tx_sent = 0;
        t->cwnd = uint8_t(std::max(1, (t->cwnd + 1) * 3 / 4));
        t->cwnd_count = 0;
    }
    if (t->tx_count != 0) t->tx_flags |= tcp_psh | tcp_ack;
    tcp_send(t, __LINE__);
}

// Returns true when the walk must stop for this tick (the list changed
// under it).
bool connection_timeout(net_tcp_socket* t) {
    if (!running_and_passed(t->conn_deadline)) return false;
    switch (t->state) {
    case tcp_state_time_wait:
        t->state = tcp_state_closed;
        tcp_unthread(t);
        return true;
    case tcp_state_established:
    case tcp_state_est_closing: return false;
    default:
        t->message = "Timeout, aborting";
        tcp_abort(t);
        return true;
    }
}

}  // namespace

void tcp_measure(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (t->karn == 2) {
        // The acknowledged data may have been sent twice (Karn's rule).
        t->karn = 0;
    } else {
        // A sample needs an acknowledgement that moves snd_una on and covers
        // the timed transmission; it is taken once, so that a segment after
        // an idle spell is not timed from the last data sent.
        const uint32_t ack = seg.acknowledgement();
        if (t->rtt_start != 0 && seg.has(tcp_ack) && seq_diff(ack, t->snd_una) > 0 &&
            seq_diff(ack, t->rtt_sequence) >= 0 && seq_diff(ack, t->snd_max) <= 0) {
            const int32_t elapsed = int32_t(tcp_now() - t->rtt_start);
            t->rtt_start = 0;
            if (elapsed >= 0) {
                const int32_t err = elapsed - t->srtt8 / 8;
                t->srtt8 = uint16_t(std::min<int32_t>(t->srtt8 + err, tcp_srtt8_cap));
                t->rttvar4 = uint16_t(std::min<int32_t>(t->rttvar4 + std::abs(err) - t->rttvar4 / 4, tcp_rttvar4_cap));
            }
        }
        t->rto = uint16_t((t->srtt8 / 4 + t->rttvar4 + 1) / 2);
        t->karn = 0;
        tcp_count_towards_cwnd(t->cwnd, t->cwnd_count);
    }
    // The retransmission timer restarts on progress only: while our data is
    // in flight, segments that acknowledge none of it (the peer's own data,
    // duplicate acknowledgements, window probes) would otherwise keep
    // putting off the resend of a lost segment for as long as they come.
    const bool in_flight = seq_diff(t->snd_max, t->snd_una) > 0;
    const bool progress = seg.has(tcp_ack) && seq_diff(seg.acknowledgement(), t->snd_una) > 0;
    const uint32_t earliest = tcp_now() + t->rto + 2;
    if ((progress || !in_flight) && t->rtx_deadline < earliest) t->rtx_deadline = earliest;
    t->data_deadline = 0;
}

void tcp_tick() {
    if (!deadline_passed(tcp_tick_deadline)) return;
    tcp_tick_deadline = deadline_after_ticks(1);
    for (net_socket* s = tcp_list; s;) {
        net_socket* next = s->next;  // the connection may leave the list
        auto* t = static_cast<net_tcp_socket*>(s);
        s = next;
        if (t->state == tcp_state_closed) {
            if (t->rx_count <= 0) tcp_unthread(t);
            continue;
        }
        retransmit_if_due(t);
        if (pending(t) && running_and_passed(t->data_deadline)) {
            tcp_abort(t);
            continue;
        }
        if (cfg_inactive && running_and_passed(t->idle_deadline)) {
            t->message = "Connection timed out - no activity";
            t->idle_deadline = 0;  // fired: one graceful close is enough
            tcp_close(t);
        }
        if (connection_timeout(t)) return;
    }
}
