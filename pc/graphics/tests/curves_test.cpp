// Circles, arcs, ellipses, pie slices and images.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pc/graphics/graphics.h"
#include "pc/graphics/tests/fixture.h"

namespace {

using namespace pc;
using graphics_test::box;
using Circles = graphics_test::graphics_screen;
using Arcs = graphics_test::graphics_screen;
using Ellipses = graphics_test::graphics_screen;
using Slices = graphics_test::graphics_screen;
using Images = graphics_test::graphics_screen;

// Pins the exact pixels of radius 3, so a change in the midpoint decisions of the outline shows at
// once.
TEST_F(Circles, are_small_circles_of_known_pixels) {
    setcolor(WHITE);
    circle(3, 3, 3);
    EXPECT_EQ(picture(0, 0, 6, 6), (std::vector<std::string>{
                                       "..FFF..",
                                       ".F...F.",
                                       "F.....F",
                                       "F.....F",
                                       "F.....F",
                                       ".F...F.",
                                       "..FFF..",
                                   }));
}

TEST_F(Circles, stay_within_their_radius_and_touch_it_on_both_axes) {
    setcolor(WHITE);
    circle(100, 100, 40);
    // The box is the centre plus and minus the radius: 100 - 40 = 60 and 100 + 40 = 140.
    EXPECT_EQ(lit_box(), (box{60, 60, 140, 140}));
    EXPECT_EQ(getpixel(100, 100), 0u);
    // Every lit pixel lies within a pixel of the true circle.
    auto rows = picture(50, 50, 150, 150);
    // The picture starts at (50, 50), which puts the circle's centre at index 50 in both
    // directions.
    for (int y = 0; y < int(rows.size()); ++y)
        for (int x = 0; x < int(rows[size_t(y)].size()); ++x)
            if (rows[size_t(y)][size_t(x)] != '.') {
                EXPECT_NEAR(std::hypot(x - 50, y - 50), 40.0, 1.0);
            }
}

TEST_F(Circles, of_thickness_three_are_three_pixels_wide) {
    setcolor(WHITE);
    setlinestyle(SOLID_LINE, 0, THICK_WIDTH);
    circle(50, 50, 20);
    // The row starts at x = 25, so the lit pixels are 29 to 31 and 69 to 71: the thin circle's 30
    // and 70 with a neighbour on either side.
    EXPECT_EQ(row(25, 75, 50), "....FFF.....................................FFF....");
    // The style does not apply to curves.
    setlinestyle(DOTTED_LINE, 0, NORM_WIDTH);
    cleardevice();
    circle(50, 50, 20);
    // A row through the centre shows both sides of the circle, thin again at x = 30 and 70.
    EXPECT_EQ(row(29, 71, 50), ".F.......................................F.");
}

TEST_F(Arcs, cover_their_angles_counter_clockwise_and_report_their_ends) {
    setcolor(WHITE);
    // With y growing downwards, 90 degrees points to smaller y, so the arc ends above the centre
    // at (100, 50).
    arc(100, 100, 0, 90, 50);
    arccoordstype ends;
    getarccoords(&ends);
    EXPECT_EQ(ends.x, 100);
    EXPECT_EQ(ends.y, 100);
    EXPECT_EQ(ends.xstart, 150);
    EXPECT_EQ(ends.ystart, 100);
    EXPECT_EQ(ends.xend, 100);
    EXPECT_EQ(ends.yend, 50);
    EXPECT_EQ(lit_box(), (box{100, 50, 150, 100}));
    EXPECT_EQ(getpixel(ends.xstart, ends.ystart), unsigned(WHITE));
    EXPECT_EQ(getpixel(ends.xend, ends.yend), unsigned(WHITE));
}

TEST_F(Arcs, wrap_past_zero_degrees_when_the_end_is_below_the_start) {
    setcolor(WHITE);
    // Going counter-clockwise from 270 to 90 passes through 0, which is the side with x from 100
    // to 130.
    arc(100, 100, 270, 90, 30);  // the right half
    EXPECT_EQ(lit_box(), (box{100, 70, 130, 130}));
}

TEST_F(Arcs, end_points_meet_lines_drawn_to_them_from_the_centre) {
    setcolor(WHITE);
    // The start is a third of the end, so 37 gives an arc from 12 to 37 degrees. The values put
    // ends in several quarters and close to a full turn.
    for (int end : {1, 37, 113, 200, 359}) {
        cleardevice();
        arc(200, 200, end / 3, end, 48);
        arccoordstype a;
        getarccoords(&a);
        // Rounding moves each coordinate by up to half a pixel, so a reported end can be at most
        // about 0.71 away from the true circle.
        EXPECT_NEAR(std::hypot(a.xstart - 200, a.ystart - 200), 48, 0.75);
        EXPECT_NEAR(std::hypot(a.xend - 200, a.yend - 200), 48, 0.75);
        EXPECT_EQ(getpixel(a.xend, a.yend), unsigned(WHITE)) << end;
        // atan2() answers between -180 and 180 degrees, so an end of 200 is compared as -160. The
        // tolerance of 0.03 is about twice what rounding can cause at radius 48 (0.71 / 48 =
        // 0.015).
        EXPECT_NEAR(std::atan2(200 - a.yend, a.xend - 200), (end > 180 ? end - 360 : end) * M_PI / 180, 0.03);
    }
}

TEST_F(Ellipses, reach_exactly_their_two_radii) {
    setcolor(WHITE);
    ellipse(100, 60, 0, 360, 30, 10);
    EXPECT_EQ(lit_box(), (box{70, 50, 130, 70}));
    cleardevice();
    // Angles 180 to 360 lie below the centre on screen. Row 60 belongs to the box because both
    // ends sit on the horizontal axis.
    ellipse(100, 60, 180, 360, 30, 10);  // lower half
    EXPECT_EQ(lit_box(), (box{70, 60, 130, 70}));
    arccoordstype a;
    getarccoords(&a);
    EXPECT_EQ(a.xstart, 70);
    EXPECT_EQ(a.xend, 130);
}

TEST_F(Ellipses, fillellipse_fills_inside_the_outline_with_the_fill_style) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, RED);
    fillellipse(20, 10, 6, 3);
    // The picture leaves a margin of one pixel around the ellipse, so stray pixels outside it
    // would show. F is white (15) and 4 is red.
    EXPECT_EQ(picture(13, 6, 27, 14), (std::vector<std::string>{
                                          "...............",
                                          "....FFFFFFF....",
                                          "..FF4444444FF..",
                                          ".F44444444444F.",
                                          ".F44444444444F.",
                                          ".F44444444444F.",
                                          "..FF4444444FF..",
                                          "....FFFFFFF....",
                                          "...............",
                                      }));
}

