// The receive loop of the stack poll. The socket interface extends this with
// its own steps (lease check, closing finished connections).
#include "net/poll.h"

#include "net/arp.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/tcp.h"

net_yield_hook net_default_yield;

int stack_poll(net_socket* socket) {
    uint16_t type;
    while (uint8_t* packet = pkt_received(&type)) {
        if (type == pkt_word_ip) {
            ip_input(packet);  // frees the slot itself
        } else {
            if (type == pkt_word_arp) arp_input(packet);
            pkt_free(packet);
        }
    }
    tcp_tick();
    return socket ? socket->kind : 1;
}
