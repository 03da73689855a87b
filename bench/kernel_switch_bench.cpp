// A thread switch through xrt_yield, against a raw context switch of
// Boost.Context's jump_fcontext and against swapcontext, in the same run.
// Each figure is the time of one switch. The kernel runs with halting off:
// two threads that only yield have nothing to do, and the idle rule would
// otherwise halt between their rounds.
//
// Two forms of the kernel's figure. In the first both threads run the same
// loop, so each switch returns to the place the other thread yielded from,
// as the anchors' two sides each switch from one place. In the second the
// threads yield from different functions: the return out of xrt_yield then
// goes elsewhere than the processor's return predictor expects, once per
// switch, which is what a switch between unlike threads costs.
#include <ucontext.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdint>
#include <vector>

#include "bench/kernel_bench_common.h"

namespace {

namespace ctx = boost::context::detail;

volatile bool stop_partner = false;

// Counts a switch as a per-switch rate over `switches`.
void count_switches(benchmark::State& state, double switches) {
    state.SetItemsProcessed(int64_t(switches));
    state.counters["ns_per_switch"] =
        benchmark::Counter(switches, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Yields `times` times, or until told to stop when `times` is negative.
__attribute__((noinline)) void yield_loop(int64_t times) {
    for (int64_t i = 0; times < 0 ? !stop_partner : i < times; ++i) BENCH_YIELD();
}

void same_loop_partner(uintptr_t) { yield_loop(-1); }

void xrt_yield_switch(benchmark::State& state) {
    fresh_kernel(pc::idle_mode::spin);
    stop_partner = false;
    rt_newthread(same_loop_partner, 0, 1024, 64, "partner");
    // Batches of yields from the partner's own loop; two switches each.
    constexpr int64_t batch = 1000;
    for (auto _ : state) yield_loop(batch);
    stop_partner = true;
    BENCH_YIELD();
    count_switches(state, double(state.iterations()) * batch * 2);
    state.SetLabel("per batch of 1000 round trips");
}
BENCHMARK(xrt_yield_switch);

void other_loop_partner(uintptr_t) {
    while (!stop_partner) BENCH_YIELD();
}

void xrt_yield_switch_unlike_threads(benchmark::State& state) {
    fresh_kernel(pc::idle_mode::spin);
    stop_partner = false;
    rt_newthread(other_loop_partner, 0, 1024, 64, "partner");
    for (auto _ : state) BENCH_YIELD();  // two switches: to the partner and back
    stop_partner = true;
    BENCH_YIELD();
    count_switches(state, double(state.iterations()) * 2);
}
BENCHMARK(xrt_yield_switch_unlike_threads);

// jump_fcontext: the partner jumps straight back each time.
void fcontext_partner(ctx::transfer_t from) {
    for (;;) from = ctx::jump_fcontext(from.fctx, nullptr);
}

void jump_fcontext_switch(benchmark::State& state) {
    std::vector<char> stack(256 * 1024);
    ctx::fcontext_t partner = ctx::make_fcontext(stack.data() + stack.size(), stack.size(), fcontext_partner);
    for (auto _ : state) partner = ctx::jump_fcontext(partner, nullptr).fctx;
    count_switches(state, double(state.iterations()) * 2);
}
BENCHMARK(jump_fcontext_switch);

ucontext_t main_context, partner_context;

void swapcontext_partner() {
    for (;;) swapcontext(&partner_context, &main_context);
}

void swapcontext_switch(benchmark::State& state) {
    std::vector<char> stack(256 * 1024);
    getcontext(&partner_context);
    partner_context.uc_stack.ss_sp = stack.data();
    partner_context.uc_stack.ss_size = stack.size();
    partner_context.uc_link = nullptr;
    makecontext(&partner_context, swapcontext_partner, 0);
    for (auto _ : state) swapcontext(&main_context, &partner_context);
    count_switches(state, double(state.iterations()) * 2);
}
BENCHMARK(swapcontext_switch);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments = with_repeated_runs(argc, argv);
    int count = int(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* per_switch = "ns_per_switch";
    const double kernel = reporter.counter_of("xrt_yield_switch", per_switch);
    const double unlike = reporter.counter_of("xrt_yield_switch_unlike_threads", per_switch);
    const double fcontext = reporter.counter_of("jump_fcontext_switch", per_switch);
    const double swap = reporter.counter_of("swapcontext_switch", per_switch);
    print_ratio("xrt_yield switch / jump_fcontext switch", kernel, fcontext, "at most 1.2");
    print_ratio("xrt_yield switch / swapcontext switch", kernel, swap, "below 1");
    print_ratio("xrt_yield switch between unlike threads / jump_fcontext switch", unlike, fcontext,
                "for information");
    benchmark::Shutdown();
    return 0;
}
