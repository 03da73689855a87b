// Line and character I/O: line output with its CR LF in ASCII mode, line
// input that ends lines at CR, LF or CR LF (and drops the NUL of CR NUL),
// and the readiness test that waits for whole lines.
#include <algorithm>
#include <cstring>

#include "net/sockets.h"
#include "net/tcp/tcp.h"

namespace {

bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

bool peer_done(const net_socket* s) {
    const net_tcp_socket* t = s->kind == net_kind_tcp ? static_cast<const net_tcp_socket*>(s) : nullptr;
    return t && (t->state == tcp_state_last_ack || t->state == tcp_state_closed);
}

// After a line that ended in CR at the very end of the held data, a LF or
// NUL that comes next belongs to that line end and is dropped.
void drop_pending_line_end(net_socket* s) {
    if (!(s->mode & net_mode_cr_pending) || s->rx_count <= 0) return;
    s->mode &= uint16_t(~net_mode_cr_pending);
    if (s->rx_ptr[0] == '\n' || s->rx_ptr[0] == '\0') sock_rx_remove(s, 1);
}

}  // namespace

void sock_rx_remove(net_socket* s, int count) {
    if (net_tcp_socket* t = as_tcp_socket(s)) return tcp_rx_remove(t, count);
    if (count <= 0) return;
    if (count > s->rx_count) count = s->rx_count;
    std::memmove(s->rx_ptr, s->rx_ptr + count, size_t(s->rx_count - count));
    s->rx_count = int16_t(s->rx_count - count);
}

int sock_ready(net_socket* s) {
    int n = s->rx_count;
    if (!(s->mode & net_mode_ascii) || n <= 0) return n;
    drop_pending_line_end(s);
    n = s->rx_count;
    if (n <= 0) return 0;
    if (n == s->rx_size || peer_done(s)) return n;
    for (int i = 0; i < n; ++i)
        if (is_line_end(s->rx_ptr[i])) return n;
    return 0;
}

int sock_put_line(net_socket* s, const char* text) {
    const int n = int(std::strlen(text));
    if (s->mode & net_mode_ascii) {
        // The text waits for its line end so that both go in one segment.
        tcp_hold_next(s);
        if (n > 0) sock_write(s, reinterpret_cast<const uint8_t*>(text), n);
        tcp_push_next(s);
        sock_write(s, reinterpret_cast<const uint8_t*>("\r\n"), 2);
    } else {
        tcp_push_next(s);
        sock_write(s, reinterpret_cast<const uint8_t*>(text), n);
    }
    return n;
}

int sock_get_line(net_socket* s, char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    if (s->kind == net_kind_tcp) drop_pending_line_end(s);
    const int held = s->rx_count;
    if (held <= 0) return 0;
    const int n = std::min(size - 1, held);
    std::memcpy(buffer, s->rx_ptr, size_t(n));
    buffer[n] = '\0';
    int end = -1;  // the earlier of the first CR and the first LF
    for (int i = 0; i < n; ++i)
        if (is_line_end(uint8_t(buffer[i]))) {
            end = i;
            break;
        }
    for (int i = 0; i < n; ++i)
        if (is_line_end(uint8_t(buffer[i]))) buffer[i] = '\0';
    int length;
    int consumed;
    if (end < 0) {
        // Only part of a line: wait for the rest while more can come and
        // there is room for it.
        const bool more_may_come = s->kind != net_kind_tcp || !peer_done(s);
        if (size - 1 > held && held < s->rx_size && more_may_come) {
            buffer[0] = '\0';
            return 0;
        }
        length = n;
        consumed = n;
    } else {
        length = end;
        consumed = end + 1;
        const bool ended_in_cr = s->rx_ptr[end] == '\r';
        if (ended_in_cr && end == held - 1) s->mode |= net_mode_cr_pending;
        if (consumed < held) {
            const uint8_t next = s->rx_ptr[consumed];
            if (next == '\0' || (ended_in_cr && next == '\n')) ++consumed;
        }
    }
    sock_rx_remove(s, consumed);
    if (net_tcp_socket* t = as_tcp_socket(s); t && t->state != tcp_state_closed) {
        // A window update: soon while data is left, at once when empty.
        if (t->rx_count > 0)
            tcp_send_soon(t);
        else
            tcp_send(t, __LINE__);
    }
    return length;
}

int sock_put_char(net_socket* s, uint8_t byte) {
    if (byte == '\r' || byte == '\n') tcp_push_next(s);
    sock_write(s, &byte, 1);
    return byte;
}

int sock_get_char(net_socket* s) {
    uint8_t byte;
    return sock_read(s, &byte, 1) == 1 ? byte : -1;
}
