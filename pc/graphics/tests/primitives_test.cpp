// Lines, rectangles, bars, fill patterns, polygons and clipping, checked
// pixel by pixel.
#include <gtest/gtest.h>

#include "pc/graphics/graphics.h"
#include "pc/graphics/tests/fixture.h"

namespace {

using namespace pc;
using graphics_test::box;
using Lines = graphics_test::graphics_screen;
using Fills = graphics_test::graphics_screen;
using Clipping = graphics_test::graphics_screen;
using Polygons = graphics_test::graphics_screen;

// Draws small shapes on a headless VGA screen and compares the pixels read back with pictures
// written as text. The fixture starts graphics afresh for each test, so tests begin on an empty
// screen with default settings and change just what they need. Drawing calls take viewport
// coordinates, while picture, row and lit_box read the whole screen, which lets the clipping tests
// see pixels that stray outside a viewport. In the pictures a dot is colour 0 and a hex digit is
// the colour number, so WHITE shows as F and RED as 4.
struct style_case {
    int style;
    unsigned pattern;
    const char* pixels;
};

// Combines the started screen with a parameter, so each style is drawn on a screen of its own.
class line_styles : public graphics_test::graphics_screen, public ::testing::WithParamInterface<style_case> {};

TEST_P(line_styles, repeat_their_sixteen_pixel_pattern_along_the_line) {
    const style_case& c = GetParam();
    setcolor(WHITE);
    // The pattern argument matters for USERBIT_LINE; the named styles pass 0 here and must still
    // draw their own pattern.
    setlinestyle(c.style, c.pattern, NORM_WIDTH);
    line(0, 0, 31, 0);
    // A line of 32 pixels holds the sixteen-pixel pattern exactly twice, which shows that it
    // repeats without a shift.
    EXPECT_EQ(row(0, 31, 0), std::string(c.pixels) + c.pixels);
    // A vertical line follows the same pattern downwards.
    line(40, 0, 40, 15);
    // A picture one column wide comes back as sixteen strings of one character; joined, they can
    // be compared with the same pattern as the row.
    std::string column;
    for (const std::string& r : picture(40, 0, 40, 15)) column += r;
    EXPECT_EQ(column, c.pixels);
}

// 0x8001 sets the first and last of sixteen bits, so only the ends of each run are lit. A user
// pattern of 0 draws nothing at all and does not fall back to a solid line.
INSTANTIATE_TEST_SUITE_P(
    all_five, line_styles,
    ::testing::Values(style_case{SOLID_LINE, 0, "FFFFFFFFFFFFFFFF"}, style_case{DOTTED_LINE, 0, "FF..FF..FF..FF.."},
                      style_case{CENTER_LINE, 0, "FFFFFF...FFFF..."}, style_case{DASHED_LINE, 0, "FFFFF...FFFFF..."},
                      style_case{USERBIT_LINE, 0x8001, "F..............F"},
                      style_case{USERBIT_LINE, 0x0000, "................"}));

TEST_F(Lines, of_thickness_three_are_three_pixels_across_their_direction) {
    setcolor(RED);
    setlinestyle(SOLID_LINE, 0, THICK_WIDTH);
    // The extra pixels go one to each side: the line at y = 3 covers rows 2 to 4 and the one at x
    // = 12 covers columns 11 to 13. The ends are not lengthened, so x still runs from 2 to 8.
    line(2, 3, 8, 3);
    line(12, 1, 12, 6);
    EXPECT_EQ(picture(0, 0, 14, 7), (std::vector<std::string>{
                                        "...............",
                                        "...........444.",
                                        "..4444444..444.",
                                        "..4444444..444.",
                                        "..4444444..444.",
                                        "...........444.",
                                        "...........444.",
                                        "...............",
                                    }));
}

TEST_F(Lines, of_thickness_three_keep_their_style) {
    setcolor(WHITE);
    setlinestyle(DOTTED_LINE, 0, THICK_WIDTH);
    // All three rows show the same dots, so the pattern advances along the line and not with every
    // pixel drawn. Placing the line at y = 1 keeps its upper row on the screen.
    line(0, 1, 7, 1);
    EXPECT_EQ(picture(0, 0, 7, 2), (std::vector<std::string>{"FF..FF..", "FF..FF..", "FF..FF.."}));
}

TEST_F(Lines, include_both_ends_and_step_diagonally) {
    setcolor(GREEN);
    // Drawn from the lower right to the upper left, so the end point is reached with both
    // coordinates falling and must still be lit.
    line(3, 3, 0, 0);
    EXPECT_EQ(picture(0, 0, 4, 4), (std::vector<std::string>{"2....", ".2...", "..2..", "...2.", "....."}));
}

TEST_F(Lines, in_xor_mode_vanish_when_drawn_twice) {
    setcolor(YELLOW);
    putpixel(5, 0, BLUE);
    // From here lines combine with what is on the screen: over black, yellow stays 14, and a
    // second pass turns 14 back into 0 and 15 back into the blue 1.
    setwritemode(XOR_PUT);
    line(0, 0, 9, 0);
    EXPECT_EQ(row(0, 9, 0), "EEEEEFEEEE");  // 14 ^ 1 where the blue pixel was
    line(0, 0, 9, 0);
    // The outline is removed the same way, corners included, so the blue pixel is the one left
    // lit.
    rectangle(20, 20, 30, 25);
    rectangle(20, 20, 30, 25);
    EXPECT_EQ(row(0, 9, 0), ".....1....");
    EXPECT_EQ(lit_pixels(), 1);
}

TEST_F(Lines, lineto_and_linerel_draw_from_and_move_the_current_position) {
    setcolor(WHITE);
    // The position goes from (1, 1) to (4, 1), down to (4, 3), back to (1, 3) without drawing, and
    // then to (2, 3), which leaves the gap at x = 3 in the bottom row.
    moveto(1, 1);
    lineto(4, 1);
    linerel(0, 2);
    moverel(-3, 0);
    linerel(1, 0);
    EXPECT_EQ(getx(), 2);
    EXPECT_EQ(gety(), 3);
    EXPECT_EQ(picture(0, 0, 5, 4), (std::vector<std::string>{"......", ".FFFF.", "....F.", ".FF.F.", "......"}));
}

TEST_F(Lines, rectangle_outlines_without_touching_the_inside) {
    setcolor(CYAN);
    rectangle(5, 4, 1, 1);  // corners in any order
    EXPECT_EQ(picture(0, 0, 6, 5), (std::vector<std::string>{
                                       ".......",
                                       ".33333.",
                                       ".3...3.",
                                       ".3...3.",
                                       ".33333.",
                                       ".......",
                                   }));
}

TEST_F(Fills, bar_fills_its_corners_inclusive_and_draws_no_outline) {
    // The drawing colour differs from the fill colour so that an outline, if bar drew one, would
    // show up as F.
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, MAGENTA);
    bar(1, 1, 3, 2);
    EXPECT_EQ(picture(0, 0, 4, 3), (std::vector<std::string>{".....", ".555.", ".555.", "....."}));
}

