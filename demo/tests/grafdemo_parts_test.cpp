// GRAFDEMO's demonstrations that can be checked on their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "demo/grafdemo.h"
#include "pc/bios/keyboard.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

using namespace pc;

TEST(user_line_styles, gain_a_bit_per_line_up_to_all_ones_then_lose_them_from_the_top_to_none) {
    user_pattern_walk walk;
    std::vector<uint16_t> seen;
    for (int i = 0; i < 64; ++i) seen.push_back(walk.next());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[size_t(i)], uint16_t((1u << (i + 1)) - 1)) << i;  // 1, 3, 7 ... FFFF
    for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[size_t(16 + i)], uint16_t(0xFFFFu >> (i + 1))) << i;  // 7FFF ... 0
    EXPECT_EQ(seen[31], 0);
    // And again from the start.
    EXPECT_EQ(std::vector<uint16_t>(seen.begin() + 32, seen.end()), std::vector<uint16_t>(seen.begin(), seen.begin() + 32));
}

class put_pixel_demo : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PC_DISPLAY", "headless", 1);
        reset_machine();
        GraphDriver = DETECT;
        initgraph(&GraphDriver, &GraphMode, "");
        ASSERT_EQ(graphresult(), grOk);
        MaxColors = int16_t(getmaxcolor() + 1);
        MaxX = int16_t(getmaxx());
        MaxY = int16_t(getmaxy());
        MainWindow("PutPixel / GetPixel Demonstration");
        viewporttype vp;
        getviewsettings(&vp);
        w = vp.right - vp.left;
        h = vp.bottom - vp.top;
    }
    void TearDown() override { closegraph(); }

    std::vector<unsigned> work_area() const {
        std::vector<unsigned> pixels;
        for (int y = 1; y < h; ++y)
            for (int x = 1; x < w; ++x) pixels.push_back(getpixel(x, y));
        return pixels;
    }
    int w = 0, h = 0;
};

TEST_F(put_pixel_demo, second_loop_erases_every_pixel_the_first_drew) {
    scatter_pixels(w, h);
    int lit = 0;
    for (unsigned p : work_area()) lit += p != 0;
    EXPECT_GT(lit, 4000);
    // Each visit finds its pixel in its colour unless a later pixel
    // overwrote it, and then the later visit clears it: nothing is left.
    erase_pixels(w, h);
    for (unsigned p : work_area()) EXPECT_EQ(p, 0u);
    // Drawing the numbers in another order would leave pixels behind.
    scatter_pixels(w, h);
    pc::srand(1958);
    for (int i = 0; i < 5000; ++i) {
        int colour = random(MaxColors), x = 1 + random(w - 1), y = 1 + random(h - 1);
        if (getpixel(x, y) == unsigned(colour)) putpixel(x, y, 0);
    }
    int left = 0;
    for (unsigned p : work_area()) left += p != 0;
    EXPECT_GT(left, 1000);
}

TEST_F(put_pixel_demo, an_extended_key_at_a_pause_leaves_nothing_for_the_next) {
    ASSERT_TRUE(keyboard_buffer_put(key_up));
    ASSERT_TRUE(keyboard_buffer_put(key_for_character('a')));
    Pause();
    EXPECT_EQ(getch(), 'a');  // not the up key's scan code
    EXPECT_EQ(kbhit(), 0);
}

// A bar chart as it stands when it waits for its key: the wait hook looks
// at the screen, then presses the key.
struct bar_chart_case {
    const char* name;
    void (*demo)();
};

std::vector<std::string> waiting_screen;

void look_and_press_a_key() {
    waiting_screen.clear();
    setviewport(0, 0, getmaxx(), getmaxy(), 1);
    for (int y = 0; y <= getmaxy(); ++y) {
        std::string row;
        for (int x = 0; x <= getmaxx(); ++x) row += getpixel(x, y) ? '#' : '.';
        waiting_screen.push_back(row);
    }
    keyboard_type(key_for_character('x'));
}

class bar_chart_demo : public put_pixel_demo, public ::testing::WithParamInterface<bar_chart_case> {};

TEST_P(bar_chart_demo, numbers_its_y_axis_in_full_in_the_margin_beside_the_chart) {
    cleardevice();
    keyboard_set_wait_hook(look_and_press_a_key);
    GetParam().demo();
    keyboard_set_wait_hook(nullptr);
    ASSERT_FALSE(waiting_screen.empty());
    // The chart's viewport starts 50 pixels into the work window (x = 51),
    // its y axis 24 pixels further in (three text lines); the numbers 0 to 5
    // beside the axis are centred on the viewport's edge, so their left
    // halves lie in the columns before it, one group of lit rows each.
    // The axis is the longest run of lit rows in its column.
    const size_t axis = 51 + 24;
    size_t first = 0, last = 0;
    for (size_t y = 0, run_start = 0; y < waiting_screen.size(); ++y) {
        if (waiting_screen[y][axis] != '#') {
            run_start = y + 1;
        } else if (y - run_start > last - first) {
            first = run_start;
            last = y;
        }
    }
    ASSERT_GT(last, first + 100);
    ASSERT_GE(first, 8u);
    ASSERT_LT(last + 8, waiting_screen.size());
    // A digit's half may skip a row or two; the numbers lie a unit
    // (tens of rows) apart.
    int groups = 0;
    size_t last_lit = 0;
    std::string margin;
    for (size_t y = first - 8; y <= last + 8; ++y) {
        const std::string columns = waiting_screen[y].substr(40, 11);
        margin += columns + "\n";
        if (columns.find('#') == std::string::npos) continue;
        if (groups == 0 || y > last_lit + 4) ++groups;
        last_lit = y;
    }
    EXPECT_EQ(groups, 6) << margin;
}

INSTANTIATE_TEST_SUITE_P(both, bar_chart_demo,
                         ::testing::Values(bar_chart_case{"three_dimensional", Bar3DDemo},
                                           bar_chart_case{"flat", BarDemo}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
