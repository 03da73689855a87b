#pragma once
// Datagrams the fuzzed station's peer sends, built whole with their
// checksums, for the exchanges a target makes before the fuzzed bytes
// arrive or around them.
#include <cstdint>

#include "fuzz/harness/station.h"

namespace fuzz {

// An IP datagram from `source` to `destination` carrying `payload` with the
// given protocol; no options, the header checksum made.
bytes ip_datagram(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* payload, int length);

// A UDP datagram in an IP datagram, its checksum made.
bytes udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port,
                   const uint8_t* data, int length);

// An Ethernet frame from `from` (the peer's address unless given) carrying
// `packet` of Ethernet type `type`: to the station's address, or to the
// broadcast address.
bytes ethernet_frame(const bytes& packet, bool broadcast, uint16_t type = 0x0800, const uint8_t* from = peer_hw);

}  // namespace fuzz
