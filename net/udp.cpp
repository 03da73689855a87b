/*
 * Keeps the open UDP sockets on one linked list and moves datagrams between them and the IP layer.
 * udp_open fills a record and links it at the head once it is complete. For an arriving datagram,
 * udp_input checks it, lets choose_socket pick the receiver, then calls that socket's handler or
 * fills its buffer for udp_read. Sending goes through udp_write, which udp_write_datagram repeats
 * until the data is out. udp_close and udp_notify both end by unlinking the record.
 */
#include "net/udp.h"

#include <algorithm>
#include <cstring>

#include "net/arp.h"
#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/icmp.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/poll.h"
#include "net/port_choice.h"
#include "net/ticks.h"
#include "net/variant.h"
#include "net/wire.h"

net_socket* udp_list;
uint16_t udp_port_counter = 1024;

namespace {

// udp_write caps the MSS at ip_largest_datagram, so this equality is what keeps its biggest packet
// inside the transmit frame behind the Ethernet header.
static_assert(ip_largest_datagram + ethernet_field::header == pkt_tx_size, "a largest datagram fills the frame");

constexpr uint32_t any_peer = 0;
constexpr uint32_t broadcast_peer = 0xFFFFFFFF;

// An all-zero hardware address marks a peer not yet resolved; udp_write tests this before it
// builds a packet.
bool hw_unset(const uint8_t hw[ethernet_address_length]) {
    static constexpr uint8_t zero[ethernet_address_length] = {};
    return std::memcmp(hw, zero, ethernet_address_length) == 0;
}

void unlink(net_socket* socket) {
    // Walks the links rather than the records, so removing the head needs no special case. A
    // record that is not listed changes nothing.
    for (net_socket** link = &udp_list; *link; link = &(*link)->next)
        if (*link == socket) {
            *link = socket->next;
            return;
        }
}

bool guards_sound(const net_socket* s) { return s->guard_a == udp_guard_a && s->guard_b == udp_guard_b; }

// The socket for a datagram: the one connected to its sender, else the
// first one still open to any peer (which then adopts the sender).
net_socket* choose_socket(uint32_t source, uint16_t source_port, uint32_t destination, uint16_t destination_port) {
    // Connected sockets go first, so an open socket on the same port cannot take their traffic.
    // Under a mask of 0xFFFFFF00, a destination that differs from own_ip only in its last byte
    // still matches.
    for (net_socket* s = udp_list; s; s = s->next) {
        if (!guards_sound(s) && net_debug > 0) scr_puts("\n\rUDP: Chain Error\n\r");
        // A peer may answer a connected socket by broadcast (a DHCP server's
        // refusal goes to 255.255.255.255); it is still the peer's datagram.
        if (s->peer_port != 0 && s->own_port == destination_port && s->peer_port == source_port &&
            (net_is_broadcast(destination) || ((destination ^ s->own_ip) & cfg_netmask) == 0) &&
            s->peer_ip == source)
            return s;
    }
    for (net_socket* s = udp_list; s; s = s->next) {
        if ((s->peer_ip == any_peer || s->peer_ip == broadcast_peer) && s->own_port == destination_port) {
            // A broadcast socket keeps its peer and so goes on hearing many senders. An any-peer
            // socket is bound here, and later datagrams from that sender match in the first pass.
            if (s->peer_ip == any_peer) {
                s->peer_ip = source;
                s->peer_port = source_port;
                // A broadcast destination is no usable source address for replies, so own_ip then
                // stays as udp_open set it.
                if (!net_is_broadcast(destination)) s->own_ip = destination;
            }
            return s;
        }
    }
    return nullptr;
}

}  // namespace

