/*
 * Packets are built from the inside out: udp_datagram puts its header before the data and passes
 * the result to ip_datagram as payload, and ethernet_frame wraps a finished packet for the wire.
 */
#include "fuzz/harness/packets.h"

#include <cstring>

#include "fuzz/harness/repair.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/wire.h"

namespace fuzz {

bytes ip_datagram(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* payload, int length) {
    bytes ip(size_t(ip_field::min_header + length));
    if (length > 0) std::memcpy(ip.data() + ip_field::min_header, payload, size_t(length));
    // Header and payload together must stay within 65535 bytes, or the 16-bit size passed here
    // wraps.
    ip_fill_header(ip.data(), uint16_t(ip.size()),
                   {.source = source, .destination = destination, .protocol = protocol, .ttl = 64, .identification = 0x5000});
    return ip;
}

bytes udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port,
                   const uint8_t* data, int length) {
    bytes udp(size_t(udp_field::header + length));
    wire_put16(&udp[udp_field::source_port], source_port);
    wire_put16(&udp[udp_field::destination_port], destination_port);
    wire_put16(&udp[udp_field::length], uint16_t(udp.size()));
    if (length > 0) std::memcpy(udp.data() + udp_field::header, data, size_t(length));
    bytes ip = ip_datagram(source, destination, ip_proto_udp, udp.data(), int(udp.size()));
    // The UDP checksum also covers the IP addresses, so it has to wait until the IP header is in
    // place.
    repair_transport_checksum(ip.data(), int(ip.size()));
    return ip;
}

bytes ethernet_frame(const bytes& packet, bool broadcast, uint16_t type, const uint8_t* from) {
    // No padding is added: a 28-byte ARP packet gives a 42-byte frame.
    bytes frame(ethernet_header + packet.size());
    if (broadcast)
        std::memset(&frame[0], 0xFF, 6);
    else
        std::memcpy(&frame[0], pkt_my_hw, 6);
    std::memcpy(&frame[6], from, 6);
    wire_put16(&frame[12], type);
    if (!packet.empty()) std::memcpy(frame.data() + ethernet_header, packet.data(), packet.size());
    return frame;
}

}  // namespace fuzz
