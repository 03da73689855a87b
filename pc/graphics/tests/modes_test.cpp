// Adapters, modes, errors, palettes, text mode, snapshots and window keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/graphics/graphics.h"
#include "pc/graphics/display.h"
#include "pc/graphics/keys.h"
#include "pc/graphics/png.h"
#include "pc/machine.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/screen.h"
#include "pc/graphics/tests/fixture.h"

#include <SDL2/SDL_keycode.h>

namespace {

using namespace pc;
using graphics_test::box;
using Modes = graphics_test::graphics_screen;
using Palette = graphics_test::graphics_screen;
using Snapshots = graphics_test::graphics_screen;

// Drives the graphics library through its public calls on a headless machine and checks which
// adapter and mode it picks, what it reports for refused calls, and what the palette, text mode,
// snapshots and key translation produce. Tests steer it with process-wide environment variables,
// which must be in place before the initgraph that is meant to obey them. Errors come back through
// graphresult, which clears the code as it returns it, so the order of reads matters. Fixtures
// close graphics and unset variables afterwards because later tests share the same process.
struct adapter_case {
    const char* setting;
    int driver, mode, maxx, maxy, maxcolor;
    const char* driver_name;
    const char* mode_name;
};

// Unlike graphics_screen, this fixture leaves graphics closed, so the test can call detectgraph
// first and then initgraph on the same fresh machine.
class adapters : public ::testing::TestWithParam<adapter_case> {
protected:
    void SetUp() override {
        setenv("PC_DISPLAY", "headless", 1);
        unsetenv("PC_SNAPSHOTS");
        setenv("PC_ADAPTER", GetParam().setting, 1);
        reset_machine();
    }
    // Reading graphresult after closegraph discards a pending error code, which would otherwise be
    // the first thing the next test reads.
    void TearDown() override {
        closegraph();
        graphresult();
        unsetenv("PC_ADAPTER");
    }
};

TEST_P(adapters, are_detected_with_their_best_mode) {
    const adapter_case& c = GetParam();
    int16_t driver = DETECT, mode = 0;
    detectgraph(&driver, &mode);
    EXPECT_EQ(driver, c.driver);
    EXPECT_EQ(mode, c.mode);
    // detectgraph has replaced DETECT with the driver it found. Without this reset, initgraph
    // would be asked for that driver by number and its own detection would go untested.
    driver = DETECT;
    initgraph(&driver, &mode, "");
    ASSERT_EQ(graphresult(), grOk);
    EXPECT_EQ(driver, c.driver);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(getmaxx(), c.maxx);
    EXPECT_EQ(getmaxy(), c.maxy);
    EXPECT_EQ(getmaxcolor(), c.maxcolor);
    // The drawing colour starts at the mode's highest colour: 15 on VGA and EGA, 1 on CGA and
    // Hercules in these modes.
    EXPECT_EQ(getcolor(), c.maxcolor);
    EXPECT_STREQ(getdrivername(), c.driver_name);
    EXPECT_STREQ(getmodename(mode), c.mode_name);
    EXPECT_EQ(getgraphmode(), c.mode);
    // The best mode is also the highest mode number the driver accepts, so the same expected value
    // serves both checks.
    EXPECT_EQ(getmaxmode(), c.mode);
    // Everything drawn lands on the screen the mode has.
    setfillstyle(SOLID_FILL, getmaxcolor());
    // The bar overshoots every edge, so clipping has to cut it to the screen; the far corner,
    // (639, 479) on VGA, must still be filled.
    bar(-10, -10, 10000, 10000);
    EXPECT_EQ(getpixel(c.maxx, c.maxy), unsigned(c.maxcolor));
}

// maxx and maxy are the last valid coordinates, one less than the size in the mode's name: 719 and
// 347 for 720 x 348.
INSTANTIATE_TEST_SUITE_P(
    all_four, adapters,
    ::testing::Values(adapter_case{"vga", VGA, VGAHI, 639, 479, 15, "VGA", "640 x 480 VGA"},
                      adapter_case{"ega", EGA, EGAHI, 639, 349, 15, "EGA", "640 x 350 EGA"},
                      adapter_case{"cga", CGA, CGAHI, 639, 199, 1, "CGA", "640 x 200 CGA"},
                      adapter_case{"herc", HERCMONO, HERCMONOHI, 719, 347, 1, "HERC", "720 x 348 HERC"}),
    [](const auto& info) { return std::string(info.param.setting); });

// EXPECT_EXIT runs initgraph in a child process, so the exit does not end the test run. The
// variable was set in the parent, which therefore has to unset it itself.
TEST(adapter_setting, a_bad_value_stops_with_status_2_naming_it) {
    setenv("PC_ADAPTER", "mda", 1);
    int16_t driver = DETECT, mode = 0;
    EXPECT_EXIT(initgraph(&driver, &mode, ""), ::testing::ExitedWithCode(2), "PC_ADAPTER=mda");
    unsetenv("PC_ADAPTER");
}

TEST(adapter_setting, a_driver_the_adapter_cannot_run_is_not_detected) {
    setenv("PC_DISPLAY", "headless", 1);
    setenv("PC_ADAPTER", "cga", 1);
    reset_machine();
    // The table separates three refusals: a real driver that a CGA cannot run, a CGA mode number
    // that does not exist, and a number that is no driver. The mode is irrelevant when the driver
    // itself is at fault.
    struct {
        int16_t driver, mode;
        int error;
    } cases[] = {{VGA, VGAHI, grNotDetected}, {HERCMONO, 0, grNotDetected}, {MCGA, 0, grNotDetected},
                 {CGA, 7, grInvalidMode}, {42, 0, grInvalidDriver}, {-3, 0, grInvalidDriver}};
    for (auto c : cases) {
        // initgraph writes through both pointers, and on failure the error code replaces the
        // driver number, so every round works on fresh copies.
        int16_t driver = c.driver, mode = c.mode;
        initgraph(&driver, &mode, "");
        EXPECT_EQ(driver, c.error) << c.driver;
        EXPECT_EQ(graphresult(), c.error) << c.driver;
    }
    // After six refusals a valid request must still succeed. It names a mode other than the best
    // one: 320 pixels across gives 319, and four colours give a highest colour of 3.
    int16_t driver = CGA, mode = CGAC1;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(getmaxx(), 319);
    EXPECT_EQ(getmaxcolor(), 3);
    closegraph();
    unsetenv("PC_ADAPTER");
}

// Closing graphics and reading the result first gives a known start, whatever ran earlier in the
// process.
TEST(before_initgraph, drawing_does_nothing_and_reports_no_graphics) {
    reset_machine();
    closegraph();
    graphresult();
    line(0, 0, 10, 10);
    EXPECT_EQ(graphresult(), grNoInitGraph);
    EXPECT_STREQ(grapherrormsg(grNoInitGraph), "Graphics not initialized (use initgraph)");
    // The read above has cleared the error from line, so the next grNoInitGraph can come only from
    // getpixel, which returns 0 when it has no screen. The second read in a row then yields grOk.
    EXPECT_EQ(getpixel(0, 0), 0u);
    EXPECT_EQ(graphresult(), grNoInitGraph);
    EXPECT_EQ(graphresult(), grOk);
}

TEST_F(Modes, start_with_every_setting_at_its_default) {
    viewporttype view;
    getviewsettings(&view);
    EXPECT_EQ(view.right, 639);
    EXPECT_EQ(view.bottom, 479);
    EXPECT_EQ(view.clip, 1);
    linesettingstype line_settings;
    getlinesettings(&line_settings);
    EXPECT_EQ(line_settings.linestyle, SOLID_LINE);
    EXPECT_EQ(line_settings.thickness, NORM_WIDTH);
    fillsettingstype fill;
    getfillsettings(&fill);
    EXPECT_EQ(fill.pattern, SOLID_FILL);
    EXPECT_EQ(fill.color, 15);
    textsettingstype text;
    gettextsettings(&text);
    EXPECT_EQ(text.font, DEFAULT_FONT);
    EXPECT_EQ(text.direction, HORIZ_DIR);
    EXPECT_EQ(text.charsize, 1);
    EXPECT_EQ(text.horiz, LEFT_TEXT);
    EXPECT_EQ(text.vert, TOP_TEXT);
    // On a 4:3 monitor 640 x 480 has square pixels, since 640 / 480 is 4 / 3, hence equal aspect
    // values.
    int xasp, yasp;
    getaspectratio(&xasp, &yasp);
    EXPECT_EQ(xasp, yasp);
}

TEST_F(Modes, text_mode_and_back_clears_the_screen_and_resets_the_settings) {
    int mode = getgraphmode();
    // The colour, the viewport and one pixel are moved off their defaults so that a setting left
    // over after the return to graphics would show. With this viewport, putpixel(0, 0) lights
    // screen pixel (10, 10).
    setcolor(RED);
    setviewport(10, 10, 20, 20, 1);
    putpixel(0, 0, WHITE);
    restorecrtmode();
    line(0, 0, 5, 5);
    EXPECT_EQ(graphresult(), grNoInitGraph);  // no drawing in text mode
    setgraphmode(mode);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(getcolor(), WHITE);
    viewporttype view;
    getviewsettings(&view);
    EXPECT_EQ(view.left, 0);
    EXPECT_EQ(lit_pixels(), 0);
    // VGA has no mode 7. The result was read after the successful switch, so this error belongs to
    // this call.
    setgraphmode(7);
    EXPECT_EQ(graphresult(), grInvalidMode);
}

TEST_F(Modes, ega_circles_are_corrected_for_its_tall_pixels) {
    // SetUp has already started VGA, so graphics must be closed before the adapter is changed and
    // started again. TearDown unsets PC_ADAPTER.
    closegraph();
    setenv("PC_ADAPTER", "ega", 1);
    start();
    int xasp, yasp;
    getaspectratio(&xasp, &yasp);
    // The ratio is a pixel's width over its height, 4/640 against 3/350, which comes to about
    // 0.729.
    EXPECT_NEAR(double(xasp) / yasp, 350.0 * 4 / (640 * 3), 0.001);
    setcolor(WHITE);
    circle(200, 100, 80);
    EXPECT_EQ(lit_box(), (box{120, 42, 280, 158}));  // 80 * 0.729 = 58 rows up and down
}

// Colours collapse to 1 instead of losing their upper bits: RED is 4 and YELLOW is 14, both even,
// so keeping just the lowest bit would make them vanish.
TEST_F(Modes, two_colour_modes_show_every_nonzero_colour) {
    closegraph();
    setenv("PC_ADAPTER", "herc", 1);
    start();
    putpixel(1, 1, RED);
    setcolor(YELLOW);
    line(0, 5, 3, 5);
    EXPECT_EQ(getpixel(1, 1), 1u);
    EXPECT_EQ(row(0, 3, 5), "1111");
}

TEST_F(Palette, entries_change_the_shown_colour_of_what_is_already_drawn) {
    putpixel(0, 0, BLUE);
    std::vector<uint32_t> pixels;
    int width, height;
    // render_screen turns colour numbers into 0xRRGGBB through the current palette. Pixel 0 holds
    // BLUE and pixel 1 the background, so later palette changes can be seen without drawing again.
    graphics::render_screen(pixels, width, height);
    ASSERT_EQ(width, 640);
    EXPECT_EQ(pixels[0], 0x0000AAu);
    EXPECT_EQ(pixels[1], 0x000000u);
    setpalette(BLUE, 0x3F);  // all six bits: white
    setbkcolor(RED);
    graphics::render_screen(pixels, width, height);
    EXPECT_EQ(pixels[0], 0xFFFFFFu);
    EXPECT_EQ(pixels[1], 0xAA0000u);
    EXPECT_EQ(getbkcolor(), RED);
    // Entry BLUE now holds 0x3F, so changing that register recolours pixel 0. The expected value
    // fits six-bit components scaled by 255 / 63: 0x80 becomes 32, then 129 or 0x81, while 0x40
    // becomes 16, then 64 or 0x40.
    setrgbpalette(0x3F, 0x40, 0x80, 0xFF);  // the register behind that value
    graphics::render_screen(pixels, width, height);
    EXPECT_EQ(pixels[0], 0x4081FFu);
    // Restoring the default palette also resets entry 0, which setbkcolor had made red, so the
    // background is black again.
    setallpalette(getdefaultpalette());
    graphics::render_screen(pixels, width, height);
    EXPECT_EQ(pixels[1], 0x000000u);
}

TEST_F(Palette, values_out_of_range_are_refused) {
    palettetype before;
    getpalette(&before);
    // Both calls miss by one: colour values end at 63 and entries at 15. Reading the result
    // between them ties each error to its own call, and comparing the palettes shows that neither
    // changed an entry.
    setpalette(1, 64);
    EXPECT_EQ(graphresult(), grError);
    setpalette(16, 1);
    EXPECT_EQ(graphresult(), grError);
    palettetype after;
    getpalette(&after);
    EXPECT_EQ(std::vector<int8_t>(before.colors, before.colors + 16), std::vector<int8_t>(after.colors, after.colors + 16));
    EXPECT_EQ(after.size, 16);
    // In the EGA's six-bit encoding 20 is 0x14, red at two thirds and green at one third.
    EXPECT_EQ(after.colors[6], 20);  // brown
}

// Starts graphics with snapshots on, writing below a directory of this process's own that is
// removed before and after each test.
class snapshot_directory : public graphics_test::graphics_screen {
protected:
    void SetUp() override {
        directory = ::testing::TempDir() + "graphics_snapshots_" + std::to_string(getpid());
        std::filesystem::remove_all(directory);
        setenv("PC_SNAPSHOTS", (directory + "/made/by/the/library").c_str(), 1);
        graphics_screen::SetUp();
        // The base SetUp unsets PC_SNAPSHOTS before starting graphics, so the variable is set
        // again and graphics restarted. The nested path does not exist yet; the library has to
        // create it.
        setenv("PC_SNAPSHOTS", (directory + "/made/by/the/library").c_str(), 1);
        closegraph();
        start();
    }
    void TearDown() override {
        // Graphics closes while the directory still exists; the variable and the files go
        // afterwards.
        graphics_screen::TearDown();
        unsetenv("PC_SNAPSHOTS");
        std::filesystem::remove_all(directory);
    }
    std::string directory;
};

TEST_F(snapshot_directory, key_presses_write_numbered_pngs_of_the_screen) {
    // Counts are compared with this starting value because earlier tests in the same process may
    // already have written snapshots.
    int before = graphics::snapshot_count();
    setfillstyle(SOLID_FILL, LIGHTRED);
    bar(10, 20, 29, 39);
    keyboard_type(key_enter);
    std::string first = graphics::last_snapshot();
    EXPECT_EQ(graphics::snapshot_count(), before + 1);
    int width, height;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(graphics::read_png(first, width, height, pixels)) << first;
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // Pixels are stored row by row, so (x, y) is at y * 640 + x. This is the bar's top left
    // corner, and the next check looks one row above it.
    EXPECT_EQ(pixels[size_t(20 * 640 + 10)], 0xFF5555u);
    EXPECT_EQ(pixels[size_t(19 * 640 + 10)], 0x000000u);
    keyboard_type(key_escape);
    EXPECT_NE(graphics::last_snapshot(), first);
    EXPECT_EQ(graphics::snapshot_count(), before + 2);
}

TEST_F(snapshot_directory, in_text_mode_show_the_text_screen_at_4_to_3) {
    // A cell holds the character in its low byte and the attribute in its high byte; 0x1E is
    // foreground 14 on background 1. This one is written while graphics is on, to show that the
    // switch to text clears it.
    screen_put_cell(1, 0, uint16_t(0x1E00 | 'B'));
    restorecrtmode();  // the BIOS mode switch clears the text screen
    EXPECT_EQ(screen_mode(), video_mode_colour_text);
    EXPECT_EQ(screen_cell(1, 0), blank_cell());
    screen_put_cell(0, 0, uint16_t(0x1E00 | 'A'));  // yellow on blue
    keyboard_type(key_enter);
    int width, height;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(graphics::read_png(graphics::last_snapshot(), width, height, pixels));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);  // 25 rows of 16 lines, stretched from 400
    EXPECT_EQ(pixels[2], 0xFFFF55u);  // the top of the A
    EXPECT_EQ(pixels[0], 0x0000AAu);  // its background
    EXPECT_EQ(pixels[640 + 2], 0xFFFF55u);  // rows are doubled
    EXPECT_EQ(pixels[size_t(479 * 640)], 0x000000u);  // the last row is the screen's last
}

