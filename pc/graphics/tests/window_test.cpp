// The SDL window: what it shows, when it shows it, and the keys typed in it.
// SDL's dummy video driver stands in for a display, so these run on
// machines without one and open nothing on a reviewer's desktop; it draws
// with SDL's own software renderer, which leaves no GPU driver's leaks for
// the sanitized build to find.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/graphics/graphics.h"
#include "pc/graphics/display.h"
#include "pc/graphics/window.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"
#include "pc/graphics/tests/fixture.h"

namespace {

using namespace pc;

class window_screen : public graphics_test::graphics_screen {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("PC_DISPLAY", "window", 1);
        unsetenv("PC_SNAPSHOTS");
        setenv("PC_ADAPTER", adapter(), 1);
        // The window's frames come on the real clock, as in a program.
        machine_options options;
        options.virtual_clock = false;
        reset_machine(options);
        start();
        ASSERT_TRUE(graphics::window_is_open());
    }
    void TearDown() override {
        graphics_screen::TearDown();
        setenv("PC_DISPLAY", "headless", 1);
        graphics::display_graphics_mode();  // closes the window
        unsetenv("SDL_VIDEODRIVER");
    }

    // The window's pixel at a fraction of its width and height.
    static uint32_t shown_at(double across, double down) {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        EXPECT_TRUE(graphics::window_read_back(pixels, width, height));
        if (pixels.empty()) return 0xDEADBEEF;
        int x = int(across * width), y = int(down * height);
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }

    static void push_key(SDL_Keycode sym, uint16_t held = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = sym;
        event.key.keysym.mod = held;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Lets the machine take the window's events; true when a key arrived.
    static bool key_arrives() {
        for (int tries = 0; tries < 100; ++tries)
            if (kbhit()) return true;
        return false;
    }
};

TEST_F(window_screen, shows_the_screen_in_its_colours) {
    setfillstyle(SOLID_FILL, LIGHTRED);
    bar(0, 0, 63, 47);  // the top left tenth
    graphics::display_key_wait();
    EXPECT_EQ(shown_at(0.05, 0.05), 0xFF5555u);
    EXPECT_EQ(shown_at(0.15, 0.05), 0x000000u);
    EXPECT_EQ(shown_at(0.05, 0.15), 0x000000u);
}

TEST_F(window_screen, stretches_a_mode_of_fewer_lines_to_the_whole_picture) {
    setgraphmode(VGAMED);  // 640 x 350
    setfillstyle(SOLID_FILL, YELLOW);
    bar(0, 0, 639, 174);  // the top half
    graphics::display_key_wait();
    EXPECT_EQ(shown_at(0.5, 0.45), 0xFFFF55u);
    EXPECT_EQ(shown_at(0.5, 0.55), 0x000000u);
}

TEST_F(window_screen, shows_what_is_drawn_while_the_program_is_still_drawing) {
    graphics::display_key_wait();
    ASSERT_EQ(shown_at(0.05, 0.05), 0x000000u);
    setfillstyle(SOLID_FILL, LIGHTGREEN);
    bar(0, 0, 63, 47);
    // Keep drawing, never waiting for a key: the window's own frames must
    // bring the bar to the screen.
    auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        for (int i = 0; i < 1000; ++i) line(100, 100 + i % 50, 300, 200);
        shown = shown_at(0.05, 0.05) == 0x55FF55u;
    }
    EXPECT_TRUE(shown);
}

TEST_F(window_screen, keys_typed_in_it_reach_the_program) {
    push_key(SDLK_a);
    ASSERT_TRUE(key_arrives());
    EXPECT_EQ(getch(), 'a');
    push_key(SDLK_F1);
    ASSERT_TRUE(key_arrives());
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 0x3B);
    push_key(SDLK_a, KMOD_LSHIFT);
    ASSERT_TRUE(key_arrives());
    EXPECT_EQ(getch(), 'A');
}

TEST_F(window_screen, closing_it_or_ctrl_break_in_it_is_control_break) {
    ASSERT_FALSE(dos_break_pending());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    graphics::window_pump();
    EXPECT_TRUE(dos_break_pending());
    dos_reset();
    push_key(SDLK_PAUSE, KMOD_LCTRL);
    graphics::window_pump();
    EXPECT_TRUE(dos_break_pending());
    dos_reset();
}

}  // namespace
