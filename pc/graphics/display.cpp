#include "pc/graphics/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "pc/clock.h"
#include "pc/graphics/png.h"
#include "pc/graphics/state.h"
#include "pc/graphics/window.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/screen.h"
#include "pc/settings.h"

namespace pc::graphics {

namespace {

// The window is refreshed at most this often, from a timer event: drawing
// never waits for the host's display.
constexpr uint64_t frame_interval_ns = 33'333'333;
// A frame takes from 1 ms (a GPU) to 5 ms or more (a software renderer) of
// the one thread that also draws. While the picture keeps changing, frames
// come no closer than this many times their cost, so showing the drawing
// costs it at most about 5%.
constexpr uint64_t frame_cost_share = 20;

// The text screen is drawn with the 8x8 font, each font row twice
// (640 x 400).
constexpr int text_columns = screen_columns, text_rows = screen_rows;

struct display_state {
    bool hook_installed = false;
    std::string snapshot_directory;
    int snapshots = 0;
    std::string last_snapshot;
    timer_event frame;
    uint64_t shown_generation = UINT64_MAX;
    bool reported_window_failure = false;
} d;

bool display_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11) || (wayland != nullptr && *wayland);
}

void show_now() {
    if (!window_is_open()) return;
    std::vector<uint32_t> pixels;
    int width, height;
    render_screen(pixels, width, height);
    window_present(pixels, width, height);
    d.shown_generation = state().screen.generation();
}

void frame_due(void*) {
    window_pump();
    graphics_state& s = state();
    // The text screen is written behind the library's back, so in text mode
    // every frame is drawn.
    bool text = !s.initialised || s.text_mode;
    uint64_t cost = 0;
    if (text || s.screen.generation() != d.shown_generation) {
        uint64_t started = host_monotonic_ns();
        show_now();
        cost = host_monotonic_ns() - started;
    }
    if (window_is_open()) arm(d.frame, now_ns() + std::max(frame_interval_ns, cost * frame_cost_share));
}

void start_frames() {
    d.frame.fire = frame_due;
    if (!d.frame.armed) arm(d.frame, now_ns() + frame_interval_ns);
}

void open_display() {
    std::string kind = setting("PC_DISPLAY", display_available() ? "window" : "headless");
    if (kind != "window" && kind != "headless") bad_setting("PC_DISPLAY", kind, "expected window or headless");
    if (kind == "window" && !window_is_open()) {
        std::string error;
        // Without a display named, SDL would try every driver it has
        // (and a Wayland library complains on the way) before failing.
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        bool opened = false;
        if (!display_available() && (driver == nullptr || *driver == '\0'))
            error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        else
            opened = window_open(error);
        if (!opened) {
            // Asked for explicitly, a window that cannot open is a bad
            // setting; found by default, it only means there is no display.
            if (std::getenv("PC_DISPLAY") != nullptr && *std::getenv("PC_DISPLAY"))
                bad_setting("PC_DISPLAY", kind,
                            ("no window can be opened: " + error + " (PC_DISPLAY=headless runs without one)").c_str());
            if (!d.reported_window_failure)
                std::fprintf(stderr, "graphics: no window (%s); running headless\n", error.c_str());
            d.reported_window_failure = true;
        }
    }
    if (kind == "headless" && window_is_open()) {
        disarm(d.frame);
        window_close();
    }
    if (window_is_open()) start_frames();

    d.snapshot_directory = setting("PC_SNAPSHOTS", "");
    if (!d.snapshot_directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(d.snapshot_directory, error);
        if (!std::filesystem::is_directory(d.snapshot_directory))
            bad_setting("PC_SNAPSHOTS", d.snapshot_directory, "not a directory that can be made");
    }
    if (!d.hook_installed) {
        keyboard_set_wait_hook(display_key_wait);
        keyboard_set_key_hook(display_key_pressed);
        d.hook_installed = true;
    }
}

// A picture with fewer lines than three quarters of its width is stretched
// to that many, as a 4:3 monitor shows it: each line is the nearest line of
// the mode's, some of them twice.
void stretch_to_four_thirds(std::vector<uint32_t>& pixels, int width, int& height) {
    const int shown_height = width * 3 / 4;
    if (shown_height <= height) return;
    std::vector<uint32_t> stretched(size_t(width) * size_t(shown_height));
    for (int y = 0; y < shown_height; ++y) {
        const int source = int(int64_t(y) * height / shown_height);
        std::copy_n(&pixels[size_t(source) * size_t(width)], width, &stretched[size_t(y) * size_t(width)]);
    }
    pixels = std::move(stretched);
    height = shown_height;
}

void write_snapshot() {
    if (d.snapshot_directory.empty()) return;
    std::vector<uint32_t> pixels;
    int width, height;
    render_screen(pixels, width, height);
    stretch_to_four_thirds(pixels, width, height);
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.png", d.snapshots + 1);
    std::string path = d.snapshot_directory + name;
    std::string error;
    if (!write_png(path, width, height, pixels, error)) {
        std::fprintf(stderr, "PC_SNAPSHOTS: cannot write %s: %s\n", path.c_str(), error.c_str());
        return;
    }
    ++d.snapshots;
    d.last_snapshot = path;
}

void render_text_screen(std::vector<uint32_t>& pixels, int& width, int& height) {
    width = text_columns * 8;
    height = text_rows * 16;
    pixels.assign(size_t(width) * size_t(height), 0);
    palettetype standard = {16, {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}};
    const uint16_t* cells = screen_cells();
    for (int row = 0; row < text_rows; ++row) {
        for (int column = 0; column < text_columns; ++column) {
            uint8_t character = uint8_t(cells[row * text_columns + column]);
            uint8_t attribute = uint8_t(cells[row * text_columns + column] >> 8);
            uint32_t foreground = ega_colour_rgb(standard.colors[attribute & 15]);
            uint32_t background = ega_colour_rgb(standard.colors[(attribute >> 4) & 7]);
            for (int y = 0; y < 16; ++y) {
                uint8_t bits = bitmap_font[character][y / 2];
                uint32_t* out = &pixels[size_t(row * 16 + y) * size_t(width) + size_t(column * 8)];
                for (int x = 0; x < 8; ++x) out[x] = (bits >> (7 - x)) & 1 ? foreground : background;
            }
        }
    }
}

}  // namespace

void render_screen(std::vector<uint32_t>& pixels, int& width, int& height) {
    graphics_state& s = state();
    if (!s.initialised || s.text_mode || s.mode == nullptr) {
        render_text_screen(pixels, width, height);
        return;
    }
    uint32_t colours[16];
    bool use_dac = s.adapter == adapter_kind::vga;
    colour_table(*s.mode, s.palette, s.background, s.dac, use_dac, colours);
    width = s.screen.width();
    height = s.screen.height();
    pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = s.screen.row(y);
        uint32_t* out = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) out[x] = colours[row[x] & 15];
    }
}

void display_graphics_mode() {
    open_display();
    show_now();
}

void display_text_mode() { show_now(); }

void display_key_wait() {
    window_pump();
    show_now();
}

void display_key_pressed() { write_snapshot(); }

int snapshot_count() { return d.snapshots; }
std::string last_snapshot() { return d.last_snapshot; }

}  // namespace pc::graphics
