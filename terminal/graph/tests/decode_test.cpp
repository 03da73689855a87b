// Every kind of image the encoder writes decodes with giflib, with Pillow
// and with the tests' strict reader to exactly the pixels drawn: the graph
// at several traffic patterns, and random canvases up to the largest size
// in 2, 3, 8 and 256 colours, many of them filling the code table.
#include <string>
#include <vector>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/graph/graph.h"
#include "terminal/graph/tests/gif_reader.h"
#include "terminal/graph/tests/giflib_decode.h"
#include "terminal/graph/tests/graph_fixture.h"
#include "terminal/graph/tests/pillow_check.h"

namespace graph_test {
namespace {

class decode_test : public graph_fixture {
protected:
    void SetUp() override {
        graph_fixture::SetUp();
        stats_lock = graph_lock = nullptr;
        rt_init(100);
        cs_new(&stats_lock);
    }
    void TearDown() override {
        stats_lock = graph_lock = nullptr;
        byte_count = 0;
        graph_fixture::TearDown();
    }

    // Checks one stream with giflib and the strict reader now, and keeps it
    // for the one Pillow run at the end of the test.
    void expect_decodes(const std::string& name, const bytes& stream, int width, int height, const bytes& pixels,
                        const bytes& table, int expected_clears = 0) {
        SCOPED_TRACE(name);
        const giflib_image decoded = giflib_decode(stream);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.width, width);
        EXPECT_EQ(decoded.height, height);
        EXPECT_TRUE(decoded.pixels == pixels) << "giflib's pixels differ";
        EXPECT_EQ(bytes(decoded.colour_table.begin(), decoded.colour_table.begin() + long(table.size())), table);
        const read_gif strict = read_gif_stream(stream);
        ASSERT_EQ(strict.error, "");
        EXPECT_TRUE(strict.images.at(0).pixels == pixels) << "the strict reader's pixels differ";
        EXPECT_GE(strict.images[0].clears, expected_clears) << "the table did not fill";
        pillow.push_back({name, stream, width, height, pixels, table});
    }

    std::vector<pillow_case> pillow;
};

const bytes graph_colours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255};

TEST_F(decode_test, graph_decodes_at_every_traffic_pattern) {
    struct pattern {
        std::string name;
        std::vector<uint32_t> counts;  // per interval, oldest first; the last is the interval in progress
    };
    std::vector<pattern> patterns = {
        {"idle", std::vector<uint32_t>(20, 0)},
        {"steady", std::vector<uint32_t>(20, 960)},
        {"ramp", {}},
        {"alternating", {}},
        {"spike", std::vector<uint32_t>(20, 3)},
        {"past_16_bits", {}},
        {"noise", {}},
    };
    for (uint32_t i = 0; i < 20; ++i) {
        patterns[2].counts.push_back(i * 1700);
        patterns[3].counts.push_back(i % 2 ? 65535 : 0);
        patterns[5].counts.push_back(i % 3 == 0 ? 40000 : 70000 + i);
        patterns[6].counts.push_back((i * 2654435761u) >> 17);
    }
    patterns[4].counts[9] = 30000;
    for (const pattern& p : patterns) {
        for (int i = 0; i < 19; ++i) traffic_history[i] = int16_t(uint16_t(p.counts[size_t(i)]));
        byte_count = p.counts[19];
        canvas_holder c(canvas_new(graph_width, graph_height));
        draw_traffic_graph(c);
        expect_decodes("graph_" + p.name, encode_graph_canvas(c).stream, 200, 49, rows_from_top(c, 49), graph_colours);
    }
    expect_pillow_decodes(pillow);
}

TEST_F(decode_test, random_canvases_decode_in_2_3_8_and_256_colours) {
    struct image_case {
        int16_t width, height;
        int16_t colours;
        int clears;  // at least this many clear codes: more than 1 means the table filled
    };
    const image_case cases[] = {
        {1, 1, 2, 1},       {2, 3, 2, 1},      {200, 50, 2, 1},    {255, 257, 2, 2},  {3, 21845, 2, 2},
        {7, 5, 3, 1},       {255, 257, 3, 2},  {1, 1, 8, 1},       {200, 50, 8, 1},   {255, 257, 8, 2},
        {257, 255, 8, 2},   {1, 1, 256, 1},    {16, 16, 256, 1},   {200, 50, 256, 2}, {255, 257, 256, 2},
    };
    uint32_t seed = 1;
    for (const image_case& k : cases) {
        canvas_holder c(random_canvas(k.width, k.height, k.colours, seed++));
        const bytes table = distinct_colours(k.colours);
        const std::string name = std::to_string(k.width) + "x" + std::to_string(k.height) + "_" + std::to_string(k.colours);
        expect_decodes(name, encode_with_table(c, k.colours, table), k.width, k.height, rows_from_top(c, k.height), table,
                       k.clears);
    }
    expect_pillow_decodes(pillow);
}

TEST_F(decode_test, long_runs_and_repeats_decode) {
    // Strings that grow long (one colour, stripes, a repeated tile) and the
    // string just being entered used at once (runs of one colour).
    struct pattern {
        std::string name;
        int16_t colours;
        int (*colour)(int x, int y);
    };
    const pattern patterns[] = {
        {"solid", 8, [](int, int) { return 5; }},
        {"stripes", 8, [](int x, int) { return (x / 3) % 8; }},
        {"checks", 2, [](int x, int y) { return ((x / 4) + (y / 4)) % 2; }},
        {"tile", 256, [](int x, int y) { return (x * 7 + y * 13) % 256; }},
        {"gradient", 256, [](int x, int y) { return (x + y) % 256; }},
    };
    for (const pattern& p : patterns) {
        canvas_holder c(canvas_new(255, 257));
        for (int16_t y = 0; y < 257; ++y)
            for (int16_t x = 0; x < 255; ++x) canvas_plot(c, x, y, uint8_t(p.colour(x, y)));
        const bytes table = distinct_colours(p.colours);
        expect_decodes(p.name, encode_with_table(c, p.colours, table), 255, 257, rows_from_top(c, 257), table);
    }
    expect_pillow_decodes(pillow);
}

}  // namespace
}  // namespace graph_test
