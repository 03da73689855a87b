// The waits: for a connection to open, for input, and for the end of a
// connection, each with an optional time-out and a user function asked on
// every round. Every round lets DOS see the keyboard (so Ctrl-Break is
// noticed), polls the stack and yields.
#include "kernel/rtos.h"
#include "net/poll.h"
#include "net/sockets.h"
#include "net/tcp/tcp.h"
#include "net/ticks.h"
#include "pc/cpu.h"

namespace {

void start_deadline(net_socket* s, uint16_t seconds) {
    s->user_deadline = seconds ? deadline_after_seconds(seconds) : 0;
}

bool deadline_over(const net_socket* s) { return s->user_deadline != 0 && deadline_passed(s->user_deadline); }

int finish(int result, int* status) {
    if (status) *status = result;
    return result;
}

// What sets one kind of wait apart.
struct wait_rules {
    bool (*done)(net_socket* s);              // asked first in every round: true ends the wait with 0
    bool (*done_after_yield)(net_socket* s);  // asked last in every round; null: never
    int gone_result;                          // when the stack poll reports the socket gone
    const char* gone_text;                    // the socket's message then, unless it has one; null: none
    const char* timeout_text;                 // the socket's message when the time-out ends the wait
    void (*end)(net_socket* s);               // what the time-out does to the socket
};

// The rounds of every wait.
int wait_rounds(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status, const wait_rules& rules) {
    start_deadline(s, seconds);
    for (;;) {
        if (rules.done(s)) return finish(0, status);
        net_let_dos_see_the_keyboard();
        if (stack_poll(s) == 0) {
            if (rules.gone_text && !s->message) s->message = rules.gone_text;
            return finish(rules.gone_result, status);
        }
        if (deadline_over(s)) {
            s->message = rules.timeout_text;
            rules.end(s);
            return finish(-1, status);
        }
        if (fn)
            if (const int r = fn(s)) return finish(r, status);
        sock_yield(s);
        if (rules.done_after_yield && rules.done_after_yield(s)) return finish(0, status);
    }
}

bool established(net_socket* s) {
    const net_tcp_socket* t = as_tcp_socket(s);
    return t && tcp_is_established(t);
}

// A UDP socket has nothing to wait for once the first round is over.
bool is_udp(net_socket* s) { return s->kind == net_kind_udp; }

bool input_ready(net_socket* s) { return sock_ready(s); }

// While a connection closes, what still arrives is not wanted; a held
// out-of-order block goes with it.
bool discard_input(net_socket* s) {
    auto* t = static_cast<net_tcp_socket*>(s);
    s->rx_count = 0;
    t->ooo_start = 0;
    t->ooo_end = 0;
    return false;
}

void close_socket(net_socket* s) { sock_close(s); }

constexpr wait_rules open_rules{established, is_udp, -1, "Host refused connection", "Open timed out", close_socket};
constexpr wait_rules input_rules{input_ready, nullptr, 1, nullptr, "Connection timed out", close_socket};
constexpr wait_rules close_rules{discard_input, nullptr, 1, nullptr, "Connection timed out", sock_abort};

}  // namespace

int sock_wait_established(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    return wait_rounds(s, seconds, fn, status, open_rules);
}

int sock_wait_input(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    sock_push(s);
    return wait_rounds(s, seconds, fn, status, input_rules);
}

int sock_wait_closed(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    if (s->kind != net_kind_tcp) return finish(1, status);
    return wait_rounds(s, seconds, fn, status, close_rules);
}
