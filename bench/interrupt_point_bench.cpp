// The cost of an interrupt point with nothing pending, against an empty
// out-of-line function call measured in the same run. The machine runs on
// the real clock with the timer ticking but its line masked, so the slow
// path's looks at the host clock are part of the figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

// Keeps each benchmark's time per iteration to print the ratio at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_iteration;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                ns_per_iteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double anchor = reporter.ns_per_iteration["anchor_empty_call"];
    const double point = reporter.ns_per_iteration["interrupt_point_nothing_pending"];
    if (anchor > 0 && point > 0)
        std::printf("interrupt point / empty call: %.2f (target: at most 3)\n", point / anchor);
    benchmark::Shutdown();
    return 0;
}
