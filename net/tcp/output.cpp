// TCP output: segments from a connection's send buffer, the send-soon
// timer, and resets for segments that found no connection.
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

uint32_t tcp_reset_deadline;
uint32_t tcp_segments_sent;

namespace {

constexpr int syn_header = tcp_field::header + tcp_option_mss_length;
// Two no-operation bytes keep the 32-bit edges of a SACK block aligned.
constexpr int sack_permitted_length = 2 + tcp_option_sack_permitted_length;
constexpr int sack_length = 2 + 2 + tcp_sack_block_length;

// The option bytes a segment with `flags` carries beyond the MSS of a SYN:
// SACK-permitted on the SYN that answers a peer's offer, and while an
// out-of-order block is held, that block for a peer that takes them.
int extra_options(const net_tcp_socket* t, uint16_t flags) {
    if (!t->sack_permitted || (flags & tcp_rst)) return 0;
    if (flags & tcp_syn) return sack_permitted_length;
    return tcp_holds_block(t) ? sack_length : 0;
}

// Fills the TCP checksum of the segment of `length` bytes at `tcp`.
void fill_checksum(uint8_t* tcp, int length, uint32_t source, uint32_t destination) {
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, source, destination, ip_proto_tcp, uint16_t(length));
    host_put16(tcp + tcp_field::checksum, 0);
    const uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(tcp, uint16_t(length)), 0);
    host_put16(tcp + tcp_field::checksum, uint16_t(~sum));
}

void write_header(uint8_t* tcp, uint16_t source_port, uint16_t destination_port, uint32_t sequence,
                  uint32_t acknowledgement, int header, uint16_t flags, uint16_t window) {
    wire_put16(tcp + tcp_field::source_port, source_port);
    wire_put16(tcp + tcp_field::destination_port, destination_port);
    wire_put32(tcp + tcp_field::sequence, sequence);
    wire_put32(tcp + tcp_field::acknowledgement, acknowledgement);
    tcp[tcp_field::data_offset] = uint8_t((header / 4) << 4);
    tcp[tcp_field::flags] = uint8_t(flags);
    wire_put16(tcp + tcp_field::window, window);
    wire_put16(tcp + tcp_field::urgent, 0);
}

// Builds and sends one segment of `length` bytes from buffer offset
// `offset`; 0 sent, 1 refused by the driver.
int send_segment(net_tcp_socket* t, int32_t offset, int length, uint16_t flags) {
    uint8_t* ip = ip_output_begin(t->peer_hw);
    uint8_t* tcp = ip + ip_field::min_header;
    const bool syn = flags & tcp_syn;
    const int extra = extra_options(t, flags);
    const int header = (syn ? syn_header : tcp_field::header) + extra;
    write_header(tcp, t->own_port, t->peer_port, t->snd_una + uint32_t(offset), t->rcv_next, header, flags,
                 uint16_t(t->rx_size - t->rx_count));
    uint8_t* option = tcp + tcp_field::options;
    if (syn) {
        option[0] = tcp_option_mss;
        option[1] = tcp_option_mss_length;
        wire_put16(option + 2, t->mss);
        option += tcp_option_mss_length;
        if (extra) {
            option[0] = tcp_option_nop;
            option[1] = tcp_option_nop;
            option[2] = tcp_option_sack_permitted;
            option[3] = tcp_option_sack_permitted_length;
        }
    } else if (extra) {
        option[0] = tcp_option_nop;
        option[1] = tcp_option_nop;
        option[2] = tcp_option_sack;
        option[3] = uint8_t(2 + tcp_sack_block_length);
        wire_put32(option + 4, t->ooo_start);
        wire_put32(option + 8, t->ooo_end);
    }
    if (!syn && length > 0) {
        const uint8_t* data = t->user_tx_len != 0 ? t->user_tx_ptr : t->tx_buffer;
        std::memcpy(tcp + header, data + offset, size_t(length));
    }
    const int segment = header + length;
    fill_checksum(tcp, segment, t->own_ip, t->peer_ip);
    const ip_header_fields fields{
        .source = t->own_ip, .destination = t->peer_ip, .protocol = ip_proto_tcp, .ttl = tcp_ttl, .tos = t->tos,
        .identification = ++ip_id};
    if (net_debug > 1) tcp_show_segment(tcp_row_sent, flags);
    const int refused = ip_output_send(ip, uint16_t(segment), fields);
    if (!refused) ++tcp_segments_sent;
    return refused;
}

uint16_t grown_by_half(uint16_t rto) {
    if (rto == 0) return 4;
    return uint16_t(std::min<uint32_t>(uint32_t(rto) * 3 / 2, 0xFFFF));
}

}  // namespace

