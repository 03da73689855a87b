// The graphics library's fills and lines against anchors measured in the
// same run, each compared per pixel drawn: the full-screen bar against
// memset of a screen-sized buffer (one byte a pixel), and 10,000 random
// lines against the same lines drawn by a plain Bresenham loop into such a
// buffer (the least a line drawer must do for each pixel). Prints the
// figures per pixel, their ratios, and how much a window showing the
// drawing as it goes slows the lines down.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

constexpr int line_count = 10000;

// The random lines' end points, the same in every benchmark and run.
const std::vector<int>& line_ends() {
    static const std::vector<int> ends = [] {
        std::mt19937 generator(1958);
        std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1);
        std::vector<int> e;
        for (int i = 0; i < line_count; ++i) e.insert(e.end(), {x(generator), y(generator), x(generator), y(generator)});
        return e;
    }();
    return ends;
}

// Pixels a line covers: one for each step along its longer axis, ends
// included.
double pixels_of_the_lines() {
    const std::vector<int>& ends = line_ends();
    double pixels = 0;
    for (size_t i = 0; i < ends.size(); i += 4)
        pixels += std::max(std::abs(ends[i + 2] - ends[i]), std::abs(ends[i + 3] - ends[i + 1])) + 1;
    return pixels;
}

// The anchor for lines: Bresenham's algorithm writing one byte a pixel.
void plain_line(uint8_t* screen, int x0, int y0, int x1, int y1, uint8_t colour) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        screen[size_t(y0) * width + size_t(x0)] = colour;
        if (x0 == x1 && y0 == y1) return;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void plain_lines_10000(benchmark::State& state) {
    std::vector<uint8_t> screen(size_t(width) * height);
    const std::vector<int>& ends = line_ends();
    for (auto _ : state) {
        for (size_t i = 0; i < ends.size(); i += 4)
            plain_line(screen.data(), ends[i], ends[i + 1], ends[i + 2], ends[i + 3], uint8_t(i & 15));
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(plain_lines_10000)->Unit(benchmark::kMillisecond);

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
    const std::vector<int>& ends = line_ends();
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
    const double screen_pixels = double(width) * height, line_pixels = pixels_of_the_lines();
    const double memset_ns = reporter.time_of("memset_framebuffer") / screen_pixels;
    const double bar_ns = reporter.time_of("full_screen_bar") / screen_pixels;
    const double plain_ns = reporter.time_of("plain_lines_10000") / line_pixels;
    const double lines_ns = reporter.time_of("random_lines_10000") / line_pixels;
    if (memset_ns > 0 && bar_ns > 0)
        std::printf("full_screen_bar: %.4f ns a pixel, %.2f x memset's %.4f ns a pixel\n", bar_ns, bar_ns / memset_ns,
                    memset_ns);
    if (plain_ns > 0 && lines_ns > 0)
        std::printf("random_lines_10000 (%.0f pixels): %.3f ns a pixel, %.2f x a plain Bresenham loop's %.3f ns a pixel\n",
                    line_pixels, lines_ns, lines_ns / plain_ns, plain_ns);
    if (double r = reporter.ratio("random_lines_10000_in_window", "random_lines_10000"); r > 0)
        std::printf("%-28s %10.2f x the same lines headless\n", "random_lines_10000_in_window", r);
    benchmark::Shutdown();
    return 0;
}