int udp_open(net_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port, net_data_handler handler) {
    // Must come before the memset: clearing a record that is still linked would wipe its next
    // pointer and cut off the rest of the list.
    udp_close(socket);
    // A record cannot straddle a 64 KB segment on this machine: there are no
    // segments, so the check that DOS builds make has nothing to guard.
    std::memset(socket, 0, sizeof *socket);
    socket->rx_ptr = socket->rx_buffer;
    socket->rx_size = net_rx_capacity;
    socket->kind = net_kind_udp;
    socket->own_port = net_choose_port(local_port, udp_port_counter, udp_list);
    socket->own_ip = cfg_my_ip;
    if (peer == any_peer || peer == broadcast_peer) {
        // The TFTP client's build resolves the adopted peer at its first send.
        if (!(net_variant::udp_adopted_peer_resolved_at_send && peer == any_peer)) std::memset(socket->peer_hw, 0xFF, ethernet_address_length);
    } else if (!arp_resolve(peer, socket->peer_hw, 0)) {
        std::memset(socket, 0, sizeof *socket);
        return 0;
    }
    socket->peer_ip = peer;
    socket->peer_port = peer_port;
    socket->data_handler = handler;
    socket->yield_hook = net_default_yield;
    socket->guard_a = udp_guard_a;
    socket->guard_b = udp_guard_b;
    // Linked last, so a failed address lookup above has nothing to undo in the list.
    socket->next = udp_list;
    udp_list = socket;
    return 1;
}

int udp_close(net_socket* socket) {
    // Compares addresses only, so a record that was never opened is not read or written.
    for (net_socket* s = udp_list; s; s = s->next)
        if (s == socket) {
            if (!socket->message) socket->message = "UDP Close called";
            unlink(socket);
            break;
        }
    return 0;
}

int udp_write(net_socket* socket, const uint8_t* data, int length, int offset) {
    if (length < 0 || length > net_largest_length) return 0;
    if (hw_unset(socket->peer_hw)) {
        if (socket->peer_ip == any_peer || socket->peer_ip == broadcast_peer)
            std::memset(socket->peer_hw, 0xFF, ethernet_address_length);
        else if (!arp_resolve(socket->peer_ip, socket->peer_hw, 0))
            return 0;
    }
    const bool first = offset == 0;
    const int mss = std::clamp<int>(cfg_mss, udp_smallest_mss, ip_largest_datagram);
    // The MSS counts the IP header here. With 576, a first packet has room for 576 - 20 - 8 = 548
    // data bytes and a later one for 556 rounded down to 552.
    const int room = first ? mss - ip_field::min_header - udp_field::header : (mss - ip_field::min_header) / 8 * 8;
    int piece = length;
    bool more = false;
    if (length > room) {
        // Fragment offsets count 8-byte units, so a piece that is not the last must be a multiple
        // of 8: 548 becomes 544.
        piece = room / 8 * 8;
        more = true;
    }
    uint8_t* ip = ip_output_begin(socket->peer_hw);
    uint8_t* payload = ip + ip_field::min_header;
    const int header = first ? udp_field::header : 0;
    // Later fragments reuse the current ip_id, which the receiver needs to join them. No other
    // datagram may advance it between the calls for this one.
    uint16_t identification = first ? ++ip_id : ip_id;
    // The UDP header counts towards the offset: after 544 data bytes the next fragment starts at
    // (544 + 8) / 8 = 69.
    uint16_t fragment = first ? 0 : uint16_t((offset + udp_field::header) / 8);
    if (more) fragment |= ip_flag_more_fragments;
    if (first) {
        wire_put16(payload + udp_field::source_port, socket->own_port);
        wire_put16(payload + udp_field::destination_port, socket->peer_port);
        wire_put16(payload + udp_field::length, uint16_t(length + udp_field::header));
        // Zero while the header is summed below; left so under net_mode_no_checksum, it tells the
        // receiver that no checksum was sent.
        host_put16(payload + udp_field::checksum, 0);
    }
    if (piece > 0) std::memcpy(payload + header, data, size_t(piece));
    if (first && !(socket->mode & net_mode_no_checksum)) {
        // The checksum covers the whole datagram, also the part that later
        // fragments carry.
        net_pseudo_header pseudo;
        pseudo_header_fill(pseudo, socket->own_ip, socket->peer_ip, ip_proto_udp,
                           uint16_t(length + udp_field::header));
        // Reads all `length` bytes on the first call, so the caller must have the whole datagram
        // in memory by then, not just the first piece.
        uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(payload, udp_field::header),
                                         inet_checksum(data, uint16_t(length)));
        host_put16(payload + udp_field::checksum, uint16_t(~sum));
    }
    ip_output_send(ip, uint16_t(header + piece),
                   {.source = socket->own_ip,
                    .destination = socket->peer_ip,
                    .protocol = ip_proto_udp,
                    .ttl = udp_ttl,
                    .identification = identification,
                    .fragment = fragment});
    return piece;
}