struct pattern_case {
    int style;
    std::vector<std::string> rows;  // an 8x8 bar at the screen's origin
};

// Pairs the started screen with one fill style and the eight rows it should produce.
class fill_styles : public graphics_test::graphics_screen, public ::testing::WithParamInterface<pattern_case> {};

TEST_P(fill_styles, fill_with_the_pattern_in_the_fill_colour_and_the_rest_in_background) {
    setfillstyle(SOLID_FILL, WHITE);
    bar(0, 0, 7, 7);  // background must overwrite this
    // The second bar covers the first exactly. Pixels where the pattern is off must turn from
    // white to colour 0, so EMPTY_FILL erases the square even though its fill colour is WHITE.
    setfillstyle(GetParam().style, WHITE);
    bar(0, 0, 7, 7);
    EXPECT_EQ(picture(0, 0, 7, 7), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    named_styles, fill_styles,
    ::testing::Values(
        pattern_case{EMPTY_FILL, std::vector<std::string>(8, "........")},
        pattern_case{LINE_FILL, {"FFFFFFFF", "FFFFFFFF", "........", "........", "FFFFFFFF", "FFFFFFFF", "........", "........"}},
        pattern_case{LTSLASH_FILL, {".......F", "......F.", ".....F..", "....F...", "...F....", "..F.....", ".F......", "F......."}},
        pattern_case{XHATCH_FILL, {"F......F", ".F....F.", "..F..F..", "...FF...", "...FF...", "..F..F..", ".F....F.", "F......F"}},
        pattern_case{CLOSE_DOT_FILL, {"F...F...", "........", "..F...F.", "........", "F...F...", "........", "..F...F.", "........"}}));

// The slash lights column 7 of screen row 0 and column 6 of row 1, wherever the bar begins.
// Counted from the bar's left edge at 3, the pixels would be at 10 and 9 instead, and neighbouring
// bars would not join up.
TEST_F(Fills, patterns_are_anchored_to_the_screen_not_the_bar) {
    setfillstyle(LTSLASH_FILL, WHITE);
    bar(3, 0, 10, 1);
    EXPECT_EQ(picture(0, 0, 10, 1), (std::vector<std::string>{".......F...", "......F...."}));
}

TEST_F(Fills, a_user_pattern_is_used_and_reported) {
    // The highest bit is the leftmost pixel: 0xAA is 10101010, lighting columns 0 and 2 of the
    // four drawn, and 0x55 lights columns 1 and 3.
    const char pattern[8] = {char(0xAA), 0x55, char(0xAA), 0x55, char(0xAA), 0x55, char(0xAA), 0x55};
    setfillpattern(pattern, GREEN);
    bar(0, 0, 3, 1);
    EXPECT_EQ(picture(0, 0, 3, 1), (std::vector<std::string>{"2.2.", ".2.2"}));
    char back[8];
    getfillpattern(back);
    // Giving the length compares all eight bytes; the buffers are plain patterns with no
    // terminating zero.
    EXPECT_EQ(std::string(back, 8), std::string(pattern, 8));
    fillsettingstype settings;
    getfillsettings(&settings);
    // setfillpattern selects the user fill and its colour as well as storing the pattern, so no
    // setfillstyle call is needed.
    EXPECT_EQ(settings.pattern, USER_FILL);
    EXPECT_EQ(settings.color, GREEN);
}

TEST_F(Fills, bar3d_outlines_the_front_and_draws_the_depth_up_and_right) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, BLUE);
    // A depth of 4 shifts the back edges 4 columns right and 3 rows up: corner (2, 6) goes to (6,
    // 3) and (6, 9) to (10, 6). The fill covers the front face alone; the top and side are just
    // outlines.
    bar3d(2, 6, 6, 9, 4, 1);
    EXPECT_EQ(picture(0, 0, 11, 10), (std::vector<std::string>{
                                         "............",
                                         "............",
                                         "............",
                                         "......FFFFF.",
                                         "....FF..FFF.",
                                         "...F...F..F.",
                                         "..FFFFF...F.",
                                         "..F111F..F..",
                                         "..F111FFF...",
                                         "..FFFFF.....",
                                         "............",
                                     }));
}

