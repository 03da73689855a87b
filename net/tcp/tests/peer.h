#pragma once
// A TCP peer on the sim network for the stack's TCP tests: segments built
// from the peer's side, the station's segments read back, and a clock the
// test moves tick by tick.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/tcp/tcp.h"
#include "net/tcp/segment.h"
#include "net/tests/station.h"
#include "pc/bios/bios.h"

namespace tcp_peer {

using station::bytes;
using station::my_ip;
using station::peer_hw;
using station::peer_ip;

inline constexpr uint16_t peer_port = 4000;
inline constexpr uint16_t my_port = 23;
inline constexpr uint32_t start_ticks = 100000;

// A segment from the peer: defaults make an ACK from peer_port to my_port.
struct segment_spec {
    uint16_t flags = tcp_ack;
    uint32_t sequence = 0;
    uint32_t acknowledgement = 0;
    bytes data = {};
    uint16_t window = 8192;
    bytes options = {};  // a multiple of 4 bytes
    uint16_t source_port = peer_port;
    uint16_t destination_port = my_port;
    uint32_t source = peer_ip;
    uint32_t destination = my_ip;
    uint8_t tos = 0;
    bool bad_checksum = false;
};

inline bytes make_tcp_ip(const segment_spec& s) {
    const int header = 20 + int(s.options.size());
    bytes tcp(size_t(header) + s.data.size());
    wire_put16(&tcp[0], s.source_port);
    wire_put16(&tcp[2], s.destination_port);
    wire_put32(&tcp[4], s.sequence);
    wire_put32(&tcp[8], s.acknowledgement);
    tcp[12] = uint8_t((header / 4) << 4);
    tcp[13] = uint8_t(s.flags);
    wire_put16(&tcp[14], s.window);
    std::copy(s.options.begin(), s.options.end(), tcp.begin() + 20);
    std::copy(s.data.begin(), s.data.end(), tcp.begin() + header);
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, s.source, s.destination, ip_proto_tcp, uint16_t(tcp.size()));
    const uint16_t sum = pseudo_header_sum(pseudo, inet_checksum(tcp.data(), uint16_t(tcp.size())), 0);
    host_put16(&tcp[16], uint16_t(~sum));
    if (s.bad_checksum) tcp[16] ^= 0x55;
    station::ip_spec ip;
    ip.source = s.source;
    ip.destination = s.destination;
    ip.protocol = ip_proto_tcp;
    // Each datagram its own identification, rising as a real peer's do: the
    // link layer hands held frames over in identification order.
    static uint16_t identification = 0x0100;
    ip.identification = identification++;
    bytes packet = station::make_ip(ip, tcp);
    packet[1] = s.tos;
    host_put16(&packet[10], 0);
    host_put16(&packet[10], uint16_t(~inet_checksum(packet.data(), 20)));
    return packet;
}

inline bytes mss_option(uint16_t mss) { return {2, 4, uint8_t(mss >> 8), uint8_t(mss)}; }

// A segment the station sent, as the peer reads it.
struct seen {
    uint16_t flags = 0;
    uint32_t sequence = 0;
    uint32_t acknowledgement = 0;
    uint16_t window = 0;
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint8_t tos = 0;
    int header = 0;
    int ip_total = 0;
    std::optional<uint16_t> mss;
    bytes data = {};
    bool checksum_sound = false;
    bool has(uint16_t flag) const { return (flags & flag) != 0; }
};

inline seen read_segment(const station::sent_frame& f) {
    seen s;
    const uint8_t* ip = f.ip();
    const uint8_t* tcp = f.payload();
    const int length = f.payload_length();
    s.flags = tcp[13];
    s.sequence = wire_get32(tcp + 4);
    s.acknowledgement = wire_get32(tcp + 8);
    s.window = wire_get16(tcp + 14);
    s.source_port = wire_get16(tcp);
    s.destination_port = wire_get16(tcp + 2);
    s.source = ip_source(ip);
    s.destination = ip_destination(ip);
    s.tos = ip[1];
    s.header = (tcp[12] >> 4) * 4;
    s.ip_total = ip_total_bytes(ip);
    if (s.header >= 24 && tcp[20] == 2 && tcp[21] == 4) s.mss = wire_get16(tcp + 22);
    s.data.assign(tcp + s.header, tcp + length);
    net_pseudo_header pseudo;
    pseudo_header_fill(pseudo, s.source, s.destination, ip_proto_tcp, uint16_t(length));
    s.checksum_sound = pseudo_header_sum(pseudo, inet_checksum(tcp, uint16_t(length)), 0) == 0xFFFF;
    return s;
}

inline std::string flag_text(uint16_t flags) {
    std::string t;
    if (flags & tcp_syn) t += "S";
    if (flags & tcp_ack) t += "A";
    if (flags & tcp_fin) t += "F";
    if (flags & tcp_rst) t += "R";
    if (flags & tcp_psh) t += "P";
    return t;
}

class fixture : public station::fixture {
protected:
    void SetUp() override {
        station::fixture::SetUp();
        pc::bios_set_tick_count(start_ticks);
        tick_day_offset = 0;
        tick_last_high = uint8_t(start_ticks >> 16);
        tcp_tick_deadline = 0;
        tcp_reset_deadline = 0;
        tcp_port_counter = 1024;
        net_default_yield = nullptr;
        know(peer_ip, peer_hw);
    }
    void TearDown() override {
        tcp_list = nullptr;
        station::fixture::TearDown();
    }

    // Moves stack time on by `ticks` and polls once, as the heartbeat
    // would.
    void advance(uint32_t ticks) {
        pc::bios_set_tick_count(pc::bios_get_tick_count() + ticks);
        poll();
    }
    // Moves stack time on one tick at a time for `seconds`, polling after
    // each.
    void run_for_seconds(int seconds) {
        for (int i = 0; i < seconds * 1165 / 64 + 1; ++i) advance(1);
    }

    void send(const segment_spec& s) {
        inject_ip(make_tcp_ip(s));
        poll();
    }

    // Every TCP segment the station sent since the last look.
    std::vector<seen> segments() {
        std::vector<seen> out;
        for (auto& f : sent())
            if (f.is_ip(ip_proto_tcp)) out.push_back(read_segment(f));
        return out;
    }
    seen only_segment() {
        auto all = segments();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? seen{} : all.front();
    }

    // Takes `t` through a passive open from the peer, whose initial
    // sequence number is `peer_iss`; leaves it Established with nothing
    // sent pending.
    void accept(net_tcp_socket& t, uint32_t peer_iss = 5000, uint16_t window = 8192) {
        ASSERT_EQ(tcp_listen(&t, my_port, 0, 0, nullptr, 0), 1);
        send({.flags = tcp_syn, .sequence = peer_iss});
        const seen synack = only_segment();
        ASSERT_EQ(synack.flags, tcp_syn | tcp_ack);
        send({.flags = tcp_ack, .sequence = peer_iss + 1, .acknowledgement = synack.sequence + 1,
              .window = window});
        ASSERT_EQ(t.state, tcp_state_established);
        segments();
    }

    // The peer's next sequence number after accept() with its defaults.
    static constexpr uint32_t peer_next = 5001;
};

}  // namespace tcp_peer
