// Pixels, lines, rectangles and polygon outlines.
#include <algorithm>

#include "pc/graphics/graphics.h"
#include "pc/graphics/raster.h"
#include "pc/graphics/state.h"

namespace pc {

using namespace graphics;

void putpixel(int x, int y, int color) {
    if (!drawing_allowed()) return;
    plot(to_screen_x(x), to_screen_y(y), mode_colour(color));
}

// Checks the flag itself instead of calling drawing_allowed(), since it draws nothing. Pixels
// outside the clip rectangle are read like others.
unsigned getpixel(int x, int y) {
    graphics_state& s = state();
    if (!s.initialised) {
        record(grNoInitGraph);
        return 0;
    }
    return s.screen.at(to_screen_x(x), to_screen_y(y));
}

void setlinestyle(int linestyle, unsigned upattern, int thickness) {
    graphics_state& s = state();
    if (linestyle < SOLID_LINE || linestyle > USERBIT_LINE || (thickness != NORM_WIDTH && thickness != THICK_WIDTH)) {
        record(grError);
        return;
    }
    // The user pattern is kept whatever the style is, cut to its 16 bits; styled_line() reads it
    // for USERBIT_LINE alone.
    s.line = {linestyle, upattern & 0xFFFF, thickness};
}

void getlinesettings(linesettingstype* lineinfo) { *lineinfo = state().line; }

// Lines accept two of the five operations that putimage() knows.
void setwritemode(int mode) {
    if (mode != COPY_PUT && mode != XOR_PUT) {
        record(grError);
        return;
    }
    state().write_mode = mode;
}

void line(int x1, int y1, int x2, int y2) {
    if (!drawing_allowed()) return;
    styled_line(to_screen_x(x1), to_screen_y(y1), to_screen_x(x2), to_screen_y(y2));
}

void lineto(int x, int y) {
    graphics_state& s = state();
    if (drawing_allowed()) styled_line(to_screen_x(s.cp_x), to_screen_y(s.cp_y), to_screen_x(x), to_screen_y(y));
    // The current position moves even when drawing is not allowed. It stays viewport-relative, so
    // it is stored unconverted.
    s.cp_x = x;
    s.cp_y = y;
}

void linerel(int dx, int dy) { lineto(state().cp_x + dx, state().cp_y + dy); }

void rectangle(int left, int top, int right, int bottom) {
    if (!drawing_allowed()) return;
    // With sorted corners the tests below can rely on l <= r and t <= b.
    int l = to_screen_x(std::min(left, right)), r = to_screen_x(std::max(left, right));
    int t = to_screen_y(std::min(top, bottom)), b = to_screen_y(std::max(top, bottom));
    // Each corner once, so that a rectangle drawn twice in XOR mode vanishes.
    styled_line(l, t, r, t);
    // A rectangle one row high is finished; its bottom edge would repeat the top one and erase it
    // in XOR mode.
    if (b == t) return;
    styled_line(l, b, r, b);
    // With two rows there is nothing between the edges for the sides to cover.
    if (b - t < 2) return;
    styled_line(l, t + 1, l, b - 1);
    // In a rectangle one column wide the right side is the left one again.
    if (r != l) styled_line(r, t + 1, r, b - 1);
}

void drawpoly(int numpoints, const int* polypoints) {
    if (!drawing_allowed()) return;
    // Joins neighbouring points without closing the figure: three points give two lines, and fewer
    // than two give none.
    for (int i = 0; i + 1 < numpoints; ++i)
        styled_line(to_screen_x(polypoints[2 * i]), to_screen_y(polypoints[2 * i + 1]),
                    to_screen_x(polypoints[2 * i + 2]), to_screen_y(polypoints[2 * i + 3]));
}

}  // namespace pc
