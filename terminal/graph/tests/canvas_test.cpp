// The canvas: its size limit, reads and writes at and beyond its edges, the
// row cache, lines, glyphs and text.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "terminal/graph/canvas.h"
#include "terminal/graph/font.h"
#include "terminal/graph/tests/graph_fixture.h"

namespace graph_test {
namespace {

using point = std::pair<int, int>;

// Checks the canvas by drawing on it and reading the result back. pixels_of gives the positions
// that hold one colour and picture gives the layout as text; both read through canvas_get, so the
// tests that use them also depend on its bounds check and row cache. Where whole sets or pictures
// are compared, an extra pixel fails as surely as a missing one.
class canvas_test : public graph_fixture {};

// The pixels of colour `colour`, as (x, y).
std::set<point> pixels_of(canvas* c, int colour) {
    std::set<point> found;
    for (int16_t y = 0; y < c->cv_height; ++y)
        for (int16_t x = 0; x < c->cv_width; ++x)
            if (canvas_get(c, x, y) == colour) found.insert({x, y});
    return found;
}

// The canvas as text, top row first: '#' for `ink`, '.' otherwise.
std::vector<std::string> picture(canvas* c, int ink) {
    std::vector<std::string> rows;
    // y must be signed: the loop ends when it steps from row 0 to -1.
    for (int16_t y = int16_t(c->cv_height - 1); y >= 0; --y) {
        std::string row;
        for (int16_t x = 0; x < c->cv_width; ++x) row += canvas_get(c, x, y) == ink ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST_F(canvas_test, size_limit_refuses_more_than_65535_pixels) {
    struct size_case {
        int16_t width, height;
        bool made;
    };
    // 255 x 257 and 3 x 21845 are exactly 65535, the largest size allowed; 256 x 256 is one more.
    // A side of 0 is accepted and a negative one refused.
    const size_case cases[] = {
        {200, 50, true}, {255, 257, true}, {3, 21845, true}, {0, 10, true},
        {256, 256, false}, {300, 300, false}, {32767, 3, false}, {-1, 5, false}, {5, -1, false},
    };
    for (const size_case& s : cases) {
        canvas_holder c(canvas_new(s.width, s.height));
        EXPECT_EQ(c.c != nullptr, s.made) << s.width << "x" << s.height;
        if (!c.c) continue;
        EXPECT_EQ(c->cv_width, s.width);
        EXPECT_EQ(c->cv_height, s.height);
        EXPECT_EQ(c->cv_fill, 0);
        // Zeroed: every pixel reads 0, the last one included.
        EXPECT_EQ(pixels_of(c, 0).size(), size_t(s.width) * size_t(s.height));
    }
}

TEST_F(canvas_test, reads_outside_give_the_fill_and_writes_outside_are_ignored) {
    canvas_holder c(canvas_new(4, 3));
    canvas_clear(c, 5);
    // One point past each edge, one past the corner, and one at the extremes of 16 bits.
    const point outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {4, 3}, {-32768, 32767}};
    for (auto [x, y] : outside) {
        canvas_plot(c, int16_t(x), int16_t(y), 2);
        EXPECT_EQ(canvas_get(c, int16_t(x), int16_t(y)), 5) << x << "," << y;
    }
    // Catches writes that wrap into a neighbouring row: unchecked, (4, 0) would land at offset 4,
    // which is pixel (0, 1).
    EXPECT_EQ(pixels_of(c, 5).size(), 12u);
    // The far corner, at offset 2 * 4 + 3 = 11, is the last byte of the block.
    canvas_plot(c, 3, 2, 2);
    EXPECT_EQ(canvas_get(c, 3, 2), 2);
    EXPECT_EQ(canvas_get(c, 0, 0), 5);
}

TEST_F(canvas_test, row_cache_follows_the_canvas_and_its_width) {
    canvas_holder wide(canvas_new(10, 4));
    canvas* narrow = canvas_new(7, 4);
    canvas_plot(wide, 3, 2, 1);
    canvas_plot(narrow, 3, 2, 2);
    canvas_plot(narrow, 4, 2, 3);
    // Alternating canvases on the same row makes the owner part of the cache key matter: row 2
    // starts at offset 20 in the wide canvas and at 14 in the narrow one.
    EXPECT_EQ(canvas_get(wide, 3, 2), 1);
    EXPECT_EQ(canvas_get(narrow, 3, 2), 2);
    EXPECT_EQ(canvas_get(wide, 4, 2), 0);
    EXPECT_EQ(canvas_get(narrow, 4, 2), 3);
    // A canvas made where a freed one was must not read through its row.
    canvas_free(narrow);
    canvas_holder again(canvas_new(5, 4));
    // Row 2 now starts at offset 10. With the old offset of 14, reading x = 1 would fetch byte 15,
    // which is pixel (0, 3), and give 0 instead of 4.
    canvas_plot(again, 1, 2, 4);
    EXPECT_EQ(canvas_get(again, 1, 2), 4);
    EXPECT_EQ(canvas_get(again, 3, 2), 0);
}

TEST_F(canvas_test, lines_plot_the_points_of_their_steps) {
    struct line_case {
        int x1, y1, x2, y2;
        std::set<point> points;
    };
    // In the first case dx is 3 and dy is 10, so x is i * 3 / 10: 0 for i = 0 to 3, 1 from i = 4
    // and 2 from i = 7. Reversed end points give the same set because canvas_line swaps them into
    // one order.
    const line_case cases[] = {
        // Steep: the upper end is not plotted; 10 points, the last at y = 9.
        {0, 0, 3, 10, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {2, 9}}},
        {3, 10, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {2, 9}}},
        // Steep going left: x steps truncate toward zero, not down.
        {0, 10, 3, 0, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 4}, {2, 5}, {2, 6}, {1, 7}, {1, 8}, {1, 9}}},
        // Shallow: both ends plotted; 11 points with (10, 3).
        {0, 0, 10, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 2}, {10, 3}}},
        {10, 3, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 2}, {10, 3}}},
        {0, 3, 10, 0, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {7, 1}, {8, 1}, {9, 1}, {10, 0}}},
        // A diagonal counts as steep.
        {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},
        {2, 1, 2, 4, {{2, 1}, {2, 2}, {2, 3}}},
        {5, 5, 5, 5, {}},
    };
    for (const line_case& l : cases) {
        // A new canvas for each case keeps the points of one line out of the next comparison.
        canvas_holder c(canvas_new(12, 12));
        canvas_line(c, int16_t(l.x1), int16_t(l.y1), int16_t(l.x2), int16_t(l.y2), 1);
        EXPECT_EQ(pixels_of(c, 1), l.points) << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2;
    }
}

