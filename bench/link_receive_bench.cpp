// The link layer's receive path in frames per second: a frame from the sim
// wire into the card, the card's interrupt with the driver's two upcalls
// into a free receive slot, the stack's slot choice and the free. The anchor
// is a plain memcpy of the same frames, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "net/link.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/nic/sim.h"

namespace {

// Frames handled per iteration: a burst that fits the smallest pool.
constexpr int burst = 8;
static_assert(burst <= pkt_slots);

std::vector<pc::frame_bytes> make_frames(int length) {
    std::vector<pc::frame_bytes> frames;
    for (int i = 0; i < burst; ++i) {
        pc::frame_bytes frame(static_cast<size_t>(length), static_cast<uint8_t>(i));
        const uint8_t station[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
        std::memcpy(frame.data(), station, 6);
        frame[12] = 0x08;
        frame[13] = 0x00;
        frame[14 + 6] = frame[14 + 7] = 0;  // not a fragment
        frame[14 + 4] = uint8_t(i);         // identification: the sort key
        frames.push_back(frame);
    }
    return frames;
}

void anchor_memcpy(benchmark::State& state) {
    const auto frames = make_frames(int(state.range(0)));
    static uint8_t slot[pkt_frame_size];
    for (auto _ : state) {
        for (const auto& frame : frames) {
            std::memcpy(slot, frame.data(), frame.size());
            benchmark::DoNotOptimize(slot);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(anchor_memcpy)->Arg(64)->Arg(1514);

void receive_path(benchmark::State& state) {
    pc::machine_options options;
    options.net.net = "sim";
    pc::reset_machine(options);
    if (pkt_init() != 0) {
        state.SkipWithError("pkt_init failed");
        return;
    }
    pkt_free(nullptr);
    const auto frames = make_frames(int(state.range(0)));
    uint64_t received = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) pc::nic_sim_inject(frame.data(), int(frame.size()));
        pc::enable();  // the interrupt point where the card delivers the burst
        uint16_t type;
        while (uint8_t* packet = pkt_received(&type)) {
            benchmark::DoNotOptimize(packet);
            pkt_free(packet);
            ++received;
        }
    }
    if (received != uint64_t(state.iterations()) * burst) state.SkipWithError("frames were lost");
    state.SetItemsProcessed(state.iterations() * burst);
    pc::reset_machine();
}
BENCHMARK(receive_path)->Arg(64)->Arg(1514);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"64", "1514"}) {
        const double anchor = reporter.ns_per_iteration[std::string("anchor_memcpy/") + size];
        const double path = reporter.ns_per_iteration[std::string("receive_path/") + size];
        if (anchor > 0 && path > 0)
            std::printf("%s-byte frames: receive path %.2f Mframes/s, memcpy %.2f Mframes/s, ratio %.1f\n", size,
                        burst / path * 1e3, burst / anchor * 1e3, path / anchor);
    }
    benchmark::Shutdown();
    return 0;
}
