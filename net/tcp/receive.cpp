// What a segment brings into a connection: the peer's acknowledgement of
// our data, its window and MSS, and its data, in order or as the one
// out-of-order block held behind the in-order data.
//
// The block lies in the receive buffer where it will belong once the gap is
// filled: at rx_count + (ooo_start - rcv_next). Appending in-order data moves
// rx_count and rcv_next together, so its place stays put.
#include <algorithm>
#include <cstring>

#include "net/checksum.h"
#include "net/defaults.h"
#include "net/ip.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/ticks.h"

namespace {

// Lowers mss to the peer's MSS option, if it has one that is smaller. The
// options are read within the header only.
void read_options(net_tcp_socket* t, const tcp_segment_view& seg) {
    for_each_option(seg, [&](uint8_t kind, const uint8_t* body, int length) {
        if (kind != tcp_option_mss || length != tcp_option_mss_length - 2) return;
        const uint16_t mss = wire_get16(body);
        if (mss != 0 && mss < t->mss) t->mss = mss;
    });
}

// Bytes the buffer holds from its start to the end of the block (or of the
// in-order data when no block is held).
int32_t held_span(const net_tcp_socket* t) {
    return t->rx_count + (tcp_holds_block(t) ? seq_diff(t->ooo_end, t->rcv_next) : 0);
}

uint8_t* place_of(net_tcp_socket* t, uint32_t sequence) {
    return t->rx_ptr + t->rx_count + seq_diff(sequence, t->rcv_next);
}

// Something still has to reach the peer and be acknowledged: queued data,
// or in FinWait1 our FIN, which stays due for retransmission whatever data
// the peer sends meanwhile.
bool owes_peer(const net_tcp_socket* t) { return t->tx_count != 0 || t->state == tcp_state_fin_wait1; }

void forget_block(net_tcp_socket* t) {
    t->ooo_start = 0;
    t->ooo_end = 0;
}

// In-order data, `length` bytes at `data`, starting at rcv_next.
void take_in_order(net_tcp_socket* t, const uint8_t* data, int length, const tcp_segment_view& seg) {
    if (t->data_handler) {
        if (length <= 0) return;
        net_pseudo_header pseudo;
        pseudo_header_fill(pseudo, seg.source(), seg.destination(), ip_proto_tcp, uint16_t(seg.length));
        pseudo_header_sum(pseudo, inet_checksum(seg.tcp, uint16_t(seg.header)),
                          inet_checksum(seg.data(), uint16_t(seg.data_length())));
        int taken = t->data_handler(t, const_cast<uint8_t*>(data), int16_t(length), &pseudo, seg.tcp);
        taken = std::clamp(taken, 0, length);
        t->rcv_next += uint32_t(taken);
        return;
    }
    int room = t->rx_size - t->rx_count;
    if (tcp_holds_block(t)) {
        const int32_t to_block = seq_diff(t->ooo_start, t->rcv_next);
        if (to_block >= 0 && to_block < room) room = to_block;
    }
    const int taken = std::min(length, room);
    if (taken > 0) {
        std::memcpy(t->rx_ptr + t->rx_count, data, size_t(taken));
        t->rx_count = int16_t(t->rx_count + taken);
        t->rcv_next += uint32_t(taken);
    }
    if (tcp_holds_block(t) && t->ooo_start == t->rcv_next) {
        // The gap is filled: the block joins the in-order data.
        t->rx_count = int16_t(t->rx_count + seq_diff(t->ooo_end, t->rcv_next));
        t->rcv_next = t->ooo_end;
        forget_block(t);
    }
}

// Data after a gap: `length` bytes at `data` for sequence `start`, which
// lies beyond rcv_next.
void take_after_gap(net_tcp_socket* t, const uint8_t* data, int length, uint32_t start) {
    if (length <= 0 || t->data_handler) return;
    // Data that starts beyond the free space could never be stored. Taken
    // as an unsigned distance, so that a start half the sequence circle
    // away (2^31 ahead and behind at once) is dropped here too.
    const uint32_t gap = start - t->rcv_next;
    const int32_t free_space = t->rx_size - t->rx_count;
    if (free_space <= 0 || gap >= uint32_t(free_space)) return;
    const uint32_t end = start + uint32_t(length);
    if (!tcp_holds_block(t)) {
        const int32_t room = free_space - int32_t(gap);
        const int kept = int(std::min<int32_t>(length, room));
        if (kept <= 0) return;
        std::memcpy(place_of(t, start), data, size_t(kept));
        t->ooo_start = start;
        t->ooo_end = start + uint32_t(kept);
        return;
    }
    // Only one block is held: data is added where it touches the block.
    if (seq_diff(start, t->ooo_start) < 0 && seq_diff(end, t->ooo_start) >= 0) {
        const int front = seq_diff(t->ooo_start, start);
        std::memcpy(place_of(t, start), data, size_t(front));
        t->ooo_start = start;
    }
    if (seq_diff(start, t->ooo_end) <= 0 && seq_diff(end, t->ooo_end) > 0) {
        const int32_t skip = seq_diff(t->ooo_end, start);
        const int32_t room = t->rx_size - held_span(t);
        const int kept = int(std::min<int32_t>(length - skip, room));
        if (kept > 0) {
            std::memcpy(place_of(t, t->ooo_end), data + skip, size_t(kept));
            t->ooo_end += uint32_t(kept);
        }
    }
}

}  // namespace

void tcp_take_data(net_tcp_socket* t, const tcp_segment_view& seg) {
    if (t->icmp_count > 0) --t->icmp_count;
    t->snd_window = seg.window() > tcp_largest_window ? tcp_largest_window : seg.window();
    read_options(t, seg);
    const uint32_t start = seg.sequence() + (seg.has(tcp_syn) ? 1u : 0u);
    const int32_t offset = seq_diff(t->rcv_next, start);
    const int length = seg.data_length();
    if (offset >= 0) {
        // Bytes up to rcv_next arrived before; only the rest is new.
        if (offset < length) take_in_order(t, seg.data() + offset, length - int(offset), seg);
        t->unhappy = owes_peer(t) ? 1 : 0;
        if (offset == 0 && t->tx_sent != 0 && deadline_passed(t->resend_deadline)) t->tx_sent = 0;
    } else {
        take_after_gap(t, seg.data(), length, start);
    }
}

int32_t tcp_apply_ack(net_tcp_socket* t, uint32_t acknowledgement) {
    const int32_t acked = seq_diff(acknowledgement, t->snd_una);
    if (acked >= 0 && t->tx_count >= acked) {
        t->tx_count = int16_t(t->tx_count - acked);
        t->tx_sent = int16_t(std::max<int32_t>(0, t->tx_sent - acked));
        if (t->user_tx_len != 0) {
            // The caller's buffer is the send buffer: it is not moved.
            t->user_tx_ptr += acked;
            t->user_tx_len = uint16_t(t->user_tx_len - acked);
        } else if (acked > 0) {
            std::memmove(t->tx_buffer, t->tx_buffer + acked, size_t(t->tx_count));
        }
        t->snd_una += uint32_t(acked);
    } else {
        t->tx_sent = 0;
    }
    return acked;
}
