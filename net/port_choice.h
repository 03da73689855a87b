#pragma once
// The choice of a local port for a new UDP or TCP socket.
#include <cstdint>

struct net_socket;

// A port of 2 to 65534 is used as it is. Port 0 starts the search at the
// counter, which advances (back to 1024 once the value taken passes
// 0x7E00); 1 and 65535 start it at 513. The first of the next 510 ports
// that no socket on `list` uses is chosen, else the one after them.
uint16_t net_choose_port(uint16_t requested, uint16_t& counter, const net_socket* list);
