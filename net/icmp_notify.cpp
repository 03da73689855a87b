// Passing ICMP errors on to the TCP connections they quote.
#include <algorithm>

#include "net/arp.h"
#include "net/icmp.h"
#include "net/socket.h"
#include "net/tcp/tcp.h"
#include "net/wire.h"

namespace {

constexpr uint8_t limit_unbounded = 100;  // an error limit from here on never gives up

uint16_t times_four(uint16_t value) { return uint16_t(std::min<uint32_t>(uint32_t(value) * 4, 0xFFFF)); }

// Congestion back-off: one segment at a time, and four times the timers.
void back_off(net_tcp_socket& t) {
    t.cwnd = 1;
    t.cwnd_count = 1;
    t.rto = times_four(t.rto);
    t.srtt8 = times_four(t.srtt8);
    t.rttvar4 = times_four(t.rttvar4);
}

}  // namespace

void tcp_notify(const ip_quote_view& quoted, icmp_notice kind, const char* text, uint32_t gateway) {
    // The quoted datagram is one the station sent: its source port is ours.
    const uint16_t own_port = quoted.source_port();
    const uint16_t peer_port = quoted.destination_port();
    const uint32_t peer_ip = quoted.destination();
    for (net_socket* s = tcp_list; s;) {
        net_socket* next = s->next;  // an abort unlinks s
        auto& t = *static_cast<net_tcp_socket*>(s);
        if (s->own_port == own_port && s->peer_port == peer_port && s->peer_ip == peer_ip) {
            if (kind == icmp_notice::unreachable) {
                uint8_t noted = s->icmp_count++;
                if (noted > s->icmp_limit && s->icmp_limit < limit_unbounded) {
                    s->message = text ? text : "ICMP closed connection";
                    t.tx_count = 0;
                    s->rx_count = 0;
                    t.unhappy = 0;
                    tcp_abort(&t);
                } else {
                    back_off(t);
                }
            } else if (kind == icmp_notice::quench) {
                back_off(t);
            } else if (kind == icmp_notice::redirect && !icmp_redirect_busy) {
                icmp_redirect_busy = 1;
                arp_resolve(gateway, s->peer_hw, 0);
                icmp_redirect_busy = 0;
            }
        }
        s = next;
    }
}