void tcp_send(net_tcp_socket* t, int line) {
    (void)line;  // kept for tracing a send back to the rule that made it
    t->soon_sent = 0;
    const int32_t sendable = std::min<int32_t>(t->tx_count, t->snd_window);
    int32_t offset;
    int32_t amount;
    if (t->karn == 2) {
        // Go back to the start of the buffer.
        offset = 0;
        amount = sendable;
    } else {
        offset = t->tx_sent;
        amount = std::max<int32_t>(0, sendable - t->tx_sent);
    }
    // A SYN or a reset carries no data.
    const bool bare = t->tx_flags & (tcp_syn | tcp_rst);
    bool data_sent = false;
    const int32_t first = offset;
    uint32_t end = t->snd_una + uint32_t(offset);  // after the last sequence sent
    // Options take their room from the data (RFC 6691).
    const int most = t->mss - extra_options(t, t->tx_flags);
    for (int i = 1; i <= t->cwnd; ++i) {
        const int length = bare ? 0 : int(std::min<int32_t>(most, amount));
        uint16_t flags = t->tx_flags;
        // The FIN follows the last byte of the buffer, on the segment that
        // carries it.
        if (offset + length != t->tx_count) flags &= uint16_t(~tcp_fin);
        if (send_segment(t, offset, length, flags) != 0) {
            // Refused: the timer tries again. Marked as just sent soon, so
            // that send-soon arms the timer instead of sending at once,
            // which the driver would refuse again, for ever.
            t->soon_sent = 1;
            tcp_send_soon(t);
            return;
        }
        offset += length;
        amount -= length;
        data_sent |= length > 0;
        end = t->snd_una + uint32_t(offset) + ((flags & (tcp_syn | tcp_fin)) ? 1u : 0u);
        if (amount <= 0 || bare) break;
    }
    t->tx_sent = int16_t(offset);
    // One transmission is timed at a time, and only one that sent nothing
    // but new sequence space: the acknowledgement of data sent twice cannot
    // tell which sending it answers (Karn's rule).
    if (seq_diff(t->snd_max, t->snd_una) < 0) t->snd_max = t->snd_una;
    const bool resent = seq_diff(t->snd_una + uint32_t(first), t->snd_max) < 0 && seq_diff(end, t->snd_una + uint32_t(first)) > 0;
    if (t->karn == 2) {
        t->rtt_start = 0;
        t->rto = grown_by_half(t->rto);
    } else {
        if (resent && t->rtt_start != 0 && seq_diff(t->snd_una + uint32_t(first), t->rtt_sequence) < 0) t->rtt_start = 0;
        if (t->rtt_start == 0 && !resent && seq_diff(end, t->snd_max) > 0) {
            t->rtt_start = tcp_now();
            t->rtt_sequence = end;
        }
        t->karn = 0;
    }
    if (seq_diff(end, t->snd_max) > 0) t->snd_max = end;
    t->rtx_deadline = tcp_now() + t->rto + 2;
    if (data_sent) t->resend_deadline = t->rtx_deadline + t->rto;
}

int tcp_resend_front(net_tcp_socket* t, int length) {
    uint16_t flags = uint16_t(t->tx_flags | tcp_ack);
    length = std::min(length, t->mss - extra_options(t, flags));
    if (length != t->tx_count) flags &= uint16_t(~tcp_fin);
    if (send_segment(t, 0, length, flags) != 0) return 1;
    // Timed data sent twice cannot be timed (Karn's rule).
    if (t->rtt_start != 0 && seq_diff(t->snd_una, t->rtt_sequence) < 0) t->rtt_start = 0;
    t->rtx_deadline = tcp_now() + t->rto + 2;
    return 0;
}

void tcp_send_soon(net_tcp_socket* t) {
    if (t->kind != net_kind_tcp) return;
    const uint32_t soon = tcp_now() + 1;
    if (t->rtx_deadline == soon && t->rto < 2 && t->soon_sent == 0) {
        t->karn = 0;
        tcp_send(t, __LINE__);
        t->soon_sent = 1;
        return;
    }
    const bool pending = t->unhappy || t->tx_count > 0 || t->karn == 1;
    if (pending && t->rtx_deadline != 0 && t->rtx_deadline < soon) return;
    t->rtx_deadline = tcp_now() + t->rto / 16 + 1;
    t->karn = 1;
}

void tcp_reset_reply(const tcp_segment_view& seg) {
    if (!net_is_answerable_source(seg.source())) return;
    if (!deadline_passed(tcp_reset_deadline)) return;
    tcp_reset_deadline = deadline_after_ticks(1);
    if (seg.has(tcp_rst)) return;
    const uint32_t their_sequence = seg.sequence();
    uint32_t sequence = 0;
    uint32_t acknowledgement = 0;
    uint16_t reply = tcp_rst;
    if (seg.has(tcp_ack)) {
        sequence = seg.acknowledgement();
    } else if (seg.has(tcp_syn)) {
        acknowledgement = their_sequence + 1;
        reply = tcp_rst | tcp_ack;
    } else {
        acknowledgement = their_sequence + uint32_t(seg.length);
    }
    const uint32_t source = seg.destination();
    const uint32_t destination = seg.source();
    uint8_t* out = ip_output_begin(pkt_sender_hw(seg.ip));
    uint8_t* out_tcp = out + ip_field::min_header;
    write_header(out_tcp, seg.destination_port(), seg.source_port(), sequence, acknowledgement, tcp_field::header,
                 reply, 0);
    fill_checksum(out_tcp, tcp_field::header, source, destination);
    const ip_header_fields fields{.source = source,
                                  .destination = destination,
                                  .protocol = ip_proto_tcp,
                                  .ttl = tcp_ttl,
                                  .tos = seg.tos(),
                                  .identification = ++ip_id};
    if (net_debug > 1) tcp_show_segment(tcp_row_sent, reply);
    ip_output_send(out, tcp_field::header, fields);
}
