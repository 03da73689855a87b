// The graphics library's fills and lines against the anchor: memset of a
// screen-sized buffer, measured in the same run. Prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pc/graphics.h"
#include "pc/machine.h"

namespace {

constexpr int width = 640, height = 480;

void start_graphics() {
    setenv("PC_DISPLAY", "headless", 1);
    pc::reset_machine();
    int16_t driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
}

void memset_framebuffer(benchmark::State& state) {
    std::vector<uint8_t> screen(size_t(width) * height);
    uint8_t colour = 0;
    for (auto _ : state) {
        std::memset(screen.data(), ++colour & 15, screen.size());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(memset_framebuffer);

void full_screen_bar(benchmark::State& state) {
    start_graphics();
    int colour = 0;
    for (auto _ : state) {
        pc::setfillstyle(pc::SOLID_FILL, ++colour & 15);
        pc::bar(0, 0, width - 1, height - 1);
    }
    pc::closegraph();
}
BENCHMARK(full_screen_bar);

void random_lines_10000(benchmark::State& state) {
    start_graphics();
    std::mt19937 generator(1958);
    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1);
    std::vector<int> ends;
    for (int i = 0; i < 10000; ++i) ends.insert(ends.end(), {x(generator), y(generator), x(generator), y(generator)});
    for (auto _ : state) {
        for (size_t i = 0; i < ends.size(); i += 4) {
            pc::setcolor(int(i) & 15);
            pc::line(ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
        }
    }
    pc::closegraph();
}
BENCHMARK(random_lines_10000)->Unit(benchmark::kMillisecond);

// Keeps every run's processor time per iteration so the ratios can be
// printed after; processor time, because the machine is shared and wall
// time measures the neighbours too.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime() /
                                                benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto anchor = reporter.seconds.find("memset_framebuffer");
    if (anchor == reporter.seconds.end()) return 0;
    for (const char* name : {"full_screen_bar", "random_lines_10000"}) {
        auto found = reporter.seconds.find(name);
        if (found != reporter.seconds.end())
            std::printf("%-20s %10.2f x memset of the framebuffer\n", name, found->second / anchor->second);
    }
    benchmark::Shutdown();
    return 0;
}
