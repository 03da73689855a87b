// Start, modes, errors, viewport, position and palette.
#include <cstdio>
#include <cstring>

#include "pc/graphics/graphics.h"
#include "pc/graphics/display.h"
#include "pc/graphics/state.h"
#include "pc/cpu.h"
#include "pc/bios/screen.h"

namespace pc::graphics {

// Built on first use, so calls made before initgraph() find a constructed state and can record
// their error in it.
graphics_state& state() {
    static graphics_state instance;
    return instance;
}

// A later error replaces an earlier one; there is no queue.
void record(int error) { state().result = error; }

// Every routine that puts pixels on the screen should ask this first. The interrupt point is
// reached even when drawing is then refused, and the screen is marked as changed here so that
// callers need not do it themselves.
bool drawing_allowed() {
    interrupt_point();
    graphics_state& s = state();
    if (!s.initialised || s.text_mode) {
        record(grNoInitGraph);
        return false;
    }
    s.screen.touch();
    return true;
}

// Larger numbers wrap around: 5 becomes 1 in a four-colour mode and 17 becomes 1 in a
// sixteen-colour one. The mask works because those counts are powers of two. In two-colour modes
// anything but 0 is the foreground, so 2 stays visible instead of wrapping to 0.
uint8_t mode_colour(int colour) {
    graphics_state& s = state();
    if (s.mode == nullptr) return 0;
    if (s.mode->model == colour_model::mono2) return colour != 0 ? 1 : 0;
    return uint8_t(colour & (s.mode->colours - 1));
}

// Must follow every change of the viewport or the screen size, since the clip rectangle is a copy
// and not worked out when drawing.
void update_clip() {
    graphics_state& s = state();
    s.clip = s.screen.bounds();
    if (s.view.clip) s.clip = {s.view.left, s.view.top, s.view.right, s.view.bottom};
}

// Needs a mode already set, as it uses the pointer without a test. It leaves the pixels and the
// colour registers alone.
void reset_settings() {
    graphics_state& s = state();
    const mode_info& mode = *s.mode;
    s.view = {0, 0, mode.width - 1, mode.height - 1, 1};
    // Reads the viewport set just above, so it cannot come earlier.
    update_clip();
    s.cp_x = s.cp_y = 0;
    s.palette = default_palette_for(mode);
    s.background = 0;
    // The highest colour is the default for drawing and filling: 15, 3 or 1 depending on the mode.
    s.colour = uint8_t(mode.colours - 1);
    s.line = {SOLID_LINE, 0xFFFF, NORM_WIDTH};
    s.write_mode = COPY_PUT;
    s.fill_style = SOLID_FILL;
    s.fill_colour = uint8_t(mode.colours - 1);
    std::memset(s.user_pattern, 0xFF, sizeof s.user_pattern);
    s.text = {DEFAULT_FONT, HORIZ_DIR, 1, LEFT_TEXT, TOP_TEXT};
    s.user_multx = s.user_divx = s.user_multy = s.user_divy = 1;
    s.last_arc = {};
    s.xasp = mode.xasp;
    s.yasp = mode.yasp;
}

// Loads a font on first use and keeps it until closegraph(), which ends the life of the returned
// pointer. A failed load is not remembered, so the next call tries again. The font number must
// already be a valid index.
const stroked_font* stroked(int font) {
    graphics_state& s = state();
    if (!s.fonts[font]) {
        int error = grOk;
        s.fonts[font] = load_font(font, s.font_directory, error, s.error_file);
        if (!s.fonts[font]) {
            record(error);
            return nullptr;
        }
    }
    return s.fonts[font].get();
}

namespace {

// The VGA colour registers as the BIOS sets them: register v holds EGA
// colour v, so the 16-colour palette looks the same on both cards.
void reset_colour_registers() {
    graphics_state& s = state();
    for (int v = 0; v < 64; ++v) {
        uint32_t rgb = ega_colour_rgb(v);
        // Takes red, green and blue from the top byte down and shrinks each to 6 bits: 85 becomes
        // 21, 170 becomes 42 and 255 becomes 63.
        for (int c = 0; c < 3; ++c) s.dac[v][c] = uint8_t(((rgb >> (16 - 8 * c)) & 0xFF) * 63 / 255);
    }
}

// The order matters: the screen gets its size before reset_settings() takes the clip from it, and
// the mode is stored before its defaults are read. The display comes last, when everything it
// draws from is ready.
void enter_mode(const mode_info& mode) {
    graphics_state& s = state();
    if (mode.bios_mode != 0) screen_set_mode(mode.bios_mode);
    s.mode = &mode;
    s.text_mode = false;
    s.screen.reset(mode.width, mode.height);
    reset_colour_registers();
    reset_settings();
    display_graphics_mode();
}

// Back to the BIOS text mode, which clears the text screen as the real
// mode switch does.
void leave_graphics() {
    screen_set_mode(state().text_video_mode);
    display_text_mode();
}

// Weaker than drawing_allowed(): it also passes while the text screen is shown, so settings can be
// changed and setgraphmode() can return to graphics.
bool ready_for_settings() {
    if (!state().initialised) {
        record(grNoInitGraph);
        return false;
    }
    return true;
}

}  // namespace

}  // namespace pc::graphics