TEST_F(snapshot_directory, a_screen_drawn_on_while_waiting_for_a_key_is_kept_as_it_is_when_the_key_comes) {
    int before = graphics::snapshot_count();
    // Waiting for a key writes nothing by itself. The bar is drawn after the wait begins, so
    // finding it in the file shows that the picture is taken when the key arrives.
    graphics::display_key_wait();  // e.g. the program polls for a key...
    EXPECT_EQ(graphics::snapshot_count(), before);
    setfillstyle(SOLID_FILL, WHITE);
    bar(0, 0, 9, 9);                // ...and draws until one comes
    keyboard_type(key_enter);
    ASSERT_EQ(graphics::snapshot_count(), before + 1);
    int width, height;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(graphics::read_png(graphics::last_snapshot(), width, height, pixels));
    EXPECT_EQ(pixels[0], 0xFFFFFFu);
    // Clearing the screen or leaving graphics writes nothing more.
    cleardevice();
    closegraph();
    EXPECT_EQ(graphics::snapshot_count(), before + 1);
}

// Each mode's snapshot is the picture a 4:3 monitor shows: as wide as the
// mode, three quarters of that high; a bar over the top half of the mode's
// lines fills the top half of the picture.
struct four_thirds_case {
    const char* name;
    const char* adapter;
    int driver, mode;
    int width, height;  // of the snapshot
};

