#pragma once
// What a target's peer needs to read and answer the frames the station
// sends (station_set_peer): the UDP datagram in a frame, and answers to
// ARP requests for any address.
#include <cstdint>

#include "fuzz/harness/station.h"

namespace fuzz {

// The UDP header of an Ethernet frame carrying a UDP datagram to
// `destination_port`, else null; `ip` receives its IP header.
const uint8_t* sent_udp(const bytes& sent, uint16_t destination_port, const uint8_t** ip = nullptr);

// Answers an ARP request in `sent` (whatever address it asks for) from the
// hardware address `hw`; anything else is left alone.
void answer_arp_request(const bytes& sent, const uint8_t hw[6]);

}  // namespace fuzz
