#pragma once
// The graph tests' vocabulary: a fresh machine (its far heap holds the
// canvases and the encoder's tables), canvases filled from a pattern, and
// images encoded into memory.
#include <gtest/gtest.h>

#include <random>

#include "kernel/testing.h"
#include "pc/machine.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif.h"
#include "terminal/graph/tests/memory_sink.h"

namespace graph_test {

class graph_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
    }
    void TearDown() override { kernel::testing::reset(); }
};

// Frees the canvas at the end of the scope.
struct canvas_holder {
    canvas* c;
    explicit canvas_holder(canvas* made) : c(made) {}
    ~canvas_holder() { canvas_free(c); }
    canvas_holder(const canvas_holder&) = delete;
    canvas_holder& operator=(const canvas_holder&) = delete;
    canvas* operator->() const { return c; }
    operator canvas*() const { return c; }
};

// A canvas of random colours below `colours`.
inline canvas* random_canvas(int16_t width, int16_t height, int colours, uint32_t seed) {
    canvas* c = canvas_new(width, height);
    std::mt19937 random(seed);
    for (int16_t y = 0; y < height; ++y)
        for (int16_t x = 0; x < width; ++x) canvas_plot(c, x, y, uint8_t(random() % uint32_t(colours)));
    return c;
}

// The first `rows` rows of the canvas as an image shows them: from the top
// row of the canvas down.
inline bytes rows_from_top(canvas* c, int rows) {
    bytes pixels;
    for (int r = 0; r < rows; ++r)
        for (int16_t x = 0; x < c->cv_width; ++x) pixels.push_back(uint8_t(canvas_get(c, x, int16_t(c->cv_height - 1 - r))));
    return pixels;
}

// A colour table of `entries` colours, none of them grey (a decoder may
// read an image with a grey table as grey levels rather than indexes).
inline bytes distinct_colours(int entries) {
    bytes table;
    for (int i = 0; i < entries; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 37 + 11)});
    return table;
}

// The whole canvas as a GIF of `colours` colours with 8-bit primaries from
// `table`, through gif_begin_to and gif_image.
inline bytes encode_with_table(canvas* c, int16_t colours, const bytes& table) {
    memory_sink sink;
    EXPECT_EQ(gif_begin_to(memory_sink::write, &sink, c->cv_width, c->cv_height, colours, 8), 0);
    for (int16_t i = 0; i < colours; ++i) gif_set_color(i, table[3 * i], table[3 * i + 1], table[3 * i + 2]);
    EXPECT_EQ(gif_image(c, 0, 0, -1, -1, canvas_get), 0);
    EXPECT_EQ(gif_end(), 0);
    return sink.stream;
}

// The canvas as the graph sends it, into memory.
inline memory_sink encode_graph_canvas(canvas* c) {
    memory_sink sink;
    EXPECT_EQ(canvas_write_gif(memory_sink::write, &sink, c), 0);
    return sink;
}

}  // namespace graph_test
