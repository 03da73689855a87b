#pragma once
// The TCP side of a fuzzed station's application: four connections in the
// states a program holds them in, and the calls it makes on them.
//
//   0  listening on port 23 for any peer
//   1  opened by the station to the peer's port 80 (its SYN is out)
//   2  established on port 21 with the peer's port 4002 (handshake made at
//      start, then a line written)
//   3  established on port 25 with the peer's port 4003, a line written,
//      then closed by the station before the line was acknowledged
//      (EST-CLOSING: its FIN goes once the peer acknowledges the line)
//
// The peer's initial sequence number is tcp_peer_iss on each.
#include <cstdint>

namespace fuzz {

inline constexpr uint32_t tcp_peer_iss = 5000;

// Opens the four connections, making the handshakes of 2 and 3 with the
// peer. Their segments are checked like every frame the station sends.
void tcp_sockets_open();

// Rewrites a TCP segment in an IP datagram for a connection of the station
// that it is addressed to (by destination port): its sequence number counts
// from what the connection expects next, its acknowledgement from the
// oldest byte it has not seen acknowledged. So an input can speak of "the
// next byte" without knowing the station's initial sequence number. Both
// count from where the connection stands when the segment arrives: once
// the station's FIN is out and nothing is queued, acknowledgement 1 is
// that of the FIN; sequence 0xFFFFFFFF is the peer's FIN again once taken.
void tcp_make_relative(uint8_t* ip, int length);

// One call of the application on connection `action & 3`; `(action >> 2)
// & 3` is 0 read what is held, 1 write `argument` x 8 bytes, 2 close, 3
// abort, or (bit 4 set) open it again as at the start.
void tcp_sockets_act(uint8_t action, uint8_t argument);

// Every record on the TCP list is one of the four, with its guards, state
// and buffer bookkeeping intact; reports a finding otherwise.
void tcp_sockets_check();

}  // namespace fuzz
