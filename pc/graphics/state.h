#pragma once
// The graphics library's state, shared by the files that implement its
// operations. One instance: the library drives the machine's one screen.
#include <cstdint>
#include <memory>
#include <string>

#include "pc/graphics/graphics.h"
#include "pc/graphics/adapters.h"
#include "pc/graphics/fonts.h"
#include "pc/graphics/framebuffer.h"

namespace pc::graphics {

struct graphics_state {
    bool initialised = false;   // between initgraph() and closegraph()
    bool text_mode = false;     // restorecrtmode() until setgraphmode()
    int result = grOk;          // what graphresult() reports next
    std::string error_file;     // the file named by a file error's message

    adapter_kind adapter = adapter_kind::vga;
    uint8_t text_video_mode = 3;  // the BIOS text mode to return to
    const mode_info* mode = nullptr;
    framebuffer screen;

    viewporttype view{};
    screen_rect clip;           // where drawing may land, in screen coordinates
    int cp_x = 0, cp_y = 0;     // current position, viewport-relative

    uint8_t colour = 0;
    int background = 0;
    linesettingstype line{};
    int write_mode = COPY_PUT;
    int fill_style = SOLID_FILL;
    uint8_t fill_colour = 0;
    uint8_t user_pattern[8] = {};

    textsettingstype text{};
    int user_multx = 1, user_divx = 1, user_multy = 1, user_divy = 1;
    arccoordstype last_arc{};

    palettetype palette{};
    uint8_t dac[64][3] = {};    // VGA colour registers, 6 bits per colour
    int xasp = 10000, yasp = 10000;

    std::string font_directory;
    std::unique_ptr<stroked_font> fonts[11];
};

graphics_state& state();

// Records an error for graphresult().
void record(int error);

// Checks that graphics mode is on, recording grNoInitGraph when it is not;
// also an interrupt point, as any long stretch of drawing on a real PC is.
// Drawing operations call it first and return when it is false.
bool drawing_allowed();

// A colour index reduced to the mode's colours. On two-colour modes every
// nonzero colour is the foreground.
uint8_t mode_colour(int colour);

// Screen coordinates of a viewport-relative point.
inline int to_screen_x(int x) { return state().view.left + x; }
inline int to_screen_y(int y) { return state().view.top + y; }

// The clip rectangle for the viewport and clipping flag in force.
void update_clip();

// Resets every setting as graphdefaults() does.
void reset_settings();

// Loads (once) and returns stroked font 1-10, or null with the error recorded.
const stroked_font* stroked(int font);

}  // namespace pc::graphics