TEST_F(Fills, bar3d_without_top_leaves_the_top_face_open_for_stacking) {
    setcolor(WHITE);
    setfillstyle(EMPTY_FILL, 0);
    bar3d(2, 6, 6, 9, 4, 0);
    // With the last argument 0 the side is still drawn up to its back corner at (10, 3), but the
    // back edge from x = 6 and the slanted edge through (3, 5) are missing.
    EXPECT_EQ(row(0, 11, 3), "..........F.");
    EXPECT_EQ(getpixel(3, 5), 0u);
}

TEST_F(Polygons, concave_shapes_leave_their_notch_empty) {
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, RED);
    // A U: two arms joined at the bottom.
    const int u[] = {0, 0, 3, 0, 3, 5, 6, 5, 6, 0, 9, 0, 9, 8, 0, 8};
    // The count is in points, not numbers: sixteen integers make eight corners. The notch covers
    // columns 4 and 5 down to row 4, and its floor at row 5 is outline.
    fillpoly(8, u);
    EXPECT_EQ(picture(0, 0, 9, 8), (std::vector<std::string>{
                                       "FFFF..FFFF",
                                       "F44F..F44F",
                                       "F44F..F44F",
                                       "F44F..F44F",
                                       "F44F..F44F",
                                       "F44FFFF44F",
                                       "F44444444F",
                                       "F44444444F",
                                       "FFFFFFFFFF",
                                   }));
}

TEST_F(Polygons, self_crossing_shapes_fill_by_the_even_odd_rule) {
    // The outline takes the background colour, so the lit pixels tested below come from the fill.
    setcolor(0);
    setfillstyle(SOLID_FILL, WHITE);
    // A five-pointed star drawn in one stroke: its centre is outside.
    const int star[] = {50, 0, 79, 90, 3, 34, 97, 34, 21, 90, 50, 0};
    // The first point is repeated as the sixth, closing the star explicitly. A ray leaving the
    // centre crosses its edges an even number of times, so the centre stays empty, while a ray
    // from a tip crosses an odd number.
    fillpoly(6, star);
    EXPECT_EQ(getpixel(50, 50), 0u);
    EXPECT_EQ(getpixel(50, 15), unsigned(WHITE));   // top point
    EXPECT_EQ(getpixel(15, 38), unsigned(WHITE));   // left point
    EXPECT_EQ(getpixel(75, 80), unsigned(WHITE));   // lower right point
}