TEST_F(Slices, fill_only_between_their_angles_and_draw_both_radii) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, GREEN);
    pieslice(100, 100, 0, 90, 40);
    // The three probes lie 20 pixels from the centre on each axis, well inside radius 40, so the
    // angles alone decide whether they are filled.
    EXPECT_EQ(getpixel(120, 80), unsigned(GREEN));   // inside the quarter
    EXPECT_EQ(getpixel(80, 80), 0u);                 // upper left quarter
    EXPECT_EQ(getpixel(120, 120), 0u);               // lower right quarter
    EXPECT_EQ(lit_box(), (box{100, 60, 140, 100}));
    // Both lines include the centre and the arc's end, so the radii must be drawn over the fill
    // and without gaps.
    for (int d = 0; d <= 40; ++d) {
        EXPECT_EQ(getpixel(100 + d, 100), unsigned(WHITE)) << d;  // radius along 0 degrees
        EXPECT_EQ(getpixel(100, 100 - d), unsigned(WHITE)) << d;  // radius along 90 degrees
    }
    arccoordstype a;
    getarccoords(&a);
    EXPECT_EQ(a.xstart, 140);
    EXPECT_EQ(a.yend, 60);
}

TEST_F(Slices, of_a_whole_turn_are_filled_discs_without_radii) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, BLUE);
    pieslice(50, 50, 0, 360, 10);
    // All 19 pixels between the outline's two are blue, the centre included; a radius line along 0
    // degrees would turn the right half white.
    EXPECT_EQ(row(40, 60, 50), "F1111111111111111111F");
}

TEST_F(Slices, sectors_are_elliptic_pie_slices) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, BLUE);
    // Angles 180 to 270 select the quarter to the left of and below the centre, hence x from 60 to
    // 100 and y from 100 to 110.
    sector(100, 100, 180, 270, 40, 10);
    EXPECT_EQ(lit_box(), (box{60, 100, 100, 110}));
    // This offset, 10 left and 3 down, is well inside: (10/40)² + (3/10)² is about 0.15.
    EXPECT_EQ(getpixel(90, 103), unsigned(BLUE));
}

