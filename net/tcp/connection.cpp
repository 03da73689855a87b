// Opening, listening, closing and aborting connections, and the TCP list.
#include <cstring>

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/poll.h"
#include "net/port_choice.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/ticks.h"

net_socket* tcp_list;
uint16_t tcp_port_counter = 1024;

namespace {


// The stack's mss for new connections: cfg_mss less the IP and TCP headers,
// kept to what one frame can carry (the value comes from the configuration
// file).
uint16_t configured_mss() {
    int mss = cfg_mss - ip_field::min_header - tcp_field::header;
    if (mss < 1) mss = 1;
    if (mss > tcp_largest_mss) mss = tcp_largest_mss;
    return uint16_t(mss);
}

void unlink(net_socket* socket) {
    for (net_socket** link = &tcp_list; *link; link = &(*link)->next)
        if (*link == socket) {
            *link = socket->next;
            socket->next = nullptr;
            return;
        }
}

bool on_list(const net_socket* socket) {
    for (const net_socket* s = tcp_list; s; s = s->next)
        if (s == socket) return true;
    return false;
}

// Steps common to both opens: an unlinked, zeroed record with its own
// receive buffer, its port and its first timers.
void set_up(net_tcp_socket* t, uint16_t local_port, uint16_t state) {
    // A record cannot straddle a 64 KB segment on this machine: there are no
    // segments, so the check that DOS builds make has nothing to guard.
    if (on_list(t)) tcp_unthread(t);
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->rx_ptr = t->rx_buffer;
    t->rx_size = net_rx_capacity;
    t->kind = net_kind_tcp;
    t->mss = configured_mss();
    t->state = state;
    t->cwnd = 1;
    t->srtt8 = tcp_srtt8_start;
    t->own_port = net_choose_port(local_port, tcp_port_counter, tcp_list);
    t->own_ip = cfg_my_ip;
}

void link_in(net_tcp_socket* t, net_data_handler handler) {
    t->data_handler = handler;
    t->yield_hook = net_default_yield;
    t->ooo_start = 0;
    t->ooo_end = 0;
    t->guard_a = tcp_guard_a;
    t->guard_b = tcp_guard_b;
    t->next = tcp_list;
    tcp_list = t;
}

}  // namespace

uint32_t tcp_now() { return deadline_after_ticks(0); }

int tcp_open(net_tcp_socket* t, uint16_t local_port, uint32_t peer, uint16_t peer_port, net_data_handler handler) {
    set_up(t, local_port, tcp_state_syn_sent);
    t->conn_deadline = deadline_after_seconds(tcp_open_timeout_seconds);
    if (net_is_my_ip(peer) || !arp_resolve(peer, t->peer_hw, 0)) {
        std::memset(static_cast<void*>(t), 0, sizeof *t);
        return 0;
    }
    t->peer_ip = peer;
    t->peer_port = peer_port;
    // The initial sequence number comes from the clock: the low half of a
    // deadline a second ahead, its bytes swapped, in the high half.
    t->snd_una = uint32_t(net_swap16(uint16_t(deadline_after_seconds(1)))) << 16;
    t->snd_max = t->snd_una;
    t->tx_count = 0;
    t->tx_flags = tcp_syn;
    t->unhappy = 1;
    link_in(t, handler);
    tcp_send(t, __LINE__);
    t->rtx_deadline = deadline_after_seconds(1);
    return 1;
}

int tcp_listen(net_tcp_socket* t, uint16_t local_port, uint32_t peer, uint16_t peer_port, net_data_handler handler,
               uint16_t timeout) {
    set_up(t, local_port, tcp_state_listen);
    t->conn_deadline = timeout ? deadline_after_seconds(timeout) : 0;
    t->peer_ip = peer;
    t->peer_port = peer_port;
    // A listener's initial sequence number: where the record lies, bytes
    // swapped, in the high half.
    t->snd_una = uint32_t(net_swap16(uint16_t(reinterpret_cast<uintptr_t>(t)))) << 16;
    t->snd_max = t->snd_una;
    t->tx_count = 0;
    t->tx_flags = 0;
    t->unhappy = 0;
    link_in(t, handler);
    return 1;
}

void tcp_close(net_tcp_socket* t) {
    if (t->kind != net_kind_tcp) return;
    switch (t->state) {
    case tcp_state_syn_rcvd:
    case tcp_state_established:
    case tcp_state_est_closing:
        if (t->tx_count != 0) {
            // The FIN waits until the peer has acknowledged what is queued.
            t->tx_flags |= tcp_psh | tcp_ack;
            if (t->state < tcp_state_est_closing) {
                t->state = tcp_state_est_closing;
                tcp_send_soon(t);
            }
        } else {
            t->tx_flags = tcp_fin | tcp_ack;
            if (!t->message) t->message = "Connection closed normally";
            t->state = tcp_state_fin_wait1;
            t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
            tcp_send(t, __LINE__);
        }
        t->unhappy = 1;
        break;
    case tcp_state_close_wait:
        t->state = tcp_state_last_ack;
        t->conn_deadline = deadline_after_seconds(tcp_handshake_timeout_seconds);
        t->tx_flags |= tcp_fin;
        tcp_send(t, __LINE__);
        t->unhappy = 1;
        break;
    case tcp_state_syn_sent:
        t->state = tcp_state_closed;
        tcp_unthread(t);
        break;
    default:
        break;
    }
}

void tcp_abort(net_tcp_socket* t) {
    if (!t->message) t->message = "TCP_ABORT";
    if (t->state != tcp_state_listen && t->state != tcp_state_closed) {
        t->tx_flags = tcp_rst | tcp_ack;
        t->unhappy = 1;
        tcp_send(t, __LINE__);
    }
    t->unhappy = 0;
    t->tx_count = 0;
    t->kind = net_kind_closed;
    t->state = tcp_state_closed;
    tcp_unthread(t);
}

void tcp_unthread(net_tcp_socket* t) {
    // Received data stays readable after the end of a connection whose
    // peer was still sending.
    if (!(t->rx_count > 0 && t->state <= tcp_state_est_closing)) t->kind = net_kind_closed;
    t->state = tcp_state_closed;
    unlink(t);
}

int tcp_is_established(const net_tcp_socket* t) { return t->state > tcp_state_syn_rcvd ? 1 : 0; }
