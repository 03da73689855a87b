// Text: the bitmap font, the stroked fonts and their files, sizes,
// directions and justification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/graphics/graphics.h"
#include "pc/graphics/font_format.h"
#include "pc/graphics/fonts.h"
#include "pc/graphics/tests/fixture.h"

namespace {

using namespace pc;
using graphics_test::box;
using BitmapText = graphics_test::graphics_screen;
using StrokedText = graphics_test::graphics_screen;
using FontFiles = graphics_test::graphics_screen;

// A block glyph lights its whole cell, so the lit pixels coincide with the text box and its
// placement can be read straight off the screen.
const char full_block[] = "\xDB";  // every pixel of the 8x8 cell

TEST_F(BitmapText, draws_the_code_page_437_glyph_in_the_current_colour) {
    // Yellow is colour 14, which the picture shows as the hex digit E; a dot stands for an unlit
    // pixel.
    setcolor(YELLOW);
    outtextxy(0, 0, "A");
    EXPECT_EQ(picture(0, 0, 7, 7), (std::vector<std::string>{
                                       "..EEE...",
                                       ".EE.EE..",
                                       "EE...EE.",
                                       "EEEEEEE.",
                                       "EE...EE.",
                                       "EE...EE.",
                                       "EE...EE.",
                                       "........",
                                   }));
}

TEST_F(BitmapText, scales_every_font_pixel_to_a_square_of_the_size) {
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 3);
    EXPECT_EQ(textwidth("AB"), 48);
    EXPECT_EQ(textheight("AB"), 24);
    outtextxy(0, 0, "A");
    auto big = picture(0, 0, 23, 23);
    // The glyph's top row ..EEE... becomes 6 dark, 9 lit and 9 dark pixels at size 3. Screen rows
    // 0 to 2 repeat that font row, and row 3 starts the next one.
    EXPECT_EQ(big[0], "......FFFFFFFFF.........");
    EXPECT_EQ(big[2], big[0]);
    EXPECT_EQ(big[3], "...FFFFFF...FFFFFF......");
    // The A fills columns 0 to 6 and rows 0 to 6 of its cell, so its last lit pixel is at 7 * 3 -
    // 1 = 20, not at the cell's edge, 23.
    EXPECT_EQ(lit_box(), (box{0, 0, 20, 20}));
}

struct justify_case {
    int direction, horiz, vert;
    // Corners are inclusive. Two blocks in a row are 16 by 8 pixels, so centring at 100 starts
    // them at 100 - 8 = 92 across and 100 - 4 = 96 down.
    box expected;  // of two full blocks at (100, 100)
};

class text_justification : public graphics_test::graphics_screen,
                           public ::testing::WithParamInterface<justify_case> {};

TEST_P(text_justification, places_the_text_box_against_the_point) {
    const justify_case& c = GetParam();
    settextstyle(DEFAULT_FONT, c.direction, 1);
    settextjustify(c.horiz, c.vert);
    outtextxy(100, 100, (std::string(full_block) + full_block).c_str());
    EXPECT_EQ(lit_box(), c.expected);
}

// Right and bottom justification end the box one pixel before the point: 100 - 16 = 84 up to 99.
// In the vertical cases the extents swap to 8 across and 16 down, while the two justifications
// still refer to the screen's x and y.
INSTANTIATE_TEST_SUITE_P(
    horizontal_and_vertical, text_justification,
    ::testing::Values(justify_case{HORIZ_DIR, LEFT_TEXT, TOP_TEXT, {100, 100, 115, 107}},
                      justify_case{HORIZ_DIR, CENTER_TEXT, CENTER_TEXT, {92, 96, 107, 103}},
                      justify_case{HORIZ_DIR, RIGHT_TEXT, BOTTOM_TEXT, {84, 92, 99, 99}},
                      justify_case{VERT_DIR, LEFT_TEXT, TOP_TEXT, {100, 100, 107, 115}},
                      justify_case{VERT_DIR, CENTER_TEXT, CENTER_TEXT, {96, 92, 103, 107}},
                      justify_case{VERT_DIR, RIGHT_TEXT, BOTTOM_TEXT, {92, 84, 99, 99}}));