namespace pc {

using namespace graphics;

void detectgraph(int16_t* graphdriver, int16_t* graphmode) {
    // Depends on the installed adapter alone, so it works before initgraph() and changes no state.
    int driver = detected_driver(installed_adapter());
    *graphdriver = int16_t(driver);
    *graphmode = int16_t(highest_mode(driver));
}

// All checks come before the first change to the state, so a failed call leaves a mode already
// running as it was. The error goes both into the driver variable and into graphresult().
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* pathtodriver) {
    graphics_state& s = state();
    adapter_kind adapter = installed_adapter();
    int driver = *graphdriver, mode = *graphmode;
    int error = grOk;
    // Detection ignores the mode passed in. Otherwise a number outside the known range is an
    // invalid driver, while a valid one that the library lacks or the adapter cannot run is not
    // detected: VGA on an EGA gives grNotDetected.
    if (driver == DETECT) {
        driver = detected_driver(adapter);
        mode = highest_mode(driver);
    } else if (driver < 0 || driver > PC3270) {
        error = grInvalidDriver;
    } else if (!known_driver(driver) || !adapter_runs(adapter, driver)) {
        error = grNotDetected;
    }
    const mode_info* info = error == grOk ? find_mode(driver, mode) : nullptr;
    if (error == grOk && info == nullptr) error = grInvalidMode;
    if (error != grOk) {
        *graphdriver = int16_t(error);
        record(error);
        return;
    }
    s.adapter = adapter;
    // Taken only when graphics is not yet started, because a second initgraph() would find a
    // graphics mode here instead of the text mode to return to.
    if (!s.initialised) s.text_video_mode = screen_mode() == video_mode_mono_text ? video_mode_mono_text : video_mode_colour_text;
    // An empty path counts as no path and also means the program's directory.
    s.font_directory = pathtodriver != nullptr && *pathtodriver ? pathtodriver : program_directory();
    // Set before entering the mode, because render_screen() would otherwise draw the text screen.
    s.initialised = true;
    enter_mode(*info);
    *graphdriver = int16_t(driver);
    *graphmode = int16_t(mode);
    record(grOk);
}

void closegraph() {
    graphics_state& s = state();
    if (!s.initialised) return;
    // After restorecrtmode() the text screen is already back, and switching again would clear what
    // the program has since printed.
    bool was_in_graphics = !s.text_mode;
    s.text_mode = false;
    // Frees the fonts, so pointers obtained from stroked() must not be used after this.
    for (auto& font : s.fonts) font.reset();
    if (was_in_graphics) leave_graphics();
    s.initialised = false;
}

// Reading clears the result: a second call returns grOk, so a caller that needs the value twice
// must keep it.
int graphresult() {
    int result = state().result;
    state().result = grOk;
    return result;
}

