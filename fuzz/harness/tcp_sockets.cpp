/*
 * Keeps four TCP connections in fixed records and plays both the application that uses them and,
 * for the handshakes, the peer. The station must be started first, since opening puts segments on
 * its wire and polls it. After that, input bytes choose application calls, and input segments can
 * be shifted to where a connection stands. The stack's tcp_list ties these together: it tells
 * which records are still in use, finds the connection for a segment, and is what the consistency
 * check walks.
 */
#include "fuzz/harness/tcp_sockets.h"

#include <cstring>

#include "fuzz/harness/packets.h"
#include "fuzz/harness/repair.h"
#include "fuzz/harness/station.h"
#include "net/config_vars.h"
#include "net/ip.h"
#include "net/socket.h"
#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"

namespace fuzz {

namespace {

// The stack links these records into tcp_list by address, so they have to outlive every poll made
// while they are listed.
net_tcp_socket connections[4];
uint8_t scratch[2048];

// Both tables are indexed by connection. A 0 stands where no port is fixed: connection 1 passes 0
// as its own port, and connection 0 listens for any peer.
constexpr uint16_t own_ports[4] = {23, 0, 21, 25};
constexpr uint16_t peer_ports[4] = {0, 80, 4002, 4003};

// Reads every byte it is given, so that a length beyond the data shows as
// an overflow; takes all of it.
int handler(net_socket* socket, uint8_t* data, int16_t length, const net_pseudo_header* pseudo,
            const uint8_t* header) {
    if (!socket || !pseudo || !header || length < 0) finding("TCP data handler called with nothing");
    uint8_t sum = 0;
    for (int i = 0; i < length; ++i) sum = uint8_t(sum + data[i]);
    // Storing the sum gives the reads above a visible result, so that the compiler cannot drop
    // them.
    scratch[0] = sum;
    return length;
}

// A segment from the peer to the station, its checksums made.
bytes segment(uint16_t source_port, uint16_t destination_port, uint32_t sequence, uint32_t acknowledgement,
              uint8_t flags) {
    uint8_t tcp[tcp_field::header] = {};
    wire_put16(tcp + tcp_field::source_port, source_port);
    wire_put16(tcp + tcp_field::destination_port, destination_port);
    wire_put32(tcp + tcp_field::sequence, sequence);
    wire_put32(tcp + tcp_field::acknowledgement, acknowledgement);
    // Five 32-bit words, a header without options, in the upper four bits: 0x50.
    tcp[tcp_field::data_offset] = 5 << 4;
    tcp[tcp_field::flags] = flags;
    wire_put16(tcp + tcp_field::window, 8192);
    bytes ip = ip_datagram(peer_ip, station_ip, ip_proto_tcp, tcp, sizeof tcp);
    // This follows ip_datagram because the sum takes in the addresses from the IP header.
    repair_transport_checksum(ip.data(), int(ip.size()));
    return ip;
}

void poll_and_check() {
    station_poll();
    // The frames were checked as they were sent; taking them here only empties the list.
    station_take_sent();
}

// The peer opens connection `i` to the listener just set up: SYN, then the
// ACK of the station's SYN-ACK.
void handshake(int i) {
    net_tcp_socket& t = connections[i];
    station_inject_ip(segment(peer_ports[i], own_ports[i], tcp_peer_iss, 0, tcp_syn).data(),
                      ip_field::min_header + tcp_field::header, false);
    poll_and_check();
    // A station without an address, for one, answers nothing; the unit
    // tests make sure that a configured one does.
    if (t.state != tcp_state_syn_rcvd) return;
    // The station's initial sequence number is the oldest unacknowledged one.
    const bytes ack = segment(peer_ports[i], own_ports[i], tcp_peer_iss + 1, t.snd_una + 1, tcp_ack);
    station_inject_ip(ack.data(), int(ack.size()), false);
    poll_and_check();
}

// Also serves to reopen a connection later; only tcp_sockets_open clears the record beforehand.
void open(int i) {
    net_tcp_socket& t = connections[i];
    switch (i) {
    case 0: tcp_listen(&t, own_ports[0], 0, 0, handler, 0); break;
    case 1: tcp_open(&t, 0, peer_ip, peer_ports[1], nullptr); break;
    default:
        tcp_listen(&t, own_ports[i], 0, 0, nullptr, 0);
        handshake(i);
        // Written whether or not the handshake completed.
        tcp_write(&t, reinterpret_cast<const uint8_t*>("220 ready\r\n"), 11);
        if (i == 3) tcp_close(&t);
        break;
    }
    station_take_sent();
}

bool listed(const net_socket* socket) {
    for (const net_socket* s = tcp_list; s; s = s->next)
        if (s == socket) return true;
    return false;
}

}  // namespace

void tcp_sockets_open() {
    for (int i = 0; i < 4; ++i) {
        std::memset(static_cast<void*>(&connections[i]), 0, sizeof connections[i]);
        open(i);
    }
}

// Shifts both numbers by the first listed connection on the destination port, modulo 2^32: with
// rcv_next at 5001, sequence 3 becomes 5004 and 0xFFFFFFFF becomes 5000. A datagram that does not
// parse, or matches no connection, stays as it was. The checksum is not updated, so any repair has
// to come afterwards.
void tcp_make_relative(uint8_t* ip, int length) {
    ip_view datagram;
    tcp_segment_view segment;
    if (!datagram.take(ip, length) || !segment.take(datagram)) return;
    for (const net_socket* s = tcp_list; s; s = s->next) {
        if (s->own_port != segment.destination_port()) continue;
        const auto* t = static_cast<const net_tcp_socket*>(s);
        uint8_t* tcp = datagram.payload();
        wire_put32(tcp + tcp_field::sequence, segment.sequence() + t->rcv_next);
        wire_put32(tcp + tcp_field::acknowledgement, segment.acknowledgement() + t->snd_una);
        return;
    }
}

void tcp_sockets_act(uint8_t action, uint8_t argument) {
    // Action 0x06, for example, is connection 2 and call 1, a write. Bit 4 overrides the call
    // number.
    const int i = action & 3;
    net_tcp_socket& t = connections[i];
    if (action & 0x10) {
        open(i);
        return;
    }
    switch ((action >> 2) & 3) {
    case 0: tcp_read(&t, scratch, int(sizeof scratch)); break;
    case 1:
        if (listed(&t)) {
            // At most 255 * 8 = 2040 bytes, which fits the 2048 of scratch.
            for (int k = 0; k < argument * 8; ++k) scratch[k] = uint8_t('a' + k % 26);
            tcp_write(&t, scratch, argument * 8);
        }
        break;
    case 2:
        if (listed(&t)) tcp_close(&t);
        break;
    default:
        if (listed(&t)) tcp_abort(&t);
        break;
    }
}

void tcp_sockets_check() {
    int count = 0;
    for (const net_socket* s = tcp_list; s; s = s->next) {
        // The count also ends the walk should the list loop back on itself.
        if (++count > 4) finding("the TCP list holds more than the four connections, or a loop");
        const auto* t = static_cast<const net_tcp_socket*>(s);
        // The address is tested before any field is read through the pointer.
        if (t < connections || t >= connections + 4) finding("the TCP list holds a record that is not a connection");
        if (s->guard_a != tcp_guard_a || s->guard_b != tcp_guard_b) finding("TCP record guards damaged");
        if (s->kind != net_kind_tcp || t->state > tcp_state_closed) finding("TCP record kind or state out of range");
        if (s->rx_count < 0 || s->rx_count > s->rx_size || s->rx_ptr != s->rx_buffer)
            finding("TCP receive buffer bookkeeping out of bounds");
        if (t->tx_count < 0 || t->tx_count > net_tx_capacity || t->tx_sent < 0 || t->tx_sent > t->tx_count)
            finding("TCP send buffer bookkeeping out of bounds");
        if (tcp_holds_block(t)) {
            // The out-of-order block lies in the receive buffer behind the
            // in-order data.
            const int32_t start = seq_diff(t->ooo_start, t->rcv_next);
            // With rcv_next 6000, 100 bytes held and a block from 6200 to 6300, start is 200 and
            // end 300, so the buffer needs room for 400 bytes. A start of 0 would be in-order
            // data, not a block.
            const int32_t end = seq_diff(t->ooo_end, t->rcv_next);
            if (start <= 0 || end < start || s->rx_count + end > s->rx_size)
                finding("TCP out-of-order block outside the receive buffer");
        }
    }
}

}  // namespace fuzz