TEST_F(Polygons, are_closed_automatically_and_outlined_in_the_current_colour) {
    setcolor(GREEN);
    setfillstyle(SOLID_FILL, WHITE);
    const int triangle[] = {0, 0, 6, 0, 0, 6};
    // Three points are enough: the side from (0, 6) back to (0, 0) is added by fillpoly and drawn
    // in green like the others.
    fillpoly(3, triangle);
    EXPECT_EQ(picture(0, 0, 6, 6), (std::vector<std::string>{
                                       "2222222",
                                       "2FFFF2.",
                                       "2FFF2..",
                                       "2FF2...",
                                       "2F2....",
                                       "22.....",
                                       "2......",
                                   }));
    setcolor(RED);
    const int open_v[] = {10, 0, 13, 3, 16, 0};
    drawpoly(3, open_v);  // drawpoly does not close
    // The V touches row 0 at its two ends; a closing side would have filled the row from 10 to 16.
    EXPECT_EQ(row(10, 16, 0), "4.....4");
}

TEST_F(Clipping, keeps_every_primitive_inside_the_viewport) {
    setviewport(10, 10, 19, 19, 1);
    setcolor(WHITE);
    setfillstyle(SOLID_FILL, WHITE);
    line(-5, 5, 30, 5);          // viewport-relative: screen row 15
    bar(-10, -10, 2, 2);         // top-left corner only
    // This and the following calls all reach past an edge. The circle's centre is the viewport's
    // bottom right pixel, the two single pixels lie one step outside on the left and right, and
    // the letter starts three pixels before the right edge.
    circle(9, 9, 6);
    fillellipse(0, 9, 4, 4);
    putpixel(-1, 0, WHITE);
    putpixel(10, 0, WHITE);
    outtextxy(7, 0, "W");
    const int big[] = {-50, -50, 50, -50, 50, 50};
    fillpoly(3, big);
    // The box is taken over the whole screen, so one stray pixel outside the viewport would
    // enlarge it, and its matching size shows that drawing reached all four edges.
    box lit = lit_box();
    EXPECT_EQ(lit, (box{10, 10, 19, 19}));
    EXPECT_EQ(row(0, 29, 15), "..........FFFFFFFFFF..........");
}

TEST_F(Clipping, can_be_turned_off_leaving_only_the_screen_edges) {
    setviewport(10, 10, 19, 19, 0);
    setcolor(WHITE);
    // Without clipping the viewport still shifts the origin: x from -5 to 30 becomes screen
    // columns 5 to 40, which is 36 pixels.
    line(-5, 5, 30, 5);
    EXPECT_EQ(row(0, 45, 15), ".....FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.....");
    line(-100, 0, -100, 5);  // entirely off the screen
    putpixel(1000, 1000, WHITE);
    // The count is still that of the first line, so the shapes beyond the screen did not wrap
    // round or land elsewhere.
    EXPECT_EQ(lit_pixels(), 36);
}

TEST_F(Clipping, a_viewport_off_the_screen_is_refused_and_nothing_changes) {
    setviewport(5, 5, 50, 50, 1);
    graphresult();
    // 640 is one past the last column of a 640-pixel screen. The second refusal has its left edge,
    // 30, to the right of its right edge, 20. Both must leave the earlier viewport in force.
    setviewport(10, 10, 640, 20, 1);
    EXPECT_EQ(graphresult(), grError);
    setviewport(30, 10, 20, 20, 1);
    EXPECT_EQ(graphresult(), grError);
    viewporttype view;
    getviewsettings(&view);
    EXPECT_EQ(view.left, 5);
    EXPECT_EQ(view.bottom, 50);
    EXPECT_EQ(view.clip, 1);
}

TEST_F(Clipping, clearviewport_clears_only_the_viewport_and_homes_the_position) {
    setfillstyle(SOLID_FILL, WHITE);
    bar(0, 0, 9, 0);
    setviewport(3, 0, 5, 5, 1);
    // The position is moved away from the origin first, as otherwise the check that it returns to
    // (0, 0) would prove nothing.
    moveto(2, 2);
    clearviewport();
    // The viewport spans columns 3 to 5, so those three go to background and the rest of the bar
    // survives.
    EXPECT_EQ(row(0, 9, 0), "FFF...FFFF");
    EXPECT_EQ(getx(), 0);
    EXPECT_EQ(gety(), 0);
}

}  // namespace
