// GRAFDEMO's demonstrations that can be checked on their own.
#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