const char* grapherrormsg(int errorcode) {
    // Shared by all the messages that are put together here, so the next such call overwrites the
    // text. Long file names are cut to fit.
    static char message[128];
    const char* file = state().error_file.c_str();
    switch (errorcode) {
    case grOk: return "No error";
    case grNoInitGraph: return "Graphics not initialized (use initgraph)";
    case grNotDetected: return "Graphics hardware not detected";
    case grFileNotFound: std::snprintf(message, sizeof message, "Device driver file not found (%s)", file); return message;
    case grInvalidDriver: return "Invalid device driver";
    case grNoLoadMem: return "Not enough memory to load driver";
    case grNoScanMem: return "Out of memory in scan fill";
    case grNoFloodMem: return "Out of memory in flood fill";
    case grFontNotFound: std::snprintf(message, sizeof message, "Font file not found (%s)", file); return message;
    case grNoFontMem: return "Not enough memory to load font";
    case grInvalidMode: return "Invalid graphics mode for selected driver";
    case grError: return "Graphics error";
    case grIOerror: return "Graphics I/O error";
    case grInvalidFont: std::snprintf(message, sizeof message, "Invalid font file (%s)", file); return message;
    case grInvalidFontNum: return "Invalid font number";
    case grInvalidVersion: return "Invalid version number";
    }
    std::snprintf(message, sizeof message, "Unknown graphics error (%d)", errorcode);
    return message;
}

void graphdefaults() {
    if (!ready_for_settings()) return;
    reset_settings();
}

void restorecrtmode() {
    graphics_state& s = state();
    if (!ready_for_settings() || s.text_mode) return;
    leave_graphics();
    s.text_mode = true;
}

void setgraphmode(int mode) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    // Looks only among the modes of the current driver; changing the driver takes initgraph(). An
    // unknown mode leaves the current one in place.
    const mode_info* info = find_mode(s.mode->driver, mode);
    if (info == nullptr) {
        record(grInvalidMode);
        return;
    }
    enter_mode(*info);
}

int getgraphmode() {
    if (!ready_for_settings()) return -1;
    // Still names the last graphics mode while text is shown, so a program can pass it to
    // setgraphmode() to go back.
    return state().mode->mode;
}

int getmaxmode() {
    if (!ready_for_settings()) return 0;
    return highest_mode(state().mode->driver);
}

void getmoderange(int graphdriver, int* lomode, int* himode) {
    // -1 asks about the current driver. Before initgraph() it stays -1, which is no known driver,
    // and both limits become -1.
    if (graphdriver == -1 && state().initialised) graphdriver = state().mode->driver;
    int highest = known_driver(graphdriver) ? highest_mode(graphdriver) : -1;
    *lomode = highest < 0 ? -1 : 0;
    *himode = highest;
}

const char* getdrivername() {
    graphics_state& s = state();
    return s.mode != nullptr ? driver_name(s.mode->driver) : "";
}

const char* getmodename(int mode_number) {
    graphics_state& s = state();
    const mode_info* info = s.mode != nullptr ? find_mode(s.mode->driver, mode_number) : nullptr;
    return info != nullptr ? info->name : "Invalid mode";
}

// No mode means that initgraph() has not yet succeeded. closegraph() leaves the mode set, so the
// size can still be read afterwards.
int getmaxx() { return state().mode != nullptr ? state().mode->width - 1 : 0; }
int getmaxy() { return state().mode != nullptr ? state().mode->height - 1 : 0; }

void getaspectratio(int* xasp, int* yasp) {
    *xasp = state().xasp;
    *yasp = state().yasp;
}

void setaspectratio(int xasp, int yasp) {
    if (!ready_for_settings()) return;
    // Zero is refused because the ratio serves as a divisor. The new ratio lasts until the
    // settings are next reset.
    if (xasp <= 0 || yasp <= 0) {
        record(grError);
        return;
    }
    state().xasp = xasp;
    state().yasp = yasp;
}

void cleardevice() {
    graphics_state& s = state();
    if (!state().initialised || s.text_mode) {
        record(grNoInitGraph);
        return;
    }
    // Called for its interrupt point and for marking the screen as changed; the test above has
    // already ruled out a refusal.
    drawing_allowed();
    s.screen.fill(0);
    s.cp_x = s.cp_y = 0;
}

void setviewport(int left, int top, int right, int bottom, int clip) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    // The edges are inclusive screen coordinates: at 640 x 480 the largest are 639 and 479, and a
    // viewport of a single pixel is allowed. A refused call keeps the old viewport.
    if (left < 0 || top < 0 || right > getmaxx() || bottom > getmaxy() || left > right || top > bottom) {
        record(grError);
        return;
    }
    s.view = {left, top, right, bottom, clip != 0};
    update_clip();
    s.cp_x = s.cp_y = 0;
}

