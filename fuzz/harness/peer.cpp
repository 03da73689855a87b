/*
 * Picks out frames the station has sent: sent_udp returns pointers into the caller's frame, valid
 * only while it lives, and answer_arp_request injects its reply straight back into the station.
 */
#include "fuzz/harness/peer.h"

#include <cstring>

#include "fuzz/harness/packets.h"
#include "net/wire.h"

namespace fuzz {

const uint8_t* sent_udp(const bytes& sent, uint16_t destination_port, const uint8_t** ip_header) {
    constexpr size_t shortest = ethernet_header + ip_field::min_header + udp_field::header;
    if (sent.size() < shortest || wire_get16(&sent[12]) != 0x0800) return nullptr;
    const uint8_t* ip = sent.data() + ethernet_header;
    const int header = ip_header_bytes(ip);
    // IP options move the UDP header, so the length is checked again: a 24-byte header needs 14 +
    // 24 + 8 = 46 bytes, not 42.
    if (ip[ip_field::protocol] != ip_proto_udp || ethernet_header + size_t(header) + udp_field::header > sent.size())
        return nullptr;
    const uint8_t* udp = ip + header;
    if (wire_get16(udp + udp_field::destination_port) != destination_port) return nullptr;
    // Set only on a match; otherwise the caller's pointer keeps its value.
    if (ip_header) *ip_header = ip;
    return udp;
}

void answer_arp_request(const bytes& sent, const uint8_t hw[6]) {
    if (sent.size() < ethernet_header + arp_field::packet || wire_get16(&sent[12]) != 0x0806) return;
    const uint8_t* arp = sent.data() + ethernet_header;
    if (wire_get16(arp + arp_field::opcode) != 1) return;
    bytes answer(arp_field::packet);
    uint8_t* out = answer.data();
    std::memcpy(out, arp, arp_field::opcode);  // hardware and protocol types and lengths as asked
    wire_put16(out + arp_field::opcode, 2);
    std::memcpy(out + arp_field::sender_hw, hw, 6);
    // The address asked about becomes the sender's, so whichever one the station looks up is
    // claimed by hw.
    std::memcpy(out + arp_field::sender_ip, arp + arp_field::target_ip, 4);
    std::memcpy(out + arp_field::target_hw, arp + arp_field::sender_hw, 10);  // the asker's hardware and IP
    const bytes reply = ethernet_frame(answer, false, 0x0806, hw);
    station_inject(reply.data(), int(reply.size()));
}

}  // namespace fuzz