TEST_F(Images, imagesize_counts_a_header_and_a_byte_per_pixel) {
    // A rectangle whose corners coincide still holds one pixel, so its size is 4 + 1.
    EXPECT_EQ(imagesize(0, 0, 0, 0), 5u);
    EXPECT_EQ(imagesize(10, 10, 19, 14), 4u + 10u * 5u);
    // The same corners swapped must give the same size.
    EXPECT_EQ(imagesize(19, 14, 10, 10), 4u + 10u * 5u);
}

TEST_F(Images, copied_back_elsewhere_reproduce_the_pixels) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, RED);
    fillellipse(20, 20, 10, 5);
    // The copied area reaches one pixel beyond the ellipse on each side, so the background and the
    // block's edges are compared too.
    std::vector<uint8_t> block(imagesize(9, 14, 31, 26));
    getimage(9, 14, 31, 26, block.data());
    putimage(109, 14, block.data(), COPY_PUT);
    EXPECT_EQ(picture(109, 14, 131, 26), picture(9, 14, 31, 26));
}

TEST_F(Images, put_twice_with_xor_restore_the_screen_exactly) {
    // A patterned background gives the XOR varied pixels to combine with; over a blank screen the
    // test would prove less.
    setfillstyle(XHATCH_FILL, YELLOW);
    bar(0, 0, 99, 99);
    setcolor(WHITE);
    circle(150, 50, 10);
    std::vector<uint8_t> block(imagesize(140, 40, 160, 60));
    getimage(140, 40, 160, 60, block.data());
    auto before = picture(0, 0, 120, 120);
    putimage(13, 29, block.data(), XOR_PUT);
    // Makes sure that the first put changed something, as otherwise the comparison after the
    // second would pass trivially.
    EXPECT_NE(picture(0, 0, 120, 120), before);
    putimage(13, 29, block.data(), XOR_PUT);
    EXPECT_EQ(picture(0, 0, 120, 120), before);
}

// One operation with the row it should leave, written as row() prints it: a hexadecimal digit for
// each pixel and a dot for colour 0.
struct put_case {
    int op;
    const char* result;  // image "1FC0" over screen "33F3"
};

// Joins the graphics fixture with the parameter, so each operation runs as a test of its own.
class put_operations : public graphics_test::graphics_screen, public ::testing::WithParamInterface<put_case> {};

TEST_P(put_operations, combine_image_and_screen_pixel_by_pixel) {
    // The four pairs mix equal, differing, full and zero bits. For XOR they give 1^3 = 2, F^3 = C,
    // C^F = 3 and 0^3 = 3, the "2C33" below.
    const int image[4] = {0x1, 0xF, 0xC, 0x0}, screen[4] = {0x3, 0x3, 0xF, 0x3};
    // The image is first drawn in row 0 and captured from there; row 1 then plays the screen it is
    // combined with.
    for (int x = 0; x < 4; ++x) putpixel(x, 0, image[x]);
    std::vector<uint8_t> block(imagesize(0, 0, 3, 0));
    getimage(0, 0, 3, 0, block.data());
    for (int x = 0; x < 4; ++x) putpixel(x, 1, screen[x]);
    putimage(0, 1, block.data(), GetParam().op);
    EXPECT_EQ(row(0, 3, 1), GetParam().result);
}

// NOT_PUT ignores the screen: the complements of 1, F, C and 0 in four bits are E, 0, 3 and F.
INSTANTIATE_TEST_SUITE_P(all_five, put_operations,
                         ::testing::Values(put_case{COPY_PUT, "1FC."}, put_case{XOR_PUT, "2C33"},
                                           put_case{OR_PUT, "3FF3"}, put_case{AND_PUT, "13C."},
                                           put_case{NOT_PUT, "E.3F"}));

TEST_F(Images, are_clipped_at_the_viewport) {
    setfillstyle(SOLID_FILL, WHITE);
    bar(0, 0, 9, 9);
    std::vector<uint8_t> block(imagesize(0, 0, 9, 9));
    getimage(0, 0, 9, 9, block.data());
    // The block is captured before clearing, so whatever is lit afterwards comes from putimage().
    cleardevice();
    setviewport(100, 100, 104, 104, 1);
    // Relative to the viewport, the 10 by 10 block would cover x from 97 to 106 and y from 102 to
    // 111 on screen. The viewport cuts it on the left, right and bottom, leaving 100 to 104 by 102
    // to 104.
    putimage(-3, 2, block.data(), COPY_PUT);
    EXPECT_EQ(lit_box(), (box{100, 102, 104, 104}));
}

}  // namespace
