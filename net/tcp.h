#pragma once
// TCP as IP input and ICMP see it: the list of connections, the input entry
// and the abort. The connection engine behind these names is not built yet;
// until it is, segments are dropped (see tcp.cpp).
#include <cstdint>

#include "net/socket.h"

extern net_socket* tcp_list;  // open TCP records, newest first

// Handles a received TCP segment whose IP lengths have been checked.
void tcp_input(uint8_t* ip);

// Gives a connection up at once: message "TCP_ABORT" unless one is set,
// state Closed, unlinked.
void tcp_abort(net_tcp_socket* socket);

// The periodic TCP work of every stack poll.
void tcp_tick();
