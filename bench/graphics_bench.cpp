// The graphics library's fills and lines against the anchor: memset of a
// screen-sized buffer, measured in the same run. Prints the ratios, and how
// much a window showing the drawing as it goes slows the lines down.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "pc/graphics/graphics.h"
#include "pc/machine.h"

namespace {

constexpr int width = 640, height = 480;

enum class display { headless, window };

// A machine on the real clock, as the programs run, so that a window gets
// its frames while the drawing goes on. Without a display the window is
// SDL's offscreen one, which does the same work unseen.
bool start_graphics(display shown) {
    setenv("PC_DISPLAY", shown == display::window ? "window" : "headless", 1);
    if (shown == display::window && getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    pc::machine_options options;
    options.virtual_clock = false;
    pc::reset_machine(options);
    int16_t driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
    return pc::graphresult() == pc::grOk;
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
    if (!start_graphics(display::headless)) return state.SkipWithError("initgraph failed");
    int colour = 0;
    for (auto _ : state) {
        pc::setfillstyle(pc::SOLID_FILL, ++colour & 15);
        pc::bar(0, 0, width - 1, height - 1);
    }
    pc::closegraph();
}
BENCHMARK(full_screen_bar);

void random_lines(benchmark::State& state, display shown) {
    if (!start_graphics(shown)) return state.SkipWithError("initgraph failed");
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

void random_lines_10000(benchmark::State& state) { random_lines(state, display::headless); }
BENCHMARK(random_lines_10000)->Unit(benchmark::kMillisecond);

void random_lines_10000_in_window(benchmark::State& state) { random_lines(state, display::window); }
BENCHMARK(random_lines_10000_in_window)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter(ratio_reporter::measure::processor_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"full_screen_bar", "random_lines_10000"})
        if (double r = reporter.ratio(name, "memset_framebuffer"); r > 0)
            std::printf("%-28s %10.2f x memset of the framebuffer\n", name, r);
    if (double r = reporter.ratio("random_lines_10000_in_window", "random_lines_10000"); r > 0)
        std::printf("%-28s %10.2f x the same lines headless\n", "random_lines_10000_in_window", r);
    benchmark::Shutdown();
    return 0;
}
