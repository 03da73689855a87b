/*
 * Builds and sends an ICMP echo request, and answers status questions about sockets. A ping
 * resolves the hardware address first, because the output packet is begun with it, then fills in
 * the ICMP part and hands the packet to IP output without waiting for a reply. The status
 * functions sort the socket through net_socket_kind before they read its TCP fields.
 */
#include "net/ping.h"

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/icmp.h"
#include "net/ip.h"
#include "net/ticks.h"
#include "net/wire.h"

uint16_t ping_id;

namespace {

// 4 bytes of type, code and checksum, 4 of stamp and 4 of data.
constexpr uint16_t echo_icmp_bytes = 12;

// Indexed by the tcp_state_ values, from Listen at 0 to Closed at 12, so the order must match
// them.
constexpr const char* tcp_state_names[] = {
    "Listen",    "SynSent",  "SynRcvd", "Established", "EstClosing", "FinWait1", "FinWait2",
    "CloseWait", "Closing",  "LastAck", "TimeWait",    "CloseMSL",   "Closed",
};

const net_tcp_socket& as_tcp(const net_socket* socket) { return *static_cast<const net_tcp_socket*>(socket); }

}  // namespace

int ping_send(uint32_t host, uint32_t data, uint8_t ttl, uint8_t tos, uint32_t* stamp_out) {
    if ((host & 0xFF) == 0xFF) {
        scr_puts("\r\nPING: Cannot ping a network!\n\r");
        return -1;
    }
    uint8_t hw[ethernet_address_length] = {};
    if (!arp_resolve(host, hw, 0)) {
        scr_puts("\r\nPING: Cannot resolve host's hardware address\n\r");
        return -1;
    }
    if (net_debug > 0) {
        scr_puts("\n\rPING: Destination Hardware :");
        scr_hex_dump(hw, ethernet_address_length);
        scr_puts("\n\r");
    }
    uint8_t* ip = ip_output_begin(hw);
    uint8_t* icmp = ip + ip_field::min_header;
    icmp[icmp_field::type] = icmp_echo_request;
    icmp[icmp_field::code] = 0;
    uint32_t stamp = deadline_after_seconds(1);
    host_put32(icmp + icmp_field::rest, stamp);
    host_put32(icmp + icmp_field::data, data);
    if (stamp_out) *stamp_out = stamp;
    // The checksum covers the stamp and the data, so it is filled in after both.
    icmp_fill_checksum(icmp, echo_icmp_bytes);
    return ip_output_send(ip, echo_icmp_bytes,
                          {.source = cfg_my_ip,
                           .destination = host,
                           .protocol = ip_proto_icmp,
                           .ttl = ttl,
                           .tos = tos,
                           .identification = ping_id++});
}

int net_socket_kind(const net_socket* socket) {
    // The bound keeps the state a valid index into the name table: a TCP record with state 13
    // counts as kind 0.
    if (socket->kind == net_kind_tcp && as_tcp(socket).state <= tcp_state_closed) return 2;
    if (socket->kind == net_kind_udp) return 1;
    return 0;
}

const char* net_state_text(const net_socket* socket) {
    switch (net_socket_kind(socket)) {
    case 1: return "UDP Socket";
    case 2: return tcp_state_names[as_tcp(socket).state];
    default: return "Not an active socket";
    }
}

int net_tx_used(const net_socket* socket) { return net_socket_kind(socket) == 2 ? as_tcp(socket).tx_count : 0; }

int net_tx_free(const net_socket* socket) {
    return net_socket_kind(socket) == 2 ? net_tx_capacity - as_tcp(socket).tx_count : 0;
}