TEST_F(canvas_test, a_line_across_the_edge_keeps_its_inside_part) {
    canvas_holder c(canvas_new(10, 10));
    canvas_line(c, -5, 4, 14, 4, 1);
    // The line has 20 points, x = -5 to 14, of which x = 0 to 9 are inside. It is counted before
    // the second line, which recolours (5, 4).
    EXPECT_EQ(pixels_of(c, 1).size(), 10u);
    // Ends far apart, on the line x + y = 9: their difference overflows 16 bits.
    canvas_line(c, 20009, -20000, -19991, 20000, 2);
    // Both differences are 40000 in size, so the line is stepped in y and runs through (9, 0) to
    // (0, 9). The largest product, 39999 * 40000, still fits in 32 bits.
    EXPECT_EQ(pixels_of(c, 2).size(), 10u);
}

TEST_F(canvas_test, a_glyph_stands_on_the_row_above_its_point) {
    canvas_holder c(canvas_new(10, 11));
    canvas_clear(c, 5);
    canvas_char(c, '0', 1, 1, 2);
    // The top glyph row, 0x1C, sets bits 4 to 2, which are columns 3 to 5 of the cell and so x = 4
    // to 6. It lies at y = 9, and the blank eighth row at y = 2.
    const std::vector<std::string> expected = {
        "..........",
        "....###...",
        "...#...#..",
        "...#..##..",
        "...#.#.#..",
        "...##..#..",
        "...#...#..",
        "....###...",
        "..........",
        "..........",
        "..........",
    };
    EXPECT_EQ(picture(c, 2), expected);
    EXPECT_EQ(pixels_of(c, 5).size() + pixels_of(c, 2).size(), 110u);  // clear bits leave the canvas as it was
}

TEST_F(canvas_test, every_glyph_stays_in_its_cell_and_codes_above_127_draw_nothing) {
    for (int code = 0; code < 256; ++code) {
        // The cell at (2, 2) leaves free columns on both sides and free rows above and below, so a
        // stray pixel shows up instead of being clipped.
        canvas_holder c(canvas_new(12, 12));
        canvas_char(c, char(code), 2, 2, 1);
        const std::set<point> ink = pixels_of(c, 1);
        if (code > 127) {
            EXPECT_TRUE(ink.empty()) << code;
            continue;
        }
        // Rows y + 1 to y + 8, columns x to x + 7: the ninth byte is not drawn.
        for (auto [x, y] : ink) {
            EXPECT_TRUE(x >= 2 && x <= 9 && y >= 3 && y <= 10) << code << " at " << x << "," << y;
        }
    }
}

TEST_F(canvas_test, font_has_a_distinct_glyph_for_every_printable_character) {
    const uint8_t zero[] = {0x1C, 0x22, 0x26, 0x2A, 0x32, 0x22, 0x1C, 0x00};
    EXPECT_TRUE(std::equal(zero, zero + 8, graph_font['0']));
    std::set<std::vector<uint8_t>> seen;
    for (int code = 0; code < graph_font_glyphs; ++code) {
        // Takes 8 of the 9 bytes: glyphs that differ only in the undrawn one would look the same
        // on the canvas.
        const std::vector<uint8_t> glyph(graph_font[code], graph_font[code] + 8);
        const bool blank = std::all_of(glyph.begin(), glyph.end(), [](uint8_t b) { return b == 0; });
        const bool printable = code > ' ' && code < 127;
        // Works both ways: a printable character must have ink, while control codes, space and 127
        // must have none.
        EXPECT_EQ(blank, !printable) << code;
        if (printable) {
            EXPECT_TRUE(seen.insert(glyph).second) << "glyph of " << char(code) << " repeats another";
        }
    }
}

TEST_F(canvas_test, text_sets_characters_nine_pixels_apart) {
    // The characters start at x = 3, 12 and 21, so the last cell ends at 28 and nothing is
    // clipped.
    canvas_holder text(canvas_new(40, 10));
    canvas_holder chars(canvas_new(40, 10));
    canvas_text(text, "A0g", 3, 0, 1);
    for (int i = 0; i < 3; ++i) canvas_char(chars, "A0g"[i], int16_t(3 + 9 * i), 0, 1);
    EXPECT_EQ(picture(text, 1), picture(chars, 1));
    // Two blank canvases would also compare equal, so this makes sure something was drawn.
    EXPECT_FALSE(pixels_of(text, 1).empty());
}

}  // namespace
}  // namespace graph_test
