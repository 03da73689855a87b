// The encoder's byte stream: the graph's header and colour table, how the
// pieces are cut, the first and last codes, code widths at the table's
// boundaries, and failures part-way.
#include <numeric>
#include <vector>

#include "kernel/rtos.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif.h"
#include "terminal/graph/tests/gif_reader.h"
#include "terminal/graph/tests/graph_fixture.h"

namespace graph_test {
namespace {

class gif_test : public graph_fixture {
protected:
    // A white 200 x 50 canvas with some ink, as the graph draws it.
    canvas* graph_like() {
        canvas* c = canvas_new(200, 50);
        canvas_clear(c, 7);
        canvas_text(c, "Bytes", 40, 40, 0);
        canvas_line(c, 0, 9, 199, 9, 0);
        canvas_line(c, 0, 9, 190, 49, 1);
        return c;
    }
};

// Leaves less than `left` bytes of the far heap free.
void use_up_heap(uint32_t left) {
    for (uint16_t size = 60000; size >= 16; size = uint16_t(size / 2))
        while (kcorefree() >= left && kcalloc(1, size)) {
        }
}

TEST_F(gif_test, graph_stream_begins_with_its_screen_and_colour_table_and_ends_with_the_trailer) {
    canvas_holder c(graph_like());
    const bytes stream = encode_graph_canvas(c).stream;
    const bytes head = {
        0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0xC8, 0x00, 0x31, 0x00, 0x82, 0x00, 0x00,
        // black, red, green, yellow, blue, magenta, cyan, white
        0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0x00,
        0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        // the image descriptor: the whole screen, no local table; code size 3
        0x2C, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x31, 0x00, 0x00, 0x03,
    };
    ASSERT_GT(stream.size(), head.size() + 2);
    EXPECT_EQ(bytes(stream.begin(), stream.begin() + long(head.size())), head);
    EXPECT_EQ(bytes(stream.end() - 2, stream.end()), (bytes{0x00, 0x3B}));
}

TEST_F(gif_test, each_piece_goes_to_the_writer_at_once_and_sub_blocks_are_full_but_the_last) {
    canvas_holder c(random_canvas(200, 50, 8, 7));  // noise: several sub-blocks
    const memory_sink sink = encode_graph_canvas(c);
    const std::vector<bytes>& p = sink.pieces;
    ASSERT_GT(p.size(), 9u);
    const std::vector<size_t> header_sizes = {6, 7, 24, 10, 1};
    for (size_t i = 0; i < header_sizes.size(); ++i) EXPECT_EQ(p[i].size(), header_sizes[i]) << i;
    const size_t blocks = p.size() - header_sizes.size() - 2;
    for (size_t i = 0; i < blocks; ++i) {
        const bytes& block = p[header_sizes.size() + i];
        EXPECT_EQ(block[0] + 1u, block.size()) << "sub-block " << i;
        if (i + 1 < blocks) {
            EXPECT_EQ(block.size(), 256u) << "sub-block " << i;
        }
    }
    EXPECT_EQ(p[p.size() - 2], bytes{0x00});
    EXPECT_EQ(p.back(), bytes{0x3B});
    const read_gif g = read_gif_stream(sink.stream);
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.images.at(0).block_sizes.size(), blocks);
}

TEST_F(gif_test, codes_start_with_the_clear_code_and_end_with_the_end_code) {
    canvas_holder c(graph_like());
    const read_gif g = read_gif_stream(encode_graph_canvas(c).stream);
    ASSERT_EQ(g.error, "");
    const std::vector<lzw_code>& codes = g.images.at(0).codes;
    EXPECT_EQ(codes.front(), (lzw_code{8, 4}));
    EXPECT_EQ(codes.back().value, 9);
    EXPECT_EQ(g.images[0].clears, 1);
}

// Pixels 0, 1, 2, ... below `colours`: each differs from the one before.
bytes counting(int count, int colours) {
    bytes pixels;
    for (int i = 0; i < count; ++i) pixels.push_back(uint8_t(i % colours));
    return pixels;
}

TEST_F(gif_test, end_code_comes_in_the_width_the_decoder_has_grown_to) {
    // The decoder enters a string for the last code too; when that brings
    // its table to the next power of two it reads the end code one bit
    // wider. Counting pixels enter a string with every code but the first.
    struct boundary_case {
        int16_t colours;
        bytes pixels;
        int16_t end_width;
    };
    const boundary_case cases[] = {
        {8, counting(6, 8), 4},    // one short of the boundary
        {8, counting(7, 8), 5},    // 10 + 6 strings = 16 codes
        {8, counting(8, 8), 5},
        {256, counting(254, 256), 9},
        {256, counting(255, 256), 10},
        // Code size 2: 6 + 10 strings = 16 codes, and the stream ends on a
        // byte boundary if the end code is one bit short.
        {2, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1}, 5},
    };
    for (const boundary_case& b : cases) {
        canvas_holder c(canvas_new(int16_t(b.pixels.size()), 1));
        for (size_t x = 0; x < b.pixels.size(); ++x) canvas_plot(c, int16_t(x), 0, b.pixels[x]);
        const read_gif g = read_gif_stream(encode_with_table(c, b.colours, distinct_colours(b.colours)));
        ASSERT_EQ(g.error, "") << b.colours << " colours, " << b.pixels.size() << " pixels";
        const uint16_t end = uint16_t((b.colours == 2 ? 4 : b.colours) + 1);
        EXPECT_EQ(g.images.at(0).codes.back(), (lzw_code{end, b.end_width}))
            << b.colours << " colours, " << b.pixels.size() << " pixels";
        EXPECT_EQ(g.images[0].pixels, b.pixels);
    }
}