TEST_F(BitmapText, vertical_text_reads_upwards_with_the_tops_of_letters_to_the_left) {
    settextstyle(DEFAULT_FONT, VERT_DIR, 1);
    outtextxy(0, 0, "\xDF");  // upper half block: the top four rows
    // Turned text puts font row v in screen column left + v, so font rows 0 to 3 become columns 0
    // to 3, while the 8 font columns run up the screen.
    EXPECT_EQ(lit_box(), (box{0, 0, 3, 7}));
    cleardevice();
    outtextxy(0, 0, "\xDB\xDD");  // full block then left half block: the second sits above, on the left half...
    // ...of the column, which for upward text is its lower half.
    EXPECT_EQ(lit_box(), (box{0, 4, 7, 15}));
    // The string is 16 pixels long and position u along it lands on row 15 - u. The full block
    // takes rows 15 to 8, and the left half of the second character, u from 8 to 11, takes rows 7
    // to 4, leaving row 3 dark.
    EXPECT_EQ(getpixel(0, 4), unsigned(WHITE));
    EXPECT_EQ(getpixel(0, 3), 0u);
}

TEST_F(BitmapText, outtext_moves_the_position_only_for_left_justified_horizontal_text) {
    moveto(10, 20);
    outtext("abc");
    // Three characters of 8 pixels move x from 10 to 34.
    EXPECT_EQ(getx(), 34);
    EXPECT_EQ(gety(), 20);
    settextjustify(CENTER_TEXT, TOP_TEXT);
    outtext("abc");
    EXPECT_EQ(getx(), 34);
    // Left justification is restored first, so that the vertical direction alone must keep the
    // position from moving.
    settextjustify(LEFT_TEXT, TOP_TEXT);
    settextstyle(DEFAULT_FONT, VERT_DIR, 1);
    outtext("abc");
    EXPECT_EQ(getx(), 34);
}

TEST_F(StrokedText, sizes_scale_the_whole_height_from_the_nominal_size_four) {
    // At size 4 a capital is 21 pixels high (8 in the small font), and the
    // descenders reach 7 font units of 21 below the baseline; strokes cover
    // the rows at both ends.
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    // A failed load would leave the earlier font selected, and the measurements below would then
    // describe the wrong font.
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(textheight("H"), 21 + 7 + 1);
    int width4 = textwidth("Hello");
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 8);
    // The factor for size 8 is 2.5 and applies to the distance between the end rows, not to the
    // extra row: 28 * 2.5 + 1 = 71. Size 1 halves it to 14 + 1 = 15.
    EXPECT_EQ(textheight("H"), 71);
    EXPECT_NEAR(textwidth("Hello"), 2.5 * width4, 1);
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 1);
    EXPECT_EQ(textheight("H"), 15);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    // The small font scales by 8/21 at size 4, so its 28 units give 10.67, rounded to 11, plus one
    // row.
    EXPECT_EQ(textheight("H"), 12);
    settextstyle(SCRIPT_FONT, HORIZ_DIR, 4);  // its descenders reach 12 units down
    EXPECT_EQ(textheight("H"), 21 + 12 + 1);
}

// Lines one below the other as programs set them: centred on y, y growing
// by the next size's textheight(). The "Size" lines of TextDemo are one
// such pile.
TEST_F(StrokedText, lines_spaced_by_textheight_never_touch_in_any_font_or_size) {
    for (int font = TRIPLEX_FONT; font <= BOLD_FONT; ++font) {
        settextjustify(CENTER_TEXT, CENTER_TEXT);
        settextstyle(font, HORIZ_DIR, 1);
        int y = 20 + textheight("H");
        box previous;
        for (int i = 1; i <= 5; ++i) {
            // The small font runs through sizes 4 to 8 and the others through 1 to 5, so sizes
            // grow from line to line in either case.
            int size = font == SMALL_FONT ? i + 3 : i;
            settextstyle(font, HORIZ_DIR, size);
            // The new style must be in force before this call, because the step down is the height
            // of the line about to be drawn. For triplex sizes 1 and 2, heights 15 and 19, the
            // first box ends at y + 7 and the next starts at y + 10.
            y += textheight("H");
            // The previous line has to go, or the lit box would span both lines instead of
            // measuring this one.
            cleardevice();
            char text[16];
            std::snprintf(text, sizeof text, "Size %d gy", size);
            outtextxy(320, y, text);
            box line = lit_box();
            ASSERT_GE(line.bottom, line.top) << font << " size " << size;
            if (i > 1) {
                // Adjacent rows would already count as touching, so at least one dark row must lie
                // between the lines.
                EXPECT_LT(previous.bottom + 1, line.top) << "font " << font << " size " << size;
            }
            previous = line;
        }
    }
}

