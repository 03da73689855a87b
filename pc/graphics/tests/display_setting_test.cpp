// PC_DISPLAY when the graphics library starts: a window asked for where
// none can be opened stops the program with status 2 naming the setting;
// by default the same machine runs headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "pc/graphics/graphics.h"
#include "pc/graphics/window.h"
#include "pc/machine.h"

#ifdef PC_SANITIZED
// SDL's start-up on a display that is not there goes through libdbus, which
// keeps global allocations for the life of the process (SDL does not shut
// it down); they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace {

using namespace pc;

// The display's variables as a case sets them (null: unset).
struct display_case {
    const char* label;
    const char* pc_display;
    const char* x11;
    const char* wayland;
    const char* message;  // a part of what standard error must say
};

const char* const display_variables[] = {"PC_DISPLAY", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                         "PC_SNAPSHOTS"};

class display_setting : public ::testing::TestWithParam<display_case> {
protected:
    void SetUp() override {
        for (const char* name : display_variables) {
            const char* value = getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        const display_case& c = GetParam();
        set("PC_DISPLAY", c.pc_display);
        set("DISPLAY", c.x11);
        set("WAYLAND_DISPLAY", c.wayland);
        reset_machine();
    }
    void TearDown() override {
        closegraph();
        graphresult();
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(display_variables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(display_variables[i]);
        }
    }
    static void set(const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
    }
    static void start_graphics() {
        int16_t driver = DETECT, mode = 0;
        initgraph(&driver, &mode, "");
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

using refused_display = display_setting;
using headless_display = display_setting;

TEST_P(refused_display, stops_the_program_with_status_2_naming_pc_display) {
    EXPECT_EXIT(start_graphics(), ::testing::ExitedWithCode(2), ::testing::HasSubstr(GetParam().message));
}

// An X display that is not there (":97") leaves SDL only its offscreen
// driver, which shows nothing.
INSTANTIATE_TEST_SUITE_P(
    table, refused_display,
    ::testing::Values(
        display_case{"window_with_no_display_named", "window", nullptr, nullptr,
                     "PC_DISPLAY=window: no window can be opened: neither DISPLAY nor WAYLAND_DISPLAY is set "
                     "(PC_DISPLAY=headless runs without one)"},
        display_case{"window_on_a_display_that_is_not_there", "window", ":97", nullptr,
                     "PC_DISPLAY=window: no window can be opened: "},
        display_case{"an_unknown_word", "glass", nullptr, nullptr,
                     "PC_DISPLAY=glass: expected window or headless"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(headless_display, starts_graphics_without_a_window) {
    start_graphics();
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_FALSE(graphics::window_is_open());
}

INSTANTIATE_TEST_SUITE_P(
    table, headless_display,
    ::testing::Values(display_case{"by_default_with_no_display", nullptr, nullptr, nullptr, ""},
                      display_case{"by_default_on_a_display_that_is_not_there", nullptr, ":97", nullptr, ""},
                      display_case{"when_asked", "headless", ":97", nullptr, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
