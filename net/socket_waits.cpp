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

constexpr uint8_t dos_interrupt = 0x21;
constexpr uint8_t dos_console_status = 0x0B;

// A console-input status call: DOS acts on a pending Ctrl-Break there.
void let_dos_see_the_keyboard() {
    pc::registers regs;
    regs.set_ah(dos_console_status);
    dos_enter();
    pc::int86(dos_interrupt, regs);
    dos_exit();
}

void start_deadline(net_socket* s, uint16_t seconds) {
    s->user_deadline = seconds ? deadline_after_seconds(seconds) : 0;
}

bool deadline_over(const net_socket* s) { return s->user_deadline != 0 && deadline_passed(s->user_deadline); }

int finish(int result, int* status) {
    if (status) *status = result;
    return result;
}

}  // namespace

int sock_wait_established(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    start_deadline(s, seconds);
    for (;;) {
        if (net_tcp_socket* t = as_tcp_socket(s); t && tcp_is_established(t)) return finish(0, status);
        let_dos_see_the_keyboard();
        if (stack_poll(s) == 0) {
            if (!s->message) s->message = "Host refused connection";
            return finish(-1, status);
        }
        if (deadline_over(s)) {
            s->message = "Open timed out";
            sock_close(s);
            return finish(-1, status);
        }
        if (fn)
            if (const int r = fn(s)) return finish(r, status);
        sock_yield(s);
        if (s->kind == net_kind_udp) return finish(0, status);
    }
}

int sock_wait_input(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    sock_push(s);
    start_deadline(s, seconds);
    for (;;) {
        if (sock_ready(s)) return finish(0, status);
        let_dos_see_the_keyboard();
        if (stack_poll(s) == 0) return finish(1, status);
        if (deadline_over(s)) {
            s->message = "Connection timed out";
            sock_close(s);
            return finish(-1, status);
        }
        if (fn)
            if (const int r = fn(s)) return finish(r, status);
        sock_yield(s);
    }
}

int sock_wait_closed(net_socket* s, uint16_t seconds, net_wait_fn fn, int* status) {
    if (s->kind != net_kind_tcp) return finish(1, status);
    start_deadline(s, seconds);
    auto* t = static_cast<net_tcp_socket*>(s);
    for (;;) {
        // What still arrives is not wanted; a held out-of-order block goes
        // with it.
        s->rx_count = 0;
        t->ooo_start = 0;
        t->ooo_end = 0;
        let_dos_see_the_keyboard();
        if (stack_poll(s) == 0) return finish(1, status);
        if (deadline_over(s)) {
            s->message = "Connection timed out";
            sock_abort(s);
            return finish(-1, status);
        }
        if (fn)
            if (const int r = fn(s)) return finish(r, status);
        sock_yield(s);
    }
}