TEST_F(StrokedText, user_sizes_stretch_across_and_up_separately) {
    settextstyle(SANS_SERIF_FONT, HORIZ_DIR, 4);
    // Measured before the style changes, since both functions answer for the style in force when
    // they are called.
    int width = textwidth("Size"), height = textheight("Size");
    setusercharsize(5, 6, 3, 2);
    settextstyle(SANS_SERIF_FONT, HORIZ_DIR, USER_CHAR_SIZE);
    EXPECT_NEAR(textwidth("Size"), width * 5 / 6.0, 1);
    // The height includes one row that does not scale, so the result is close to 1.5 times rather
    // than exact: 28 + 1 = 29 rows would become 42 + 1 = 43, not 43.5.
    EXPECT_NEAR(textheight("Size"), height * 1.5, 1);
    // A zero divisor is refused before anything is stored, so the earlier factors stay and no
    // later scale divides by zero.
    setusercharsize(1, 0, 1, 1);
    EXPECT_EQ(graphresult(), grError);
}

TEST_F(StrokedText, hangs_capitals_from_the_top_and_stands_the_lowest_descender_on_the_bottom) {
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    settextjustify(LEFT_TEXT, TOP_TEXT);
    outtextxy(100, 100, "H");
    box top = lit_box();
    EXPECT_EQ(top.top, 100);
    EXPECT_EQ(top.bottom, 121);  // cap height 21 below the top
    // A glyph may start a little to the right of the pen, so a few empty columns are allowed
    // before the first stroke.
    EXPECT_LE(top.left - 100, 4);
    cleardevice();
    settextjustify(LEFT_TEXT, BOTTOM_TEXT);
    outtextxy(100, 100, "H");
    // Above y, as bitmap text is: the baseline 7 rows above the lowest
    // descender's row.
    EXPECT_EQ(lit_box().bottom, 99 - 7);
    cleardevice();
    outtextxy(100, 100, "g");
    EXPECT_EQ(lit_box().bottom, 99);
    cleardevice();
    settextjustify(RIGHT_TEXT, CENTER_TEXT);
    outtextxy(100, 100, "H");
    box right = lit_box();
    EXPECT_LE(right.right, 100);
    EXPECT_GE(right.right, 100 - 4);
    // The box's middle, 7 rows of descenders below the capital, is on y.
    EXPECT_NEAR((right.top + right.bottom + 7) / 2.0, 100, 1.5);
}

TEST_F(StrokedText, a_letter_reaching_above_the_capitals_hangs_from_the_top_of_the_box) {
    settextstyle(SIMPLEX_FONT, HORIZ_DIR, 4);  // its i's dot is above the capitals
    settextjustify(LEFT_TEXT, TOP_TEXT);
    outtextxy(100, 100, "i");
    EXPECT_EQ(lit_box().top, 100);
    // The lit box covers the whole letter, so this is the foot of the i's stem, kept before the
    // screen is cleared for the H.
    const int dot_bottom = lit_box().bottom;
    cleardevice();
    outtextxy(100, 100, "H");
    EXPECT_GT(lit_box().top, 100);
    EXPECT_EQ(lit_box().bottom, dot_bottom);  // both stand on the baseline
    // Rows from the top of the box to the baseline, both included, plus the 7 rows of descenders
    // below it.
    EXPECT_EQ(textheight("H"), lit_box().bottom - 100 + 1 + 7);
}

TEST_F(StrokedText, descenders_hang_below_the_baseline_inside_the_text_box) {
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    settextjustify(LEFT_TEXT, TOP_TEXT);
    outtextxy(100, 100, "g");
    // The capital's baseline is on row 121 and the 29-row box ends at 128, so the g must end on
    // row 127 or 128.
    EXPECT_GT(lit_box().bottom, 121 + 5);
    EXPECT_LT(lit_box().bottom, 100 + textheight("g"));
}

