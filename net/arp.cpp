#include "net/arp.h"

#include <cstring>

#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/dotted.h"
#include "net/idle.h"
#include "net/link.h"
#include "net/poll.h"
#include "net/ticks.h"
#include "net/wire.h"

arp_entry arp_cache[arp_cache_size];
uint16_t arp_next_victim;
arp_entry* arp_resolving;
arp_gateway arp_gateways[arp_max_gateways];
uint16_t arp_gateway_count;

namespace {

constexpr uint16_t link_class_slip = 6;  // pkt_class of a SLIP driver

void copy_hw(uint8_t* out, const uint8_t* hw) {
    if (out) std::memcpy(out, hw, ethernet_address_length);
}

enum class round_result { answered, no_answer, interrupted };

// One round of asking: a request, then stack polls until the answer comes,
// Ctrl-Break is seen or the round's time is up.
round_result arp_round(uint32_t ip, arp_entry* entry) {
    if (entry->ip != ip) {  // taken meanwhile by a nested resolution
        entry->ip = ip;
        entry->valid = 0;
    }
    arp_request(ip);
    uint32_t round_end = deadline_after_seconds(1) - arp_round_shortening_ticks;
    while (!deadline_passed(round_end)) {
        if (net_break_seen) return round_result::interrupted;
        uint64_t mark = net_activity_mark();
        stack_poll(nullptr);
        if (entry->ip == ip && entry->valid) return round_result::answered;
        net_idle_since(mark);
    }
    return round_result::no_answer;
}

// Asks the network for `ip` into `entry`: the wait of arp_resolve.
int arp_ask(uint32_t ip, arp_entry* entry, uint8_t* out, int single) {
    uint16_t saved_watch = net_break_watch;
    net_break_watch = 1;
    net_break_seen = 0;
    arp_resolving = entry;
    // A reused entry may still hold another address's answer, which must not
    // pass for the answer to this request.
    entry->ip = ip;
    entry->valid = 0;
    int result = 0;
    uint32_t overall = deadline_after_seconds(arp_resolve_seconds);
    while (!deadline_passed(overall)) {
        round_result r = arp_round(ip, entry);
        if (r == round_result::answered) {
            copy_hw(out, entry->hw);
            entry->expiry = deadline_after_seconds(arp_answer_lifetime_seconds);
            result = 1;
        }
        if (r != round_result::no_answer || single) break;
    }
    net_break_seen = 0;
    net_break_watch = saved_watch;
    return result;
}

int resolve(uint32_t ip, uint8_t* out, int single, bool through_gateways) {
    if (pkt_class == link_class_slip) return 1;
    if (net_is_my_ip(ip)) {
        copy_hw(out, pkt_my_hw);
        return 1;
    }
    arp_entry* entry = arp_lookup(ip, 0);
    if (entry && entry->valid) {
        copy_hw(out, entry->hw);
        return 1;
    }
    if (!entry) entry = arp_lookup(ip, 1);
    if (through_gateways && !net_is_local(ip)) {
        for (int i = 0; i < arp_gateway_count; ++i) {
            const arp_gateway& g = arp_gateways[i];
            bool usable = net_is_local(g.gateway) || cfg_netmask == 0xFFFFFFFF;
            // A gateway is asked for directly: consulting the table again for
            // it would recurse without end when the netmask is all ones.
            if (usable && (ip & g.mask) == g.subnet && resolve(g.gateway, out, single, false)) return 1;
        }
        return 0;
    }
    if (ip == 0) return 0;
    return arp_ask(ip, entry, out, single);
}

}  // namespace

arp_entry* arp_lookup(uint32_t ip, int create) {
    // Address 0 marks unused entries, so it never names a cached answer.
    if (ip != 0)
        for (auto& e : arp_cache)
            if (e.ip == ip) return &e;
    if (!create) return nullptr;
    for (auto& e : arp_cache)
        if (e.ip == 0 || deadline_passed(e.expiry + arp_reuse_after_ticks)) return &e;
    arp_next_victim = uint16_t((arp_next_victim + 1) % arp_cache_size);
    return &arp_cache[arp_next_victim];
}

int arp_resolve(uint32_t ip, uint8_t* out, int single) { return resolve(ip, out, single, true); }

int arp_request(uint32_t ip) {
    arp_write(pkt_format(pkt_bcast_hw, pkt_word_arp), arp_op_request, pkt_my_hw, cfg_my_ip, nullptr, ip);
    return pkt_send(arp_field::packet);
}

int arp_input(uint8_t* packet) {
    // A frame cut short leaves the rest of its slot holding whatever an
    // earlier frame put there, which must not be read as this packet.
    arp_view arp;
    if (!arp.take(packet, pkt_packet_length(packet)) || !arp.ipv4_over_ethernet()) return 0;
    const uint32_t sender = arp.sender_ip();
    if (arp_entry* e = arp_lookup(sender, 0)) {
        e->expiry = deadline_after_seconds(arp_answer_lifetime_seconds);
        std::memcpy(e->hw, arp.sender_hw(), ethernet_address_length);
        e->valid = 1;
    }
    if (arp.opcode() != arp_op_request) return 1;
    const uint32_t target = arp.target_ip();
    if (!net_is_my_ip(target)) return 1;
    // Each multihomed address answers for itself.
    arp_write(pkt_format(arp.sender_hw(), pkt_word_arp), arp_op_reply, pkt_my_hw, target, arp.sender_hw(), sender);
    pkt_send(arp_field::packet);
    return 1;
}

void arp_add_gateway(const char* text, uint32_t ip) {
    arp_gateway g{ip, 0, 0};
    if (text) {
        // Each part ends at the comma that follows it, so the parts are read
        // in place.
        g.gateway = ip_from_text(text);
        if (const char* first = std::strchr(text, ',')) {
            g.subnet = ip_from_text(first + 1);
            if (const char* second = std::strchr(first + 1, ',')) {
                g.mask = ip_from_text(second + 1);
            } else {
                // The mask follows from the subnet's two top bits.
                switch (g.subnet >> 30) {
                case 0:
                case 1: g.mask = 0xFF000000; break;
                case 2: g.mask = 0xFFFFFE00; break;
                default: g.mask = 0xFFFFFF00; break;
                }
            }
        }
    }
    if (arp_gateway_count >= arp_max_gateways) return;
    int at = 0;
    while (at < arp_gateway_count && arp_gateways[at].mask >= g.mask) ++at;
    for (int i = arp_gateway_count; i > at; --i) arp_gateways[i] = arp_gateways[i - 1];
    arp_gateways[at] = g;
    ++arp_gateway_count;
}

void arp_clear_gateways() { arp_gateway_count = 0; }

void arp_clear_cache() {
    std::memset(arp_cache, 0, sizeof arp_cache);
    arp_next_victim = 0;
    arp_resolving = nullptr;
}
