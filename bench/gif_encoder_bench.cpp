// The graph's GIF encoder against giflib's EGifPutLine encoding the same
// pixels in the same run: the 200 x 49 traffic graph, and random canvases
// of the largest size (65535 pixels) in 8 and 256 colours. Prints, per
// image, our time and encoded size over giflib's. Goals: time within 2x,
// size within 1.05x.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "kernel/rtos.h"
#include "pc/machine.h"
#include "terminal/cordwell.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif.h"
#include "terminal/graph/graph.h"
#include "terminal/graph/tests/giflib_decode.h"

namespace {

using bytes = std::vector<uint8_t>;

// One image to encode: the canvas, its colour table and the rows as an
// image shows them (top first), which is what giflib is handed.
struct subject {
    std::string name;
    // Not freed with the subject, so moving one into the list just hands the pointer on.
    canvas* c = nullptr;
    int16_t colours = 0;
    int16_t image_height = 0;  // the graph leaves out canvas row 0
    bytes table;               // 3 bytes per colour
    std::vector<bytes> rows;
};

// The benchmarks reach the images by index in this list, so it has to be filled before they run
// and left alone afterwards.
std::vector<subject>& subjects() {
    static std::vector<subject> all;
    return all;
}

// Canvas rows count upwards from the bottom, so image row r is canvas row cv_height - 1 - r. With
// 257 rows, r = 0 reads row 256 and r = 256 reads row 0; the graph, one row shorter, stops at row
// 1.
void take_rows(subject& s) {
    for (int r = 0; r < s.image_height; ++r) {
        bytes row;
        for (int16_t x = 0; x < s.c->cv_width; ++x)
            row.push_back(uint8_t(canvas_get(s.c, x, int16_t(s.c->cv_height - 1 - r))));
        s.rows.push_back(std::move(row));
    }
}

void make_subjects() {
    pc::reset_machine();
    rt_init(100);
    cs_new(&stats_lock);
    // A fixed spread of samples from 0 to 3000, the same in each run: i = 1 gives 1917, i = 2
    // gives 833.
    for (int i = 0; i < 19; ++i) traffic_history[i] = int16_t((i * 7919) % 3001);
    byte_count = 1500;

    subject graph{"graph", canvas_new(graph_width, graph_height), 8, graph_height - 1, {}, {}};
    draw_traffic_graph(graph.c);
    // Bits 0, 1 and 2 of the index switch red, green and blue on, so colour 5 is red with blue.
    for (int i = 0; i < 8; ++i) graph.table.insert(graph.table.end(), {uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0)});
    take_rows(graph);
    subjects().push_back(std::move(graph));

    // The fixed seed makes the pixels the same in each run, so encoded sizes can be compared
    // between runs. Both canvases draw on the one generator.
    std::mt19937 random(17);
    for (int16_t colours : {int16_t(8), int16_t(256)}) {
        // 255 x 257 is exactly 65535 pixels.
        subject s{"random" + std::to_string(colours), canvas_new(255, 257), colours, 257, {}, {}};
        for (int16_t y = 0; y < 257; ++y)
            for (int16_t x = 0; x < 255; ++x) canvas_plot(s.c, x, y, uint8_t(random() % uint32_t(colours)));
        for (int i = 0; i < colours; ++i) s.table.insert(s.table.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 37)});
        take_rows(s);
        subjects().push_back(std::move(s));
    }
}

// Both encoders write through this, so they pay the same for output. Returning the full length
// reports success; giflib takes any other count as a failed write.
int to_memory(void* sink, const uint8_t* data, int length) {
    static_cast<bytes*>(sink)->insert(static_cast<bytes*>(sink)->end(), data, data + length);
    return length;
}

