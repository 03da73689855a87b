#pragma once
// The application side of a fuzzed station: UDP sockets open the ways a
// program opens them, and the calls it makes on them.
//
//   0  port 69 to any peer (adopts the first sender)
//   1  port 53 connected to the peer's port 53
//   2  port 520 to the broadcast address
//   3  port 2000 to any peer, with a data handler instead of the buffer
#include <cstdint>

namespace fuzz {

// Opens the four sockets.
void udp_sockets_open();

// One call of the application: socket `action & 3`; `(action >> 2) & 3` is
// 0 read what is held, 1 write `argument` x 8 bytes (in as many packets as
// it takes), 2 close, 3 open again (socket 1: bit 4 set, to port 53 of
// 10.0.0.`argument`, or of 192.168.`argument`.1 beyond the subnet with bit
// 5 too, which ARP must resolve). Writes only on a socket still open.
void udp_sockets_act(uint8_t action, uint8_t argument);

// Every socket still on the UDP list is one of the four, with its guards
// and buffer bookkeeping intact; reports a finding otherwise.
void udp_sockets_check();

}  // namespace fuzz
