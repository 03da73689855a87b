// A message round trip between two threads (ksendmessage / kreadmessage
// each way) and a critical-section hand-over between two threads, against
// a pair of xrt_yield switches measured in the same run, in processor time
// (the least a round trip or a hand-over must cost). Halting stays on:
// messages and hand-overs are activity, so the CPU never halts here.
#include <cstdint>

#include "bench/kernel_bench_common.h"

namespace {

volatile bool stop_partner = false;

void yield_partner(uintptr_t) {
    while (!stop_partner) BENCH_YIELD();
}

void yield_pair(benchmark::State& state) {
    fresh_kernel(pc::idle_mode::spin);
    stop_partner = false;
    rt_newthread(yield_partner, 0, 1024, 64, "partner");
    for (auto _ : state) BENCH_YIELD();  // to the partner and back
    stop_partner = true;
    BENCH_YIELD();
}
BENCHMARK(yield_pair);

void message_round_trip(benchmark::State& state) {
    fresh_kernel(pc::idle_mode::halt);
    message_round_trips(state);
}
BENCHMARK(message_round_trip);

crit_x* section = nullptr;

// Takes the section, gives up the processor while holding it, and leaves:
// the other thread then waits on entry and is handed the section.
void contend(uintptr_t) {
    while (!stop_partner) {
        cs_enter(section);
        BENCH_YIELD();
        cs_exit(section);
    }
}

void section_hand_over(benchmark::State& state) {
    fresh_kernel(pc::idle_mode::halt);
    section = cs_alloc();
    stop_partner = false;
    rt_newthread(contend, 0, 1024, 64, "contender");
    for (auto _ : state) {  // two hand-overs: to the contender and back
        cs_enter(section);
        BENCH_YIELD();
        cs_exit(section);
    }
    stop_partner = true;
    while (knumthreads() > 1) BENCH_YIELD();
    state.counters["ns_per_hand_over"] = benchmark::Counter(double(state.iterations()) * 2,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(section_hand_over);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments = with_repeated_runs(argc, argv);
    int count = int(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    ratio_reporter reporter(ratio_reporter::measure::processor_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pair = reporter.time_of("yield_pair");
    print_ratio("message round trip / two xrt_yield switches", reporter.time_of("message_round_trip"), pair,
                "at most 3");
    print_ratio("hand-over there and back / two xrt_yield switches", reporter.time_of("section_hand_over"), pair,
                "as low as may be");
    benchmark::Shutdown();
    return 0;
}