bytes encode_ours(const subject& s) {
    bytes out;
    // Keeps the early regrowth of the vector out of the timing, equally for both encoders; a
    // longer stream still grows it.
    out.reserve(80000);
    if (s.image_height != s.c->cv_height) {
        canvas_write_gif(to_memory, &out, s.c);  // the graph, as send_graph sends it
        return out;
    }
    // No handle passes between these calls, so the encoder holds the state itself: one image at a
    // time, from gif_begin_to to gif_end.
    gif_begin_to(to_memory, &out, s.c->cv_width, s.image_height, s.colours, 8);
    for (int16_t i = 0; i < s.colours; ++i) gif_set_color(i, s.table[3 * i], s.table[3 * i + 1], s.table[3 * i + 2]);
    gif_image(s.c, 0, 0, -1, -1, canvas_get);
    gif_end();
    return out;
}

int giflib_to_memory(GifFileType* file, const GifByteType* data, int length) {
    return to_memory(file->UserData, data, length);
}

bytes encode_giflib(const subject& s) {
    bytes out;
    out.reserve(80000);
    int error = 0;
    GifFileType* file = EGifOpen(&out, giflib_to_memory, &error);
    EGifSetGifVersion(file, false);
    ColorMapObject* map = GifMakeMapObject(s.colours, nullptr);
    // giflib's colour entries are three bytes, red, green and blue, so the table copies straight
    // in: 768 bytes for 256 colours.
    std::memcpy(map->Colors, s.table.data(), s.table.size());
    EGifPutScreenDesc(file, s.c->cv_width, s.image_height, s.colours == 8 ? 1 : 8, 0, map);
    EGifPutImageDesc(file, 0, 0, s.c->cv_width, s.image_height, false, nullptr);
    // EGifPutLine masks pixels to the colour depth in place, so the rows, which are used again,
    // must hold only indices below the colour count.
    for (const bytes& row : s.rows) EGifPutLine(file, const_cast<GifPixelType*>(row.data()), int(row.size()));
    // Closing writes the end of the stream, so out is complete only after this.
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    return out;
}

// Whether giflib decodes a stream to exactly the subject's rows.
bool decodes_to(const bytes& stream, const subject& s) {
    const graph_test::giflib_image image = graph_test::giflib_decode(stream);
    bytes expected;
    for (const bytes& row : s.rows) expected.insert(expected.end(), row.begin(), row.end());
    return image.error.empty() && image.pixels == expected;
}

void encode(benchmark::State& state, bool ours) {
    const subject& s = subjects()[size_t(state.range(0))];
    // Encoded once outside the timing, to check the pixels and to take the size that main
    // compares.
    const bytes first = ours ? encode_ours(s) : encode_giflib(s);
    if (!decodes_to(first, s)) {
        state.SkipWithError("the encoding does not decode to the pixels");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize((ours ? encode_ours(s) : encode_giflib(s)).data());
    state.counters["encoded_bytes"] = double(first.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.rows.size() * s.rows[0].size()));
}

void ours(benchmark::State& state) { encode(state, true); }
void giflib(benchmark::State& state) { encode(state, false); }
// The range must match the three subjects that make_subjects adds. It also gives the names, such
// as giflib/0, that main looks up.
BENCHMARK(giflib)->DenseRange(0, 2);
BENCHMARK(ours)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    make_subjects();
    ratio_reporter reporter(ratio_reporter::measure::processor_time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t i = 0; i < subjects().size(); ++i) {
        const std::string ours_name = "ours/" + std::to_string(i), anchor = "giflib/" + std::to_string(i);
        const double time = reporter.ratio(ours_name, anchor);
        const double ours_size = reporter.counter_of(ours_name, "encoded_bytes");
        const double giflib_size = reporter.counter_of(anchor, "encoded_bytes");
        // Without a time or an anchor size there is nothing to compare, and the division below
        // needs a size above zero.
        if (time <= 0 || giflib_size <= 0) continue;
        const double size = ours_size / giflib_size;
        std::printf("%-10s time ours/giflib %.2f (%s 2x), size ours/giflib %.0f/%.0f = %.3f (%s 1.05x)\n",
                    subjects()[i].name.c_str(), time, time <= 2 ? "within" : "OVER", ours_size, giflib_size, size,
                    size <= 1.05 ? "within" : "OVER");
    }
    benchmark::Shutdown();
    // A missed goal shows only as OVER in the output, not in the exit status.
    return 0;
}
