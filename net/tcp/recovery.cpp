// Early recovery of a lost segment: selective acknowledgements (RFC 2018)
// and duplicate acknowledgements (RFC 5681, with the smaller threshold of
// RFC 5827 for short flights) send the segment at snd_una again before the
// retransmission timer would, one segment and not the whole buffer.
//
// The timer's resolution is the clock tick (55 ms) and its least time-out
// three ticks; a link that loses one segment in twenty lost most of its time
// waiting for it. Both ends must offer selective acknowledgements on their
// SYNs: the station answers the offer of a peer that opens the connection,
// and reports the one out-of-order block it holds on every segment it sends
// while holding it, so that the peer, too, need not wait for its timer.
#include <algorithm>

#include "net/defaults.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"

namespace {

// Segments the bytes sent and not yet acknowledged make up.
int segments_in_flight(const net_tcp_socket* t) {
    if (t->tx_sent <= 0 || t->mss == 0) return 0;
    return (t->tx_sent + t->mss - 1) / t->mss;
}

// Duplicate acknowledgements that mark the segment at snd_una lost: three,
// or one less than the segments in flight when there are two or three.
int duplicate_threshold(const net_tcp_socket* t) {
    const int flight = segments_in_flight(t);
    return flight >= 2 && flight < 4 ? flight - 1 : 3;
}

}  // namespace

bool tcp_offers_sack(const tcp_segment_view& seg) {
    bool offered = false;
    for_each_option(seg, [&](uint8_t kind, const uint8_t*, int length) {
        offered |= kind == tcp_option_sack_permitted && length == tcp_option_sack_permitted_length - 2;
    });
    return offered;
}

bool tcp_sack_hole_end(const net_tcp_socket* t, const tcp_segment_view& seg, uint32_t& end) {
    bool found = false;
    for_each_option(seg, [&](uint8_t kind, const uint8_t* body, int length) {
        if (kind != tcp_option_sack) return;
        for (int at = 0; at + tcp_sack_block_length <= length; at += tcp_sack_block_length) {
            const uint32_t left = wire_get32(body + at);
            const uint32_t right = wire_get32(body + at + 4);
            // A block must lie wholly between snd_una and what was sent.
            if (seq_diff(left, t->snd_una) <= 0 || seq_diff(right, left) <= 0 || seq_diff(right, t->snd_max) > 0)
                continue;
            if (!found || seq_diff(left, end) < 0) end = left;
            found = true;
        }
    });
    return found;
}

void tcp_recover_loss(net_tcp_socket* t, const tcp_segment_view& seg, int32_t acked) {
    if (acked > 0 || t->tx_sent <= 0) {
        t->dup_acks = 0;
        if (t->recovering && (t->tx_sent <= 0 || seq_diff(t->snd_una, t->recover) >= 0)) t->recovering = 0;
        if (t->tx_sent <= 0) return;
    }
    const uint16_t window = std::min<uint16_t>(seg.window(), tcp_largest_window);
    if (acked == 0 && seg.data_length() == 0 && !seg.has(tcp_syn) && !seg.has(tcp_fin) && window == t->snd_window &&
        t->dup_acks != 255)
        ++t->dup_acks;
    uint32_t hole_end = 0;
    const bool sacked = t->sack_permitted && tcp_sack_hole_end(t, seg, hole_end);
    if (!sacked && t->dup_acks < duplicate_threshold(t)) return;
    // What was sent again early is still on its way: the timer covers it.
    if (t->recovering && seq_diff(t->recover, t->snd_una) > 0) return;
    int length = std::min<int>(t->mss, std::min<int>(t->tx_sent, t->tx_count));
    if (sacked) length = std::min<int32_t>(length, seq_diff(hole_end, t->snd_una));
    if (length <= 0) return;
    if (!t->recovering) {
        // Slow down once per loss, as a time-out does.
        t->cwnd = uint8_t(std::max(1, (t->cwnd + 1) * 3 / 4));
        t->cwnd_count = 0;
    }
    if (tcp_resend_front(t, length) == 0) {
        t->recovering = 1;
        t->recover = t->snd_una + uint32_t(length);
    }
}
