#pragma once
// A station on the sim network for the stack's unit tests: the machine
// rebuilt on the virtual clock, the packet driver opened, the stack's state
// as at load, and a small vocabulary for building frames from a peer and
// reading the frames the station sent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/arp.h"
#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/icmp.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/net_core.h"
#include "net/ping.h"
#include "net/poll.h"
#include "net/reassembly.h"
#include "net/tcp/tcp.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "net/wire.h"
#include "pc/bios/bios.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/nic/nic.h"
#include "pc/nic/sim.h"

namespace station {

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t my_ip = 0x0A000002;    // 10.0.0.2
inline constexpr uint32_t peer_ip = 0x0A000001;  // 10.0.0.1
inline constexpr uint8_t peer_hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint8_t broadcast_hw[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An IP header to build: defaults make a plain datagram from the peer.
struct ip_spec {
    uint32_t source = peer_ip;
    uint32_t destination = my_ip;
    uint8_t protocol = ip_proto_icmp;
    uint16_t identification = 0x1234;
    uint16_t fragment = 0;  // flags and offset field as on the wire
    uint8_t ttl = 64;
    int options = 0;        // option bytes (a multiple of 4), filled with no-operation
    bool bad_checksum = false;
};

inline bytes make_ip(const ip_spec& spec, const bytes& payload) {
    const int header = 20 + spec.options;
    bytes p(size_t(header) + payload.size());
    p[0] = uint8_t(0x40 | (header / 4));
    wire_put16(&p[2], uint16_t(p.size()));
    wire_put16(&p[4], spec.identification);
    wire_put16(&p[6], spec.fragment);
    p[8] = spec.ttl;
    p[9] = spec.protocol;
    wire_put32(&p[12], spec.source);
    wire_put32(&p[16], spec.destination);
    for (int i = 20; i < header; ++i) p[size_t(i)] = 1;  // no-operation options
    host_put16(&p[10], uint16_t(~inet_checksum(p.data(), uint16_t(header))));
    if (spec.bad_checksum) p[10] ^= 0x5A;
    if (!payload.empty()) std::memcpy(p.data() + header, payload.data(), payload.size());
    return p;
}

// An ICMP message with its checksum: type, code, the 4 rest-of-header bytes
// and the data.
inline bytes make_icmp(uint8_t type, uint8_t code, const bytes& rest, const bytes& data) {
    bytes m(8 + data.size());
    m[0] = type;
    m[1] = code;
    if (!rest.empty()) std::memcpy(&m[4], rest.data(), std::min<size_t>(4, rest.size()));
    if (!data.empty()) std::memcpy(m.data() + 8, data.data(), data.size());
    host_put16(&m[2], uint16_t(~inet_checksum(m.data(), uint16_t(m.size()))));
    return m;
}

// A UDP header and data with the checksum over the pseudo header, or 0.
inline bytes make_udp(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port,
                      const bytes& data, bool with_checksum = true) {
    bytes u(8 + data.size());
    wire_put16(&u[0], source_port);
    wire_put16(&u[2], destination_port);
    wire_put16(&u[4], uint16_t(u.size()));
    if (!data.empty()) std::memcpy(u.data() + 8, data.data(), data.size());
    if (with_checksum) {
        net_pseudo_header pseudo;
        pseudo_header_fill(pseudo, source, destination, ip_proto_udp, uint16_t(u.size()));
        uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(u.data(), uint16_t(u.size())), 0);
        host_put16(&u[6], uint16_t(~sum));
    }
    return u;
}

inline bytes make_udp_ip(uint16_t source_port, uint16_t destination_port, const bytes& data, ip_spec spec = {},
                         bool with_checksum = true) {
    spec.protocol = ip_proto_udp;
    return make_ip(spec, make_udp(spec.source, spec.destination, source_port, destination_port, data, with_checksum));
}

inline bytes ethernet(const bytes& packet, uint16_t type = 0x0800, const uint8_t* to = nullptr,
                      const uint8_t* from = peer_hw) {
    bytes f(14 + packet.size());
    std::memcpy(&f[0], to ? to : pkt_my_hw, 6);
    std::memcpy(&f[6], from, 6);
    wire_put16(&f[12], type);
    std::memcpy(f.data() + 14, packet.data(), packet.size());
    return f;
}

inline bytes arp_packet(uint16_t opcode, const uint8_t* sender_hw, uint32_t sender_ip, const uint8_t* target_hw,
                        uint32_t target_ip) {
    bytes a(28);
    wire_put16(&a[0], 1);
    wire_put16(&a[2], 0x0800);
    a[4] = 6;
    a[5] = 4;
    wire_put16(&a[6], opcode);
    std::memcpy(&a[8], sender_hw, 6);
    wire_put32(&a[14], sender_ip);
    std::memcpy(&a[18], target_hw, 6);
    wire_put32(&a[24], target_ip);
    return a;
}

inline bytes sequence(size_t n, uint8_t seed = 0) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// A frame the station sent, seen from the wire.
struct sent_frame {
    bytes frame;
    const uint8_t* dst_hw() const { return frame.data(); }
    uint16_t type() const { return wire_get16(&frame[12]); }
    const uint8_t* ip() const { return frame.data() + 14; }
    int ip_header() const { return ip_header_bytes(ip()); }
    const uint8_t* payload() const { return ip() + ip_header(); }
    int payload_length() const { return ip_total_bytes(ip()) - ip_header(); }
    uint16_t fragment() const { return wire_get16(ip() + 6); }
    bool is_ip(uint8_t protocol) const { return type() == 0x0800 && ip()[9] == protocol; }
    bool hw_is(const uint8_t* hw) const { return std::memcmp(dst_hw(), hw, 6) == 0; }
};

class fixture : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        pc::nic_options options;
        options.net = "sim";
        pc::nic_start(options);
        if (slip) pc::nic_sim_set_class(pc::pkt_class_slip);
        ASSERT_EQ(pkt_init(), 0);
        pkt_free(nullptr);
        // Stack time starts at a fixed count, far from midnight.
        pc::bios_set_tick_count(1000);
        tick_day_offset = 0;
        tick_last_high = 0;
        cfg_reset_defaults();
        cfg_my_ip = my_ip;
        cfg_netmask = 0xFFFFFF00;
        net_clear_tables();
        net_debug = 0;
        pc::enable();
    }

    void TearDown() override {
        pc::nic_stop();
        udp_list = nullptr;
        tcp_list = nullptr;
    }

    // The peer puts a frame on the wire; it reaches the station's receive
    // pool at the next interrupt point.
    void inject(const bytes& frame) {
        pc::nic_sim_inject(frame);
        pc::enable();
    }
    // An IP datagram from the peer: in an Ethernet frame, or bare on SLIP.
    void inject_ip(const bytes& packet) { inject(slip ? packet : ethernet(packet)); }

    // One stack poll, as the heartbeat makes it.
    void poll() {
        pc::enable();
        stack_poll(nullptr);
    }

    std::vector<sent_frame> sent() {
        std::vector<sent_frame> frames;
        for (auto& f : pc::nic_sim_take_sent()) frames.push_back({f});
        return frames;
    }

    // Caches the peer's answer as if ARP had resolved it.
    static void know(uint32_t ip, const uint8_t* hw) {
        arp_entry* e = arp_lookup(ip, 1);
        e->ip = ip;
        std::memcpy(e->hw, hw, 6);
        e->valid = 1;
        e->expiry = deadline_after_seconds(300);
    }

    // Stack time now, in ticks.
    static uint32_t now() { return deadline_after_ticks(0); }

    // Free receive slots: every one should be free again once the stack has
    // handled what arrived.
    static int free_slots() {
        int n = 0;
        for (int i = 0; i < pkt_slots; ++i) n += pkt_rx_pool[i * pkt_slot_stride] == pkt_slot_free;
        return n;
    }

    bool slip = false;
};

}  // namespace station
