// Interim TCP: the connection engine replaces this file. Until then the
// station refuses nothing and answers nothing on TCP: every segment is
// dropped, there are no timers, and an abort only takes the record off the
// list (no reset can be sent without the engine's output).
#include "net/tcp.h"

net_socket* tcp_list;

void tcp_input(uint8_t*) {}

void tcp_abort(net_tcp_socket* socket) {
    if (!socket->message) socket->message = "TCP_ABORT";
    socket->tx_count = 0;
    socket->unhappy = 0;
    socket->kind = net_kind_closed;
    socket->state = tcp_state_closed;
    for (net_socket** link = &tcp_list; *link; link = &(*link)->next)
        if (*link == socket) {
            *link = socket->next;
            break;
        }
}

void tcp_tick() {}
