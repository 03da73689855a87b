#pragma once
// What the kernel's benchmarks share: a fresh kernel on a fresh machine, and
// the printing of ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>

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

// Prints "what: ratio (target: ...)" when both figures exist.
inline void print_ratio(const char* what, double numerator, double denominator, const char* target) {
    if (numerator > 0 && denominator > 0)
        std::printf("%s: %.3f (target: %s)\n", what, numerator / denominator, target);
    else
        std::printf("%s: not measured\n", what);
}