class snapshot_shape : public snapshot_directory, public ::testing::WithParamInterface<four_thirds_case> {
protected:
    // The base SetUp calls this virtual method when it sets PC_ADAPTER, so the right adapter is
    // present before graphics first starts.
    const char* adapter() const override { return GetParam().adapter; }
};

TEST_P(snapshot_shape, is_4_to_3_as_the_window_shows_it) {
    const four_thirds_case& c = GetParam();
    // SetUp has opened the adapter's best mode; it is closed so that the case can ask for its own,
    // such as 640 x 350 on VGA.
    closegraph();
    int16_t driver = int16_t(c.driver), mode = int16_t(c.mode);
    initgraph(&driver, &mode, "");
    ASSERT_EQ(graphresult(), grOk);
    setfillstyle(SOLID_FILL, getmaxcolor());
    bar(0, 0, getmaxx(), (getmaxy() + 1) / 2 - 1);
    keyboard_type(key_enter);
    int width, height;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(graphics::read_png(graphics::last_snapshot(), width, height, pixels));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_NE(pixels[size_t((height / 2 - 1) * width)], 0x000000u);
    EXPECT_EQ(pixels[size_t((height / 2 + 1) * width)], 0x000000u);
    EXPECT_EQ(pixels[size_t((height - 1) * width + width - 1)], 0x000000u);
}

