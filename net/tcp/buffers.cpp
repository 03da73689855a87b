// The two buffers of a connection as the socket layer uses them: queueing
// data for sending and taking received data, with the push and hold rules.
#include <algorithm>
#include <cstring>

#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/ticks.h"

int tcp_write(net_tcp_socket* t, const uint8_t* data, int length) {
    // While a caller-owned buffer is being sent it is the send buffer; more
    // data waits until the peer has acknowledged all of it.
    if (t->state != tcp_state_established || t->user_tx_len != 0) return 0;
    if (length < 0) length = net_largest_length;
    length = std::min(length, net_tx_capacity - t->tx_count);
    if (length <= 0) return length;
    std::memcpy(t->tx_buffer + t->tx_count, data, size_t(length));
    t->tx_count = int16_t(t->tx_count + length);
    t->unhappy = 1;
    // A time-out of 0 (or less) means none.
    if (cfg_data_timeout > 0) t->data_deadline = deadline_after_seconds(uint16_t(cfg_data_timeout));
    if (t->mode & net_mode_hold_next) {
        t->mode &= uint16_t(~net_mode_hold_next);
    } else if ((t->mode & net_mode_send_at_once) || length == t->tx_count || t->tx_count > t->mss / 2) {
        tcp_send(t, __LINE__);
    } else {
        tcp_send_soon(t);
    }
    return length;
}

void tcp_rx_remove(net_tcp_socket* t, int count) {
    count = std::clamp<int>(count, 0, t->rx_count);
    int32_t held = t->rx_count;
    if (tcp_holds_block(t)) held += seq_diff(t->ooo_end, t->rcv_next);
    std::memmove(t->rx_ptr, t->rx_ptr + count, size_t(held - count));
    t->rx_count = int16_t(t->rx_count - count);
}

int tcp_read(net_tcp_socket* t, uint8_t* buffer, int max) {
    if (max < 0) max = net_largest_length;
    if (t->rx_count <= 0) {
        // The application has read everything the peer sent.
        if (t->state == tcp_state_close_wait) tcp_close(t);
        return 0;
    }
    const int n = std::min<int>(t->rx_count, max);
    if (n <= 0) return 0;
    if (buffer) std::memcpy(buffer, t->rx_ptr, size_t(n));
    tcp_rx_remove(t, n);
    // Tell the peer of the room made; a closed connection has no one to
    // tell.
    if (t->state == tcp_state_closed) return n;
    if (t->rx_count > 0 || tcp_holds_block(t))
        tcp_send_soon(t);
    else
        tcp_send(t, __LINE__);
    return n;
}

void tcp_flush(net_socket* socket) {
    net_tcp_socket* t = as_tcp_socket(socket);
    if (!t || t->tx_count <= 0) return;
    t->tx_flags |= tcp_psh;
    if (t->tx_sent == 0) tcp_send(t, __LINE__);
}

void tcp_hold_next(net_socket* socket) {
    net_tcp_socket* t = as_tcp_socket(socket);
    if (!t) return;
    t->tx_flags &= uint16_t(~tcp_psh);
    t->mode |= net_mode_hold_next;
}

void tcp_push_next(net_socket* socket) {
    net_tcp_socket* t = as_tcp_socket(socket);
    if (!t) return;
    t->tx_flags |= tcp_psh;
    t->mode &= uint16_t(~net_mode_hold_next);
}
