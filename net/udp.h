#pragma once
// UDP sockets.
//
// A socket exchanges datagrams with one peer or, until the first datagram
// arrives, with any peer. It holds at most one received datagram in its own
// buffer, or hands every datagram to its data handler. A datagram longer
// than one IP packet goes out as fragments, one per udp_write call. Runs
// with net_lock held.
#include <cstdint>

#include "net/socket.h"

extern net_socket* udp_list;       // open UDP sockets, newest first
extern uint16_t udp_port_counter;  // where the next free-port search starts

// Opens `socket` (a caller-owned record, first unlinked if still open) on
// `local_port` (0 = next free, 1 or 0xFFFF = first free from 513) to `peer`
// (0 = whoever sends first, 0xFFFFFFFF = broadcast) and `peer_port` (0 =
// any). 1 open; 0 when the peer's hardware address could not be resolved
// (the record is then zeroed and not linked).
int udp_open(net_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port, net_data_handler handler);

// Unlinks an open socket, giving it the message "UDP Close called" unless it
// has one. A record not on the list is left alone. Always 0.
int udp_close(net_socket* socket);

// Sends one IP packet of the datagram whose remaining `length` bytes start
// at `data`, `offset` bytes into the datagram (0 for the first call, which
// carries the UDP header). Returns the data bytes sent in this packet; the
// caller calls again with data and offset advanced for the rest. 0 when the
// peer's hardware address could not be resolved or the length is outside
// 0..net_largest_length.
int udp_write(net_socket* socket, const uint8_t* data, int length, int offset);

// Sends the whole datagram of `length` bytes at once, in as many fragments
// as the MSS needs (the stack's own queries and requests, which must not be
// cut to their first fragment). Returns `length`, or 0 when a fragment
// could not go.
int udp_write_datagram(net_socket* socket, const uint8_t* data, int length);

// Takes up to `max` bytes (negative = 32767) of the held datagram into
// `buffer` (null to discard them); the rest moves to the front. Returns the
// bytes taken.
int udp_read(net_socket* socket, uint8_t* buffer, int max);

// Handles a received UDP datagram.
void udp_input(const ip_view& datagram);

// Marks closed the socket that an ICMP Destination Unreachable quotes: its
// waits end as for a closed socket, and it is taken off the list so that the
// record may be reused or freed.
void udp_notify(const ip_quote_view& quoted);
