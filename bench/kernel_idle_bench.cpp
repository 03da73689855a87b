// The idle state. A program whose threads only sleep or poll (one
// xrt_sleep(0) loop, four xrt_sleep(250) loops, the main thread one of them)
// runs for 10 seconds of real time with halting on and with it off
// (PC_IDLE=spin); the figure is the share of one core the process used
// (its CPU time over the real time). A message ping-pong then runs with
// halting on and off: halting must cost it nothing.
#include <cstdint>
#include <ctime>

#include "bench/kernel_bench_common.h"
#include "pc/clock.h"

namespace {

constexpr uint64_t idle_run_ns = 10ull * 1000 * 1000 * 1000;

void poll_forever(uintptr_t) {
    for (;;) BENCH_SLEEP(0);
}

void sleep_forever(uintptr_t) {
    for (;;) BENCH_SLEEP(250);
}

void idle_program(benchmark::State& state, pc::idle_mode idle) {
    for (auto _ : state) {
        fresh_kernel(idle);
        rt_newthread(poll_forever, 0, 1024, 64, "poller");
        for (int i = 0; i < 3; ++i) rt_newthread(sleep_forever, 0, 1024, 64, "sleeper");
        const uint64_t start = pc::host_monotonic_ns();
        const std::clock_t cpu_start = std::clock();
        while (pc::host_monotonic_ns() - start < idle_run_ns) BENCH_SLEEP(250);
        const double cpu_s = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        const double real_s = double(pc::host_monotonic_ns() - start) / 1e9;
        state.SetIterationTime(real_s);
        state.counters["core_percent"] = 100.0 * cpu_s / real_s;
        state.counters["ticks"] = double(kupticks);
    }
}
BENCHMARK_CAPTURE(idle_program, halt, pc::idle_mode::halt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle_program, spin, pc::idle_mode::spin)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void ping_pong(benchmark::State& state, pc::idle_mode idle) {
    fresh_kernel(idle);
    message_round_trips(state);
}
BENCHMARK_CAPTURE(ping_pong, halt, pc::idle_mode::halt)->MinTime(1.0);
BENCHMARK_CAPTURE(ping_pong, spin, pc::idle_mode::spin)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double halting = reporter.counter_of("idle_program/halt", "core_percent");
    const double spinning = reporter.counter_of("idle_program/spin", "core_percent");
    std::printf("idle program, share of one core: halting %.3f %%, spinning %.1f %% (target: halting below 2 %%)\n",
                halting, spinning);
    print_ratio("idle program CPU, halting / spinning", halting, spinning, "as low as may be");
    print_ratio("ping-pong round trip, halting / spinning", reporter.time_of("ping_pong/halt"),
                reporter.time_of("ping_pong/spin"), "between 0.95 and 1.05");
    benchmark::Shutdown();
    return 0;
}