// Heights follow from the width alone: 320 gives 240, and 720 gives 540 although the Hercules mode
// has 348 lines.
INSTANTIATE_TEST_SUITE_P(
    modes, snapshot_shape,
    ::testing::Values(four_thirds_case{"vga_640x480", "vga", VGA, VGAHI, 640, 480},
                      four_thirds_case{"vga_640x350", "vga", VGA, VGAMED, 640, 480},
                      four_thirds_case{"ega_640x350", "ega", EGA, EGAHI, 640, 480},
                      four_thirds_case{"ega_640x200", "ega", EGA, EGALO, 640, 480},
                      four_thirds_case{"cga_320x200", "cga", CGA, CGAC0, 320, 240},
                      four_thirds_case{"cga_640x200", "cga", CGA, CGAHI, 640, 480},
                      four_thirds_case{"herc_720x348", "herc", HERCMONO, HERCMONOHI, 720, 540}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x12 is the BIOS number of the 640 x 480 sixteen-colour mode. TearDown calls closegraph once
// more, so closing twice has to work.
TEST_F(Modes, graphics_modes_are_the_bios_video_mode_until_text_mode_returns) {
    EXPECT_EQ(screen_mode(), 0x12);
    closegraph();
    EXPECT_EQ(screen_mode(), video_mode_colour_text);
}

TEST(png_files, round_trip_their_pixels) {
    // Colours such as 0x123456 have three different bytes, so swapped channels would show, and a 3
    // by 2 picture would expose swapped width and height.
    std::vector<uint32_t> pixels = {0x000000, 0xFFFFFF, 0x123456, 0xABCDEF, 0xFF0000, 0x00FF00};
    std::string path = ::testing::TempDir() + "graphics_png_" + std::to_string(getpid()) + ".png";
    std::string error;
    ASSERT_TRUE(graphics::write_png(path, 3, 2, pixels, error)) << error;
    int width, height;
    std::vector<uint32_t> back;
    ASSERT_TRUE(graphics::read_png(path, width, height, back));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(back, pixels);
    std::filesystem::remove(path);
    // A failed write returns false and puts its reason in error instead of stopping the program.
    EXPECT_FALSE(graphics::write_png("/nonexistent-dir/x.png", 3, 2, pixels, error));
    EXPECT_FALSE(error.empty());
}

TEST(window_keys, become_bios_key_codes) {
    using graphics::key_modifiers;
    using graphics::pc_key;
    using graphics::translate_key;
    key_modifiers none, shift, ctrl, alt;
    shift.shift = true;
    ctrl.ctrl = true;
    alt.alt = true;
    // A code carries the scan code in its high byte and the character in its low byte. The A key
    // is 0x1E: plain it gives 0x61, with Shift 0x41, with Ctrl 0x01. Keys without a character,
    // such as F1 or Alt+X, have 0 there.
    struct {
        int32_t sdl;
        key_modifiers held;
        uint16_t code;
    } cases[] = {
        {SDLK_a, none, 0x1E61},      {SDLK_a, shift, 0x1E41},  {SDLK_a, ctrl, 0x1E01},   {SDLK_x, alt, 0x2D00},
        {SDLK_ESCAPE, none, 0x011B}, {SDLK_RETURN, none, 0x1C0D}, {SDLK_SPACE, none, 0x3920},
        {SDLK_1, shift, 0x0221},     {SDLK_SLASH, none, 0x352F}, {SDLK_F1, none, 0x3B00}, {SDLK_F1, shift, 0x5400},
        {SDLK_F12, none, 0x8600},    {SDLK_UP, none, 0x4800},  {SDLK_PAGEDOWN, none, 0x5100},
        {SDLK_LEFT, ctrl, 0x7300},   {SDLK_KP_7, none, 0x4737}, {SDLK_KP_0, none, 0x5230},
    };
    for (auto c : cases) {
        pc_key key = translate_key(c.sdl, c.held);
        EXPECT_EQ(key.what, pc_key::kind::key) << c.sdl;
        EXPECT_EQ(key.code, c.code) << std::hex << c.sdl;
    }
    // Ctrl+C and Ctrl+Pause are reported as a break, not as a key code, and a modifier pressed
    // alone yields nothing.
    EXPECT_EQ(translate_key(SDLK_c, ctrl).what, pc_key::kind::control_break);
    EXPECT_EQ(translate_key(SDLK_PAUSE, ctrl).what, pc_key::kind::control_break);
    EXPECT_EQ(translate_key(SDLK_LSHIFT, none).what, pc_key::kind::none);
}

}  // namespace