int udp_write_datagram(net_socket* socket, const uint8_t* data, int length) {
    int sent = 0;
    // The body runs once even for length 0, which sends a bare UDP header. A result of 0 is a
    // failure only while data remains.
    do {
        const int piece = udp_write(socket, data + sent, length - sent, sent);
        if (piece <= 0 && sent < length) return 0;
        sent += piece;
    } while (sent < length);
    return length;
}

int udp_read(net_socket* socket, uint8_t* buffer, int max) {
    if (max < 0) max = 32767;
    int n = std::min<int>(max, socket->rx_count);
    if (n <= 0) return n;
    if (buffer) std::memcpy(buffer, socket->rx_ptr, size_t(n));
    socket->rx_count = int16_t(socket->rx_count - n);
    // Source and destination overlap: after 30 of 100 bytes are read, the last 70 slide down over
    // them.
    std::memmove(socket->rx_ptr, socket->rx_ptr + n, size_t(socket->rx_count));
    return n;
}

void udp_input(const ip_view& datagram) {
    const uint32_t source = datagram.source();
    const uint32_t destination = datagram.destination();
    // With no address configured yet, any destination is accepted, so that replies can arrive
    // while the station is still obtaining one.
    if (!(net_is_broadcast(destination) || net_is_my_ip(destination) || cfg_my_ip == 0)) return;
    udp_view udp;
    if (!udp.take(datagram)) return;

    // A damaged datagram is dropped before it can choose, or be adopted as
    // the peer of, a socket.
    const int data_length = udp.data_length();
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, source, destination, ip_proto_udp, uint16_t(udp.length));
    uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(udp.udp, udp_field::header),
                                     inet_checksum(udp.data(), uint16_t(data_length)));
    // Summing a sound datagram with its stored checksum included gives 0xFFFF. A checksum field of
    // 0 skips the test.
    if (udp.has_checksum() && sum != 0xFFFF) return;

    net_socket* socket = choose_socket(source, udp.source_port(), destination, udp.destination_port());
    if (!socket) {
        // No ICMP error answers a broadcast, since every station without a listener would reply at
        // once, nor is one sent before the station has an address.
        if (cfg_my_ip != 0 && !net_is_broadcast(destination)) {
            if (net_debug > 0) scr_puts("\n\rUDP: Discarding Packet\n\r");
            icmp_port_unreachable(datagram);
        }
        return;
    }
    // Tested after choose_socket, so an empty datagram can still bind an any-peer socket to its
    // sender although nothing is delivered.
    if (data_length == 0) return;
    if (net_variant::udp_keeps_unread_datagram && socket->rx_count > 0) return;
    uint8_t* data = udp.data();
    if (socket->data_handler) {
        // The pseudo header is a local of this function, so the handler must not keep the pointer
        // after it returns.
        socket->data_handler(socket, data, int16_t(data_length), &pseudo, udp.udp);
        return;
    }
    // Data beyond rx_size is dropped, and the reader gets no sign of it beyond the shorter count.
    int n = std::min<int>(data_length, socket->rx_size);
    std::memcpy(socket->rx_ptr, data, size_t(n));
    socket->rx_count = int16_t(n);
}

void udp_notify(const ip_quote_view& quoted) {
    // The quoted datagram is one the station sent: its source port is ours.
    const uint16_t own_port = quoted.source_port();
    const uint16_t peer_port = quoted.destination_port();
    const uint32_t peer_ip = quoted.destination();
    net_socket* found = nullptr;
    // An exact match on both ports and the peer address wins; the second loop falls back to a
    // socket with no peer port, matched by its own port alone.
    for (net_socket* s = udp_list; s && !found; s = s->next)
        if (s->peer_port != 0 && s->peer_port == peer_port && s->own_port == own_port && s->peer_ip == peer_ip)
            found = s;
    for (net_socket* s = udp_list; s && !found; s = s->next)
        if (s->peer_port == 0 && s->own_port == own_port) found = s;
    if (!found) return;
    // Data received but not yet read is discarded along with the connection.
    found->rx_count = 0;
    found->kind = net_kind_closed;
    unlink(found);
}
