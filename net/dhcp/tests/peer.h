#pragma once
// A BOOTP/DHCP server's replies for tests on the sim network.
#include <string>
#include <vector>

#include "net/tests/station.h"

namespace dhcp_peer {

using station::bytes;

inline constexpr uint32_t server_ip = 0x0A000001;   // 10.0.0.1
inline constexpr uint32_t offered_ip = 0x0A000042;  // 10.0.0.66

struct option {
    uint8_t code;
    bytes data;
};

inline bytes address(uint32_t ip) {
    bytes b(4);
    wire_put32(b.data(), ip);
    return b;
}
inline bytes text(const std::string& t) { return bytes(t.begin(), t.end()); }

// A reply to `request`: its xid, `yiaddr`, and the options after the magic
// cookie, padded to `length` bytes.
inline bytes make_reply(const bytes& request, uint32_t yiaddr, const std::vector<option>& options,
                        size_t length = 300) {
    bytes r(240, 0);
    r[0] = 2;
    r[1] = 1;
    r[2] = 6;
    std::copy(request.begin() + 4, request.begin() + 8, r.begin() + 4);
    wire_put32(&r[16], yiaddr);
    std::copy(request.begin() + 28, request.begin() + 44, r.begin() + 28);
    const uint8_t magic[] = {99, 130, 83, 99};
    std::copy(magic, magic + 4, r.begin() + 236);
    for (const option& o : options) {
        r.push_back(o.code);
        r.push_back(uint8_t(o.data.size()));
        r.insert(r.end(), o.data.begin(), o.data.end());
    }
    r.push_back(255);
    if (r.size() < length) r.resize(length, 0);
    return r;
}

inline option type(uint8_t t) { return {53, {t}}; }

// Sends `reply` from the server's port 67 to the station's port 68: to
// `destination`, or broadcast when it is 0. `identification` orders
// several replies (the link layer hands on lower numbers first).
inline void send_reply(const bytes& reply, uint32_t destination, uint16_t identification) {
    station::ip_spec spec;
    spec.source = server_ip;
    spec.destination = destination ? destination : 0xFFFFFFFF;
    spec.identification = identification;
    pc::nic_sim_inject(station::ethernet(station::make_udp_ip(67, 68, reply, spec), 0x0800,
                                         destination ? nullptr : station::broadcast_hw));
}

}  // namespace dhcp_peer
