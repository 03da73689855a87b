#pragma once
// Makes a fuzzed datagram's checksums right on request, so that the fuzzer
// reaches what lies behind them without having to find the sums itself.
#include <cstdint>

namespace fuzz {

// The IP header checksum, when the header length fits the datagram.
void repair_ip_checksum(uint8_t* ip, int length);

// The ICMP, UDP or TCP checksum of an unfragmented datagram, over the
// payload its total length gives (cut to what is there).
void repair_transport_checksum(uint8_t* ip, int length);

}  // namespace fuzz
