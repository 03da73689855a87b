#pragma once
// The sending half of ping, and small status queries on sockets.
#include <cstdint>

#include "net/socket.h"

extern uint16_t ping_id;  // identification of ping's IP headers, 0 for the first

// Sends one echo request to `host` carrying `data`, with the given TTL and
// type of service. The identifier and sequence fields carry a tick stamp one
// second ahead (also stored through `stamp` when given), from which ICMP
// input computes the round trip of the reply. -1 when refused (a host
// ending in .255, or no hardware address), else the result of pkt_send.
int ping_send(uint32_t host, uint32_t data, uint8_t ttl, uint8_t tos, uint32_t* stamp);

// 2 for a TCP socket in a known state, 1 for a UDP socket, 0 otherwise.
int net_socket_kind(const net_socket* socket);

// "UDP Socket", the TCP state name, or "Not an active socket".
const char* net_state_text(const net_socket* socket);

// Bytes held in a TCP socket's send buffer, and the room left in it; 0 for
// anything but a TCP socket.
int net_tx_used(const net_socket* socket);
int net_tx_free(const net_socket* socket);