TEST_F(gif_test, a_full_table_is_cleared_in_12_bits_and_begun_again) {
    canvas_holder c(random_canvas(255, 257, 256, 11));
    const read_gif g = read_gif_stream(encode_with_table(c, 256, distinct_colours(256)));
    ASSERT_EQ(g.error, "");
    const read_image& image = g.images.at(0);
    EXPECT_GT(image.clears, 2);
    for (size_t i = 1; i < image.codes.size(); ++i) {
        if (image.codes[i].value != 256) continue;
        EXPECT_EQ(image.codes[i].width, 12) << "clear code " << i;
        EXPECT_EQ(image.codes.at(i + 1).width, 9) << "after clear code " << i;
    }
    EXPECT_EQ(image.pixels, rows_from_top(c, 257));
}

TEST_F(gif_test, bits_needed_counts_the_bits_of_the_largest_index) {
    const std::pair<uint32_t, int16_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                                                  {8, 3}, {9, 4}, {16, 4}, {255, 8}, {256, 8}, {257, 9}};
    for (auto [n, bits] : cases) EXPECT_EQ(bits_needed(n), bits) << n;
}

TEST_F(gif_test, colour_table_is_scaled_to_bytes_and_rounded_up_to_a_power_of_two) {
    memory_sink sink;
    canvas_holder c(canvas_new(2, 2));
    ASSERT_EQ(gif_begin_to(memory_sink::write, &sink, 2, 2, 5, 2), 0);
    gif_set_color(0, 0, 1, 2);
    gif_set_color(4, 3, 3, 0);
    gif_set_color(8, 3, 3, 3);   // beyond the table: ignored
    gif_set_color(-1, 3, 3, 3);
    ASSERT_EQ(gif_image(c, 0, 0, -1, -1, canvas_get), 0);
    ASSERT_EQ(gif_end(), 0);
    const read_gif g = read_gif_stream(sink.stream);
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.screen_flags, 0x80 | (1 << 4) | 2);  // global table, 2-bit primaries, 8 entries
    bytes expected(24, 0);
    expected[0] = 0, expected[1] = 85, expected[2] = 170;
    expected[12] = 255, expected[13] = 255;
    EXPECT_EQ(g.colour_table, expected);
    EXPECT_EQ(g.images.at(0).min_code_size, 3);
}

TEST_F(gif_test, a_refused_piece_stops_the_encoder_and_is_reported) {
    canvas_holder c(random_canvas(200, 50, 8, 3));
    const size_t all = encode_graph_canvas(c).pieces.size();
    // The signature, the colour table, the code size, a sub-block in the
    // middle, the last sub-block, the terminator and the trailer.
    const int refused[] = {0, 2, 4, 7, int(all) - 3, int(all) - 2, int(all) - 1};
    for (int piece : refused) {
        memory_sink sink;
        sink.refuse_from = piece;
        EXPECT_NE(canvas_write_gif(memory_sink::write, &sink, c), 0) << piece;
        EXPECT_EQ(sink.pieces.size(), size_t(piece));
    }
}

TEST_F(gif_test, without_memory_for_the_tables_the_image_fails_after_its_descriptor) {
    canvas_holder c(graph_like());
    memory_sink sink;
    ASSERT_EQ(gif_begin_to(memory_sink::write, &sink, 200, 49, 8, 1), 0);
    use_up_heap(32234);
    EXPECT_EQ(gif_image(c, 0, 0, -1, -1, canvas_get), lzw_no_memory);
    gif_end();
    ASSERT_GE(sink.pieces.size(), 5u);
    EXPECT_EQ(sink.pieces[4], bytes{0x03});  // the code size; no data after it
    EXPECT_EQ(sink.pieces.size(), 6u);        // and the trailer
}

TEST_F(gif_test, image_rectangle_takes_rows_from_the_top_of_the_canvas) {
    canvas_holder c(random_canvas(9, 7, 4, 5));
    memory_sink sink;
    ASSERT_EQ(gif_begin_to(memory_sink::write, &sink, 9, 7, 4, 8), 0);
    ASSERT_EQ(gif_image(c, 2, 1, 5, 3, canvas_get), 0);
    ASSERT_EQ(gif_end(), 0);
    const read_gif g = read_gif_stream(sink.stream);
    ASSERT_EQ(g.error, "");
    const read_image& image = g.images.at(0);
    EXPECT_EQ(image.left, 2);
    EXPECT_EQ(image.top, 1);
    bytes expected;
    for (int r = 0; r < 3; ++r)
        for (int x = 2; x < 7; ++x) expected.push_back(uint8_t(canvas_get(c, int16_t(x), int16_t(7 - 1 - (1 + r)))));
    EXPECT_EQ(image.pixels, expected);
}

}  // namespace
}  // namespace graph_test
