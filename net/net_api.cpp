// The public socket interface: every operation holds net_lock for its
// whole run (the blocking ones let it go only inside the yield hook), so
// the stack's lists and buffers are never touched by two threads at once.
#include <cstring>
#include <type_traits>

#include "kernel/rtos.h"
#include "net/dns/dns.h"
#include "net/icmp.h"
#include "net/net.h"
#include "net/ping.h"
#include "net/poll.h"
#include "net/sockets.h"
#include "net/tcp/tcp.h"
#include "net/udp.h"

namespace {

// Runs `operation` with net_lock held and returns what it returns.
template <typename Operation>
auto locked(Operation&& operation) {
    cs_enter(net_lock);
    // A void result cannot be stored in a variable, so such operations need their own branch.
    if constexpr (std::is_void_v<decltype(operation())>) {
        operation();
        cs_exit(net_lock);
    } else {
        // The result is held in a local so that the operation finishes under the lock and the lock
        // is released before returning. Being plain auto, it is a copy, never a reference into
        // stack data.
        auto result = operation();
        cs_exit(net_lock);
        return result;
    }
}

}  // namespace

int net_poll(net_socket* s) {
    return locked([&] { return stack_poll(s); });
}

int net_open_udp(net_socket* s, uint16_t local_port, uint32_t peer, uint16_t peer_port, net_data_handler handler) {
    return locked([&] { return udp_open(s, local_port, peer, peer_port, handler); });
}

int net_open_tcp(net_tcp_socket* s, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                 net_data_handler handler) {
    return locked([&] { return tcp_open(s, local_port, peer, peer_port, handler); });
}

int net_listen_tcp(net_tcp_socket* s, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                   net_data_handler handler, uint16_t timeout) {
    return locked([&] { return tcp_listen(s, local_port, peer, peer_port, handler, timeout); });
}

int net_is_established(net_socket* s) {
    return locked([&] {
        // When as_tcp_socket yields null the answer is 0, and TCP is not asked.
        const net_tcp_socket* t = as_tcp_socket(s);
        return t ? tcp_is_established(t) : 0;
    });
}

int net_read_some(net_socket* s, uint8_t* buffer, int max) {
    return locked([&] { return sock_read_some(s, buffer, max); });
}

int net_write_some(net_socket* s, const uint8_t* data, int length) {
    return locked([&] { return sock_write_some(s, data, length); });
}

int net_read(net_socket* s, uint8_t* buffer, int length) {
    // The wait happens inside the locked operation, so other threads get into the stack only while
    // the yield hook has let the lock go.
    return locked([&] { return sock_read(s, buffer, length); });
}

int net_write(net_socket* s, const uint8_t* data, int length) {
    return locked([&] { return sock_write(s, data, length); });
}

int net_send_buffer(net_socket* s, const uint8_t* data, int length) {
    // The lock ends with this call, but TCP may still be sending from the caller's buffer; the
    // lock does not protect those bytes afterwards.
    return locked([&] { return sock_send_buffer(s, data, length); });
}

void net_push(net_socket* s) {
    locked([&] { sock_push(s); });
}

void net_push_next(net_socket* s) {
    // Goes straight to TCP, where net_push goes through the socket layer.
    locked([&] { tcp_push_next(s); });
}

int net_put_line(net_socket* s, const char* text) {
    return locked([&] { return sock_put_line(s, text); });
}

int net_get_line(net_socket* s, char* buffer, int size) {
    return locked([&] { return sock_get_line(s, buffer, size); });
}

int net_put_char(net_socket* s, uint8_t byte) {
    return locked([&] { return sock_put_char(s, byte); });
}

int net_get_char(net_socket* s) {
    return locked([&] { return sock_get_char(s); });
}

int net_ready(net_socket* s) {
    // The count is a snapshot: once the lock is released, another thread may read the same bytes
    // before the caller does.
    return locked([&] { return sock_ready(s); });
}

int net_close(net_socket* s) {
    return locked([&] { return sock_close(s); });
}

void net_abort(net_socket* s) {
    locked([&] { sock_abort(s); });
}

uint16_t net_set_mode(net_socket* s, uint16_t mode) {
    return locked([&] { return sock_set_mode(s, mode); });
}

uint32_t net_resolve(char* name) {
    return locked([&] { return dns_resolve(name); });
}

int net_wait_established(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    // The callback is passed into the locked operation, so a slow one delays other threads' calls
    // as well as this wait.
    return locked([&] { return sock_wait_established(s, seconds, fn, status); });
}

int net_wait_input(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    return locked([&] { return sock_wait_input(s, seconds, fn, status); });
}

int net_wait_closed(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    return locked([&] { return sock_wait_closed(s, seconds, fn, status); });
}

int32_t net_take_ping_reply(uint32_t host, uint32_t* data) {
    // Finding the reply and taking it are one locked step, so two threads cannot both take the
    // same one.
    return locked([&] { return icmp_take_ping_reply(host, data); });
}

#if NET_HAS_NET_PING
int net_ping(uint32_t host, uint32_t data, uint8_t ttl, uint8_t tos, uint32_t* stamp) {
    return locked([&] { return ping_send(host, data, ttl, tos, stamp); });
}
#endif

int net_is_open(const net_socket* s) {
    // The kind is tested first because the cast below is valid only for a TCP socket; any kind
    // other than UDP or TCP counts as not open.
    if (s->kind == net_kind_udp) return 1;
    if (s->kind != net_kind_tcp) return 0;
    // Read once into a local, so that all the comparisons below judge the same value even if
    // another thread changes the state meanwhile.
    const uint16_t state = static_cast<const net_tcp_socket*>(s)->state;
    // This variant relies on the numeric order of the states: established and everything numbered
    // above it count as open. Otherwise just the three states named below do, so a state added or
    // renumbered must be checked against both rules.
    if constexpr (net_variant::tcp_open_through_closing) return state >= tcp_state_established ? 1 : 0;
    return state == tcp_state_established || state == tcp_state_est_closing || state == tcp_state_close_wait;
}

// Works on the caller's text alone and touches no stack data, hence no lock. The text is changed
// in place, so it must be writable.
char* net_strip_eol(char* text) { return text_cut_line_end(text); }
