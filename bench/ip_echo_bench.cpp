// ICMP echo round trips per second through the sim link: an echo request
// frame from the wire into a receive slot, the stack poll with IP input and
// ICMP, and the reply handed back to the sim wire. The anchor is the link
// layer alone carrying the same frame (into a slot, chosen and freed), so
// the ratio is what IP and ICMP add on top of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/link.h"
#include "net/poll.h"
#include "net/wire.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/nic/sim.h"

namespace {

constexpr uint32_t station_ip = 0x0A000002;
constexpr uint32_t peer_ip = 0x0A000001;

bool start_station() {
    pc::machine_options options;
    options.net.net = "sim";
    pc::reset_machine(options);
    if (pkt_init() != 0) return false;
    pkt_free(nullptr);
    cfg_my_ip = station_ip;
    cfg_netmask = 0xFFFFFF00;
    pc::enable();
    return true;
}

// An Ethernet frame holding an echo request with `data` bytes.
std::vector<uint8_t> echo_request(int data) {
    std::vector<uint8_t> f(size_t(14 + 20 + 8 + data));
    std::memcpy(&f[0], pkt_my_hw, 6);
    const uint8_t peer_hw[6] = {0x02, 0, 0, 0, 0, 1};
    std::memcpy(&f[6], peer_hw, 6);
    wire_put16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    wire_put16(ip + 2, uint16_t(20 + 8 + data));
    ip[8] = 64;
    ip[9] = 1;
    wire_put32(ip + 12, peer_ip);
    wire_put32(ip + 16, station_ip);
    host_put16(ip + 10, uint16_t(~inet_checksum(ip, 20)));
    uint8_t* icmp = ip + 20;
    icmp[0] = 8;
    for (int i = 0; i < data; ++i) icmp[8 + i] = uint8_t(i);
    host_put16(icmp + 2, uint16_t(~inet_checksum(icmp, uint16_t(8 + data))));
    return f;
}

void anchor_link_only(benchmark::State& state) {
    if (!start_station()) return state.SkipWithError("pkt_init failed");
    const auto frame = echo_request(int(state.range(0)));
    for (auto _ : state) {
        pc::nic_sim_inject(frame.data(), int(frame.size()));
        pc::enable();
        uint16_t type;
        while (uint8_t* packet = pkt_received(&type)) pkt_free(packet);
    }
    pc::reset_machine();
}
BENCHMARK(anchor_link_only)->Arg(56)->Arg(1400);

void echo_round_trip(benchmark::State& state) {
    if (!start_station()) return state.SkipWithError("pkt_init failed");
    const auto frame = echo_request(int(state.range(0)));
    uint64_t replies = 0;
    pc::nic_sim_on_send([&replies](const pc::frame_bytes&) { ++replies; });
    for (auto _ : state) {
        pc::nic_sim_inject(frame.data(), int(frame.size()));
        pc::enable();  // the interrupt point where the card delivers it
        stack_poll(nullptr);
        pc::nic_sim_take_sent();
    }
    if (replies != uint64_t(state.iterations())) state.SkipWithError("requests went unanswered");
    state.SetItemsProcessed(int64_t(state.iterations()));
    pc::nic_sim_on_send(nullptr);
    pc::reset_machine();
}
BENCHMARK(echo_round_trip)->Arg(56)->Arg(1400);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"56", "1400"}) {
        const double ns = reporter.ns_per_iteration[std::string("echo_round_trip/") + size];
        const double ratio = reporter.ratio(std::string("echo_round_trip/") + size, std::string("anchor_link_only/") + size);
        if (ns > 0)
            std::printf("%s-byte echoes: %.0f round trips/s, %.2f times the link layer alone\n", size, 1e9 / ns, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