TEST_F(StrokedText, vertical_text_is_the_horizontal_text_turned_a_quarter_left) {
    settextstyle(GOTHIC_FONT, HORIZ_DIR, 4);
    settextjustify(LEFT_TEXT, TOP_TEXT);
    outtextxy(100, 100, "Lumbra");
    box flat = lit_box();
    auto flat_rows = picture(flat.left, flat.top, flat.right, flat.bottom);
    cleardevice();
    settextstyle(GOTHIC_FONT, VERT_DIR, 4);
    outtextxy(100, 300, "Lumbra");
    box upright = lit_box();
    EXPECT_NEAR(upright.right - upright.left, flat.bottom - flat.top, 1);
    EXPECT_NEAR(upright.bottom - upright.top, flat.right - flat.left, 1);
    // Pixel for pixel: (x, y) of the flat text is at (y, -x) of the upright.
    int mismatches = 0, lit = 0;
    // The two pictures are compared from the corners of their lit boxes, not of their text boxes.
    // A flat row becomes a column counted from the left, and a flat column becomes a row counted
    // up from the bottom.
    for (int y = 0; y <= flat.bottom - flat.top; ++y)
        for (int x = 0; x <= flat.right - flat.left; ++x) {
            bool a = flat_rows[size_t(y)][size_t(x)] != '.';
            bool b = getpixel(upright.left + y, upright.bottom - x) != 0;
            lit += a;
            mismatches += a != b;
        }
    // Two blank pictures would match perfectly, so enough lit pixels are required before the
    // mismatches mean anything.
    EXPECT_GT(lit, 100);
    EXPECT_LT(mismatches, lit / 20);  // rounding of stroke ends may differ
}

TEST_F(StrokedText, every_font_loads_and_draws_letters_digits_and_punctuation) {
    for (int font = TRIPLEX_FONT; font <= BOLD_FONT; ++font) {
        cleardevice();
        settextstyle(font, HORIZ_DIR, 4);
        ASSERT_EQ(graphresult(), grOk) << font;
        EXPECT_GT(textwidth("Az09!?"), 30) << font;
        outtextxy(10, 10, "Az09!?");
        EXPECT_GT(lit_pixels(), 100) << font;
        // Reading the settings back shows that the font was really selected, not that an earlier
        // one was kept and drawn.
        textsettingstype settings;
        gettextsettings(&settings);
        EXPECT_EQ(settings.font, font);
    }
}

TEST_F(FontFiles, a_missing_file_is_an_error_naming_it_and_keeps_the_font) {
    closegraph();
    start("/nonexistent-font-directory");
    // Size 2 differs both from the starting size and from the 4 requested next, so the check below
    // can tell that the whole style was kept, not just the font number.
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 2);
    settextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    // The code is saved because reading it resets the stored result, and both the comparison and
    // the message need it.
    int error = graphresult();
    EXPECT_EQ(error, grFontNotFound);
    EXPECT_STREQ(grapherrormsg(error), "Font file not found (TRIPLEX.HSF)");
    textsettingstype settings;
    gettextsettings(&settings);
    EXPECT_EQ(settings.font, DEFAULT_FONT);
    EXPECT_EQ(settings.charsize, 2);
    EXPECT_EQ(graphresult(), grOk);  // reading the result clears it
}

TEST_F(FontFiles, a_damaged_file_is_an_invalid_font) {
    // The process number keeps test runs going on at the same time out of each other's
    // directories.
    std::string directory = ::testing::TempDir() + "graphics_fonts_" + std::to_string(getpid());
    std::filesystem::create_directories(directory);
    // The text opens with the four characters a real font starts with, so the refusal has to come
    // from what follows them. The temporary stream closes at the end of the statement, so the file
    // is complete before it is loaded.
    std::ofstream(directory + "/GOTHIC.HSF") << "LHF1 but not really a font";
    closegraph();
    start(directory.c_str());
    settextstyle(GOTHIC_FONT, HORIZ_DIR, 4);
    int error = graphresult();
    EXPECT_EQ(error, grInvalidFont);
    EXPECT_STREQ(grapherrormsg(error), "Invalid font file (GOTHIC.HSF)");
    std::filesystem::remove_all(directory);
}

// Tries the numbers just outside the valid range of 0 to 10. The range check comes before a font
// is looked up, and reading the first result clears it, so the second error is a new one.
TEST_F(FontFiles, font_numbers_beyond_ten_are_refused) {
    settextstyle(11, HORIZ_DIR, 1);
    EXPECT_EQ(graphresult(), grInvalidFontNum);
    settextstyle(-1, HORIZ_DIR, 1);
    EXPECT_EQ(graphresult(), grInvalidFontNum);
}

