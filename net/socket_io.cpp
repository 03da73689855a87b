// Socket I/O under the public interface: raw reads and writes, blocking
// and not, the caller-owned send buffer, push, close and abort.
#include <algorithm>

#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/poll.h"
#include "net/sockets.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/ticks.h"
#include "net/udp.h"

namespace {

net_tcp_socket* tcp_of(net_socket* s) { return as_tcp_socket(s); }

}  // namespace

void sock_yield(net_socket* s) {
    if (s->yield_hook) s->yield_hook();
}

int sock_read_some(net_socket* s, uint8_t* buffer, int max) {
    if (s->kind == net_kind_udp) return udp_read(s, buffer, max);
    if (net_tcp_socket* t = tcp_of(s)) return tcp_read(t, buffer, max);
    return 0;
}

int sock_write_some(net_socket* s, const uint8_t* data, int length) {
    if (net_tcp_socket* t = tcp_of(s)) return tcp_write(t, data, length);
    // One packet: a longer datagram is cut after its first fragment.
    if (s->kind == net_kind_udp) return udp_write(s, data, length, 0);
    return 0;
}

int sock_read(net_socket* s, uint8_t* buffer, int length) {
    int got = 0;
    while (got < length) {
        const int n = sock_read_some(s, buffer + got, length - got);
        sock_yield(s);
        if (n > 0) {
            got += n;
        } else if (stack_poll(s) == 0) {
            break;
        }
        if (got < length) sock_yield(s);
    }
    return got;
}

int sock_write(net_socket* s, const uint8_t* data, int length) {
    if (s->kind == net_kind_closed || length < 0) return 0;
    net_tcp_socket* t = tcp_of(s);
    const bool keep_push = t && (t->tx_flags & tcp_psh);
    int sent = 0;
    for (;;) {
        int n = 0;
        if (t) {
            if (keep_push) t->tx_flags |= tcp_psh;
            n = tcp_write(t, data + sent, length - sent);
        } else if (s->kind == net_kind_udp) {
            n = udp_write(s, data + sent, length - sent, sent);
            // A piece that cannot go (no hardware address) will not go on
            // a second try either.
            if (n <= 0 && sent < length) return 0;
        }
        if (n > 0) sent += n;
        if (sent < length) sock_yield(s);
        if (stack_poll(s) == 0) return 0;
        if (sent >= length) return length;
    }
}

int sock_send_buffer(net_socket* s, const uint8_t* data, int length) {
    if (length < 0) return 0;
    net_tcp_socket* t = tcp_of(s);
    if (!t) return s->kind == net_kind_udp ? sock_write(s, data, length) : 0;
    length = std::min(length, net_largest_length);
    // Data already queued in the socket's own buffer goes first: the
    // caller's buffer becomes the send buffer only once that is all
    // acknowledged.
    while (t->tx_count != 0) {
        sock_yield(s);
        if (stack_poll(s) == 0) return 0;
    }
    if (t->state != tcp_state_established) return 0;
    t->user_tx_ptr = data;
    t->user_tx_len = uint16_t(length);
    t->tx_count = int16_t(length);
    t->tx_sent = 0;
    if (length == 0) return 0;
    t->unhappy = 1;
    if (cfg_data_timeout > 0) t->data_deadline = deadline_after_seconds(uint16_t(cfg_data_timeout));
    tcp_send(t, __LINE__);
    return length;
}

void sock_push(net_socket* s) {
    s->mode &= uint16_t(~net_mode_hold_next);
    tcp_flush(s);
}

int sock_close(net_socket* s) {
    if (s->kind == net_kind_udp) return udp_close(s);
    if (net_tcp_socket* t = tcp_of(s)) {
        tcp_close(t);
        return stack_poll(s);
    }
    return 0;
}

void sock_abort(net_socket* s) {
    if (net_tcp_socket* t = tcp_of(s))
        tcp_abort(t);
    else
        udp_close(s);
}

uint16_t sock_set_mode(net_socket* s, uint16_t mode) {
    constexpr uint16_t exact = net_mode_ascii | net_mode_no_checksum;
    s->mode = uint16_t((s->mode & ~exact) | mode);
    return s->mode;
}
