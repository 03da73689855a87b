// The cost of an interrupt point with nothing pending, against an empty
// out-of-line function call measured in the same run. The machine runs on
// the real clock with the timer ticking but its line masked, so the slow
// path's looks at the host clock are part of the figure.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

__attribute__((noinline)) void empty_call() { asm volatile(""); }

void anchor_empty_call(benchmark::State& state) {
    for (auto _ : state)
        empty_call();
}
BENCHMARK(anchor_empty_call);

void interrupt_point_nothing_pending(benchmark::State& state) {
    pc::machine_options options;
    options.virtual_clock = false;
    pc::reset_machine(options);
    pc::outportb(pc::pic_master_mask, 0xFF);
    for (auto _ : state) {
        pc::interrupt_point();
        asm volatile("" ::: "memory");  // as between two real calls: the flags are reloaded
    }
}
BENCHMARK(interrupt_point_nothing_pending);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ratio = reporter.ratio("interrupt_point_nothing_pending", "anchor_empty_call");
    if (ratio > 0)
        std::printf("interrupt point / empty call: %.2f (target: at most 3)\n", ratio);
    benchmark::Shutdown();
    return 0;
}