// A well-formed font of one character, '!', a single stroke.
std::vector<uint8_t> tiny_font() {
    // The 24 bytes are 12 of header, 4 for the character's entry and 8 of strokes. The damage
    // cases below address them by position, so a change of layout here means changing their
    // offsets too.
    std::vector<uint8_t> f = {'L', 'H', 'F', '1', '!', 1, 20, 5, 10, 0, 8, 0,  // header, 8 stroke bytes
                              0, 0, 6, 0,                                       // '!' at offset 0, advance 6
                              3, uint8_t(-20), 3, 0, uint8_t(-128), 0, uint8_t(-128), 1};
    return f;
}

TEST(font_parsing, reads_a_well_formed_file) {
    auto bytes = tiny_font();
    auto font = pc::graphics::parse_font(bytes.data(), bytes.size());
    ASSERT_NE(font, nullptr);
    const auto* glyph = font->glyph('!');
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->advance, 6);
    ASSERT_EQ(glyph->points.size(), 2u);
    // The first point places the pen and the second draws to it, so two points make one stroke.
    EXPECT_FALSE(glyph->points[0].pen_down);
    EXPECT_TRUE(glyph->points[1].pen_down);
    EXPECT_EQ(glyph->points[0].y, -20);
    // The quote follows '!' directly and lies just past the one character in the font. Measuring
    // and drawing rely on this null to skip characters that a font lacks.
    EXPECT_EQ(font->glyph('"'), nullptr);
}

TEST(font_parsing, refuses_damaged_files_without_reading_past_them) {
    struct damage {
        const char* what;
        size_t at;
        int value;  // -1: cut the file at `at`
    };
    // Most values sit next to a limit. The strokes take 8 bytes, so lengths 7 and 9 are both wrong
    // and offset 8 is the first one outside. A count of 250 from '!', code 33, would end at 282.
    // The cuts fall inside the 12-byte header and halfway through the strokes.
    const damage cases[] = {
        {"magic", 0, 'X'},
        {"count runs past 255", 5, 250},
        {"zero characters", 5, 0},
        {"zero cap height", 6, 0},
        {"stroke length too long", 10, 9},
        {"stroke length too short", 10, 7},
        {"offset past the strokes", 12, 8},
        {"no end command", 22, 0},
        {"unknown command", 23, 7},
        {"truncated header", 7, -1},
        {"truncated strokes", 20, -1},
    };
    for (const damage& d : cases) {
        // Each case starts from a fresh good font, so a refusal can be put down to that one
        // change.
        auto bytes = tiny_font();
        if (d.value < 0)
            bytes.resize(d.at);
        else
            bytes[d.at] = uint8_t(d.value);
        EXPECT_EQ(pc::graphics::parse_font(bytes.data(), bytes.size()), nullptr) << d.what;
    }
}

TEST(font_parsing, accepts_every_shipped_font_file) {
    for (int number = 1; number <= 10; ++number) {
        int error = grOk;
        std::string file;
        auto font = pc::graphics::load_font(number, pc::graphics::program_directory(), error, file);
        ASSERT_NE(font, nullptr) << file << " error " << error;
        EXPECT_EQ(font->first, 32) << file;
        // Starting at 32, 95 characters reach to '~', code 126, which covers printable ASCII.
        EXPECT_GE(font->glyphs.size(), 95u) << file;
        // The expected heights in the size tests are worked out from capitals of 21 units, in the
        // small font as well.
        EXPECT_EQ(font->cap_height, 21) << file;
    }
}

TEST(font_parsing, every_character_with_strokes_moves_the_pen_on) {
    // A character of no width is drawn over by the next one. Script and
    // italic letters reach into their neighbours (a script j spans twice
    // its width), but none by more than that.
    for (int number = 1; number <= 10; ++number) {
        int error = grOk;
        std::string file;
        auto font = pc::graphics::load_font(number, pc::graphics::program_directory(), error, file);
        ASSERT_NE(font, nullptr) << file;
        for (int code = '!'; code <= '~'; ++code) {
            const auto* glyph = font->glyph(uint8_t(code));
            ASSERT_NE(glyph, nullptr) << file << " " << char(code);
            if (glyph->points.empty()) continue;
            // The limits start reversed, at the ends of the signed byte range, so the first point
            // sets both of them.
            int left = 127, right = -128;
            for (const auto& point : glyph->points) {
                left = std::min(left, int(point.x));
                right = std::max(right, int(point.x));
            }
            // The strokes may span up to three times the advance: 18 units for an advance of 6.
            // With no advance, a character of any breadth fails.
            EXPECT_GE(3 * glyph->advance, right - left) << file << " " << char(code);
        }
    }
}

}  // namespace
