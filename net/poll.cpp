// The stack poll: the lease check, finished connections, the receive loop
// and the TCP timers.
#include "net/poll.h"

#include "net/arp.h"
#include "net/idle.h"
#include "net/ip.h"
#include "net/dhcp/lease.h"
#include "net/link.h"
#include "net/tcp/tcp.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"

net_yield_hook net_default_yield;

namespace {
constexpr uint8_t dos_interrupt = 0x21;
constexpr uint8_t dos_console_status = 0x0B;
}  // namespace

void net_let_dos_see_the_keyboard() {
    pc::registers regs;
    regs.set_ah(dos_console_status);
    dos_enter();
    pc::int86(dos_interrupt, regs);
    dos_exit();
}

int stack_poll(net_socket* socket) {
    if (dhcp_lease_check()) {
        if (socket) socket->message = "DHCP lease expired";
        return 0;
    }
    // A closed connection stays linked while received bytes remain, so they can still be read.
    // Setting the kind to closed makes this poll return 0, which ends loops such as the one in
    // sock_read.
    if (net_tcp_socket* t = as_tcp_socket(socket); t && t->state == tcp_state_closed && t->rx_count <= 0) {
        tcp_unthread(t);
        t->kind = net_kind_closed;
    }
    uint16_t type;
    bool took_in = false;
    // The queue is emptied before the timers run, so an acknowledgement that has already arrived
    // is handled ahead of them.
    while (uint8_t* packet = pkt_received(&type)) {
        took_in = true;
        if (type == pkt_word_ip) {
            ip_input(packet);  // frees the slot itself
        } else {
            if (type == pkt_word_arp) arp_input(packet);
            pkt_free(packet);
        }
    }
    if (took_in) net_note_progress();
    tcp_tick();
    // Read last, so that a change of kind made by the input or the timers shows in this result.
    return socket ? socket->kind : 1;
}