void getviewsettings(viewporttype* viewport) { *viewport = state().view; }

void clearviewport() {
    graphics_state& s = state();
    if (!drawing_allowed()) return;
    // Clears the whole viewport even when clipping is off. A pixel is one byte, and the right edge
    // is included, hence the + 1. Writing straight to the rows relies on setviewport() having kept
    // the edges on the screen.
    for (int y = s.view.top; y <= s.view.bottom; ++y)
        std::memset(s.screen.row(y) + s.view.left, 0, size_t(s.view.right - s.view.left + 1));
    s.cp_x = s.cp_y = 0;
}

void moveto(int x, int y) {
    state().cp_x = x;
    state().cp_y = y;
}

void moverel(int dx, int dy) {
    state().cp_x += dx;
    state().cp_y += dy;
}

int getx() { return state().cp_x; }
int gety() { return state().cp_y; }

// Stores the colour already reduced to the mode's range, so getcolor() may return another number
// than was set.
void setcolor(int color) { state().colour = mode_colour(color); }
int getcolor() { return state().colour; }
int getmaxcolor() { return state().mode != nullptr ? state().mode->colours - 1 : 0; }

void setbkcolor(int color) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    s.background = color & 15;
    // Changes what entry 0 looks like instead of redrawing: pixels of value 0 take the new colour
    // at once. Background 6 puts 20 there. In four-colour modes colour_table() reads the
    // background itself.
    if (s.mode->model == colour_model::ega16) s.palette.colors[0] = default_palette_for(*s.mode).colors[color & 15];
    s.screen.touch();
}

int getbkcolor() { return state().background; }

void getpalette(palettetype* palette) { *palette = state().palette; }

const palettetype* getdefaultpalette() {
    graphics_state& s = state();
    // Stands in before the first initgraph(), so the caller gets a usable palette and not a null
    // pointer.
    static palettetype fallback = {16, {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}};
    return s.mode != nullptr ? &default_palette_for(*s.mode) : &fallback;
}

int getpalettesize() { return state().mode != nullptr ? state().palette.size : 0; }

void setpalette(int colornum, int color) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    if (s.mode->model != colour_model::ega16) {
        // The CGA's only programmable colour is the background.
        if (colornum == 0 && s.mode->model == colour_model::cga4 && color >= 0 && color < 16) {
            s.background = color;
            s.screen.touch();
        } else {
            record(grError);
        }
        return;
    }
    // With 63 as the limit, the value fits the signed entry below.
    if (colornum < 0 || colornum > 15 || color < 0 || color > 63) {
        record(grError);
        return;
    }
    s.palette.colors[colornum] = int8_t(color);
    s.screen.touch();
}

void setallpalette(const palettetype* palette) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    // Capped at the mode's own size, so a larger size from the caller cannot reach past the
    // entries: 16 in a four-colour mode counts as 4.
    int count = palette->size < s.palette.size ? palette->size : s.palette.size;
    for (int i = 0; i < count; ++i) {
        if (palette->colors[i] == -1) continue;  // -1 keeps the entry
        // An entry out of range records its error in setpalette(), and the remaining ones are
        // still applied.
        if (s.mode->model == colour_model::ega16) setpalette(i, palette->colors[i]);
    }
    s.screen.touch();
}

void setrgbpalette(int colornum, int red, int green, int blue) {
    graphics_state& s = state();
    if (!ready_for_settings()) return;
    // The number is a colour register, not a palette index: with the default palette, colour 6 is
    // shown from register 20. What counts is the installed adapter, so EGA modes on a VGA qualify
    // too.
    if (s.adapter != adapter_kind::vga || s.mode->model != colour_model::ega16 || colornum < 0 || colornum > 63) {
        record(grError);
        return;
    }
    // Only the low byte counts, and its top six bits are kept: 255 becomes 63, and 256 becomes 0.
    s.dac[colornum][0] = uint8_t((red & 0xFF) >> 2);
    s.dac[colornum][1] = uint8_t((green & 0xFF) >> 2);
    s.dac[colornum][2] = uint8_t((blue & 0xFF) >> 2);
    s.screen.touch();
}

}  // namespace pc
