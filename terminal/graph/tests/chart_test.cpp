// The traffic chart on the graph's 200 x 50 canvas: labels, axes, ticks and
// where the samples land.
#include <string>
#include <vector>

#include "terminal/graph/canvas.h"
#include "terminal/graph/tests/graph_fixture.h"

namespace graph_test {
namespace {

inline constexpr uint8_t black = 0, red = 1, white = 7;

class chart_test : public graph_fixture {
protected:
    // The chart of `samples` in black text and a red line on a white canvas.
    canvas* chart(const std::vector<int16_t>& samples, const char* left = nullptr, const char* right = nullptr) {
        canvas* c = canvas_new(200, 50);
        canvas_clear(c, white);
        canvas_graph(c, int16_t(samples.size()), samples.data(), left, right, black, red);
        return c;
    }
};

// True when the black pixels in the 8 x 8 cells of `text` at (x, y) are
// exactly those of the text drawn alone; the ticks on row 8 aside.
bool text_at(canvas* c, const std::string& text, int16_t x, int16_t y) {
    canvas_holder alone(canvas_new(c->cv_width, c->cv_height));
    canvas_clear(alone, white);
    canvas_text(alone, text.c_str(), x, y, black);
    for (int16_t py = int16_t(y + 1); py <= y + 8; ++py)
        for (int16_t px = x; px < x + 9 * int16_t(text.size()); ++px)
            if (!(py == 8 && px % 10 == 0) && (canvas_get(c, px, py) == black) != (canvas_get(alone, px, py) == black)) return false;
    return true;
}

std::vector<int16_t> repeated(int16_t value) { return std::vector<int16_t>(20, value); }

TEST_F(chart_test, all_zero_samples_read_1_and_0_and_run_along_the_axis) {
    canvas_holder c(chart(repeated(0)));
    EXPECT_TRUE(text_at(c, "1", 1, 40));
    EXPECT_TRUE(text_at(c, "0", 1, 10));
    // The polyline covers the axis from the first point to the last.
    for (int16_t x = 0; x < 200; ++x) EXPECT_EQ(canvas_get(c, x, 9), x <= 190 ? red : black) << x;
    for (int16_t y = 10; y < 50; ++y)
        for (int16_t x = 11; x < 200; ++x) ASSERT_NE(canvas_get(c, x, y), red) << x << "," << y;
}

TEST_F(chart_test, labels_show_the_largest_and_smallest_sample) {
    struct label_case {
        int16_t middle, smallest, largest;
        std::string top, bottom;
    };
    // The smallest and largest come late (at x = 150 and 190), away from the
    // labels at the left; the first samples sit in the middle.
    const label_case cases[] = {
        {5, 3, 7, "7", "3"},
        {-12000, -25536, 100, "100", "-25536"},
        {0, -32768, 32767, "32767", "-32768"},
        // One value: the largest is one more, also past the 16-bit range.
        {32767, 32767, 32767, "32768", "32767"},
        {-32768, -32768, -32768, "-32767", "-32768"},
    };
    for (const label_case& l : cases) {
        std::vector<int16_t> samples = repeated(l.middle);
        samples[15] = l.smallest;
        samples[19] = l.largest;
        canvas_holder c(chart(samples));
        EXPECT_TRUE(text_at(c, l.top, 1, 40)) << l.top;
        EXPECT_TRUE(text_at(c, l.bottom, 1, 10)) << l.bottom;
    }
}

TEST_F(chart_test, corner_labels_sit_below_the_axis) {
    canvas_holder c(chart(repeated(0), "left", "right"));
    EXPECT_TRUE(text_at(c, "left", 1, 0));
    EXPECT_TRUE(text_at(c, "right", 200 - 9 * 5, 0));
}

TEST_F(chart_test, ticks_mark_each_point_below_the_axis) {
    canvas_holder c(chart(repeated(0)));
    for (int16_t x = 0; x < 200; ++x) EXPECT_EQ(canvas_get(c, x, 8), x > 0 && x % 10 == 0 ? black : white) << x;
    for (int16_t y = 10; y < 50; ++y) EXPECT_EQ(canvas_get(c, 0, y), y < 49 ? black : white) << y;
}

TEST_F(chart_test, samples_span_from_the_axis_to_the_top) {
    // Steps of at most 9 keep every segment shallow, so every point is
    // plotted: sample v lands at y = 9 + 40 * (v - 0) / 40.
    const std::vector<int16_t> samples = {0, 5, 9, 18, 27, 36, 40, 31, 22, 13, 4, 0, 9, 18, 27, 36, 40, 32, 24, 16};
    canvas_holder c(chart(samples));
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(canvas_get(c, int16_t(10 * i), int16_t(9 + samples[i])), red) << i;
    // Scaled, not clipped: ten times the samples land on the same pixels.
    std::vector<int16_t> larger;
    for (int16_t v : samples) larger.push_back(int16_t(v * 10 - 300));
    canvas_holder scaled(chart(larger));
    for (int16_t y = 10; y < 40; ++y)  // below the label rows at the top
        for (int16_t x = 60; x < 200; ++x) ASSERT_EQ(canvas_get(scaled, x, y), canvas_get(c, x, y)) << x << "," << y;
}

}  // namespace
}  // namespace graph_test
