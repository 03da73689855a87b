// The stack core's start and stop.
#include "net/net_core.h"

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/icmp.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/ping.h"
#include "net/reassembly.h"
#include "net/tcp/tcp.h"
#include "net/udp.h"
#include "pc/bios/bios.h"
#include "pc/cpu.h"
#include "pc/memory.h"

uint8_t net_core_started;

namespace {

// A port counter start from the clock: 1024 to 1535.
uint16_t port_seed() {
    // Interrupts stay off for both reads, so a tick cannot fall between them: 0x00FF becoming
    // 0x0100 could otherwise read as 0x01FF. Restoring the saved flags leaves them off for a
    // caller that had them off.
    const uint16_t flags = pc::get_flags();
    pc::disable();
    const uint8_t* count = pc::real_memory(pc::bios_tick_count);
    const uint16_t low = uint16_t(count[0] | (count[1] << 8));
    pc::set_flags(flags);
    // Bits 7 to 15 of the tick count: 0x1234 gives 36, so the port is 1060.
    return uint16_t(((low >> 7) & 0x1FF) | 0x400);
}

}  // namespace

int net_core_start() {
    if (pkt_init() != 0) return 1;  // not started: a later start tries again
    net_core_started = 1;
    arp_clear_gateways();
    cfg_clear_tables();
    pkt_free(nullptr);
    udp_port_counter = port_seed();
    tcp_port_counter = port_seed();
    return 0;
}

void net_clear_tables() {
    arp_clear_cache();
    arp_clear_gateways();
    ip_reassembly_clear();
    icmp_reset();
    udp_list = nullptr;
    tcp_list = nullptr;
    ip_id = 0;
    ping_id = 0;
}

// The connections go first, since their resets need the packet driver. The loop relies on each
// abort taking its socket off tcp_list.
void net_core_stop() {
    while (tcp_list) tcp_abort(static_cast<net_tcp_socket*>(tcp_list));
    pkt_release();
    net_core_started = 0;
}
