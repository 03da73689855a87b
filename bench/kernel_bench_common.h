#pragma once
// What the kernel's benchmarks share: a fresh kernel on a fresh machine,
// message round trips, and the printing of ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "pc/cpu.h"
#include "pc/machine.h"

// Yield and sleep as the fullest build spells them.
#define BENCH_YIELD() xrt_yield(__FILE__, __LINE__)
#define BENCH_SLEEP(ms) xrt_sleep((ms), __FILE__, __LINE__)

// A started kernel on the real clock; `idle` chooses halting or spinning.
inline void fresh_kernel(pc::idle_mode idle) {
    kernel::testing::reset();
    pc::machine_options options;
    options.virtual_clock = false;
    options.idle = idle;
    pc::reset_machine(options);
    kernel::testing::reset();
    rt_init(100);
}

// Answers each message to the main thread with its data plus one, until a
// negative value ends it.
inline void message_echo(uintptr_t) {
    int16_t value;
    uint32_t data;
    for (;;) {
        kreadmessage(&value, &data);
        if (value < 0) return;
        ksendmessage(kmainthread, value, data + 1);
    }
}

// The benchmark's iterations, each a message round trip (ksendmessage /
// kreadmessage each way) with a message_echo thread started on the kernel,
// which is ended afterwards.
inline void message_round_trips(benchmark::State& state) {
    thread_x* partner = rt_newthread(message_echo, 0, 1024, 64, "echo");
    int16_t value;
    uint32_t data = 0;
    for (auto _ : state) {
        ksendmessage(partner, 1, data);
        kreadmessage(&value, &data);
    }
    ksendmessage(partner, -1, 0);
    BENCH_YIELD();
    benchmark::DoNotOptimize(data);
}

// The arguments with the runs these benchmarks make by default put in
// front (an argument given later overrides them): nine repetitions of each
// benchmark, interleaved at random with the others' so that the machine's
// other load falls on the measured code and its anchor alike, and only
// their aggregates reported; the ratios are of the medians.
inline std::vector<char*> with_repeated_runs(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> all{argv[0], repetitions, interleaving, aggregates};
    all.insert(all.end(), argv + 1, argv + argc);
    all.push_back(nullptr);
    return all;
}

// Prints "what: ratio (target: ...)" when both figures exist.
inline void print_ratio(const char* what, double numerator, double denominator, const char* target) {
    if (numerator > 0 && denominator > 0)
        std::printf("%s: %.3f (target: %s)\n", what, numerator / denominator, target);
    else
        std::printf("%s: not measured\n", what);
}
