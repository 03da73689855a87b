#include "fuzz/harness/station.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "fuzz/harness/packets.h"
#include "fuzz/harness/reply_check.h"
#include "net/arp.h"
#include "net/config_vars.h"
#include "net/dhcp/dhcp.h"
#include "net/dns/dns.h"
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
#include "pc/bios/bios.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/nic/nic.h"
#include "pc/nic/sim.h"

namespace fuzz {

namespace {

// Stack time starts at a fixed count, as in the unit tests.
constexpr uint32_t start_ticks = 1000;
constexpr uint32_t ticks_per_day = 0x1800B0;

std::deque<bytes> answers;
uint64_t injected = 0;         // frames put on the wire so far
bool pending_arrivals = false;  // the last poll ended with frames still arriving

station_peer peer = nullptr;

// Every frame the station sends is checked as it goes out, against the
// station's state at that moment, and may be answered.
void on_send(const pc::frame_bytes& sent) {
    check_sent_frame(sent.data(), int(sent.size()));
    if (peer) peer(sent);
    if (answers.empty()) return;
    const bytes frame = std::move(answers.front());
    answers.pop_front();
    station_inject(frame.data(), int(frame.size()));
}

void know_peer() {
    arp_entry* e = arp_lookup(peer_ip, 1);
    e->ip = peer_ip;
    std::memcpy(e->hw, peer_hw, 6);
    e->valid = 1;
    e->expiry = deadline_after_seconds(300);
}

}  // namespace

void finding(const char* what, const uint8_t* data, int length) {
    std::fprintf(stderr, "\nFUZZ FINDING: %s\n", what);
    for (int i = 0; i < length; ++i) std::fprintf(stderr, "%02x%s", data[i], i % 16 == 15 ? "\n" : " ");
    std::fprintf(stderr, "\n");
    std::abort();
}

void station_start(const station_setup& setup) {
    pc::reset_machine();
    pc::nic_options options;
    options.net = "sim";
    pc::nic_start(options);
    answers.clear();
    peer = nullptr;
    pending_arrivals = false;
    pc::nic_sim_on_send(on_send);
    if (setup.slip) pc::nic_sim_set_class(pc::pkt_class_slip);
    if (pkt_init() != 0) finding("the packet driver did not open");
    pkt_free(nullptr);
    pc::bios_set_tick_count(start_ticks);
    tick_day_offset = 0;
    tick_last_high = 0;
    cfg_reset_defaults();
    cfg_my_ip = setup.configured ? station_ip : 0;
    cfg_netmask = station_netmask;
    cfg_multihomes = setup.multihomes;
    cfg_mss = setup.mss;
    dhcp_reset();
    dns_cache_clear();
    net_clear_tables();
    tcp_tick_deadline = 0;
    tcp_reset_deadline = 0;
    tcp_port_counter = 1024;
    net_default_yield = nullptr;
    if (setup.gateway) arp_add_gateway(nullptr, station_gateway);
    net_debug = setup.debug ? 1 : 0;
    pc::enable();
    know_peer();
}

void station_stop() {
    pc::nic_stop();
    udp_list = nullptr;
    tcp_list = nullptr;
}

void station_inject(const uint8_t* frame, int length) {
    ++injected;
    pc::nic_sim_inject(frame, length);
    pc::enable();
}

void station_inject_ip(const uint8_t* datagram, int length, bool link_broadcast) {
    if (pkt_class == pc::pkt_class_slip) {
        station_inject(datagram, length);
        return;
    }
    const bytes frame = ethernet_frame(bytes(datagram, datagram + length), link_broadcast);
    station_inject(frame.data(), int(frame.size()));
}

void station_set_peer(station_peer function) { peer = function; }

void station_queue_answer(const uint8_t* frame, int length) { answers.emplace_back(frame, frame + length); }

void station_poll() {
    // An answer to what the station sent during the poll arrives after its
    // receive loop; the poll is repeated until none came. Queued answers run
    // out; a peer could answer for ever, hence the bound.
    constexpr int most_rounds = 64;
    uint64_t before;
    int rounds = 0;
    do {
        before = injected;
        pc::enable();
        stack_poll(nullptr);
    } while (injected != before && ++rounds < most_rounds);
    pending_arrivals = injected != before;
}

void station_advance(uint16_t ticks) {
    // As the BIOS timer would: the count wraps at midnight and flags it.
    uint32_t count = pc::bios_get_tick_count() + ticks;
    if (count >= ticks_per_day) {
        count -= ticks_per_day;
        pc::bios_set_midnight_flag(1);
    }
    pc::bios_set_tick_count(count);
}

std::vector<bytes> station_take_sent() {
    std::vector<bytes> sent = pc::nic_sim_take_sent();
    // FUZZ_TRACE=1 shows what the station sent while an input replays.
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace)
        for (const bytes& frame : sent) {
            std::fprintf(stderr, "sent %zu:", frame.size());
            for (uint8_t b : frame) std::fprintf(stderr, " %02x", b);
            std::fprintf(stderr, "\n");
        }
    return sent;
}

void station_check_pool() {
    int held = 0;
    for (int i = 0; i < pkt_slots; ++i) {
        const uint8_t status = pkt_rx_pool[i * pkt_slot_stride];
        if (status == pkt_slot_full && !pending_arrivals) finding("a receive slot is still full after the poll");
        if (status == pkt_slot_held) ++held;
    }
    int busy = 0;
    for (const auto& e : ip_frag_slots) busy += e.busy;
    if (busy != ip_frag_count) finding("ip_frag_count differs from the busy reassembly entries");
    if (held != busy) finding("held receive slots differ from the datagrams in reassembly");
}

}  // namespace fuzz
