// Fill styles, bars and filled polygons.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/graphics/graphics.h"
#include "pc/graphics/raster.h"
#include "pc/graphics/state.h"

namespace pc {

using namespace graphics;

// The range check comes before either field is written, so a rejected pattern leaves the earlier
// style and colour in force together.
void setfillstyle(int pattern, int color) {
    graphics_state& s = state();
    if (pattern < EMPTY_FILL || pattern > USER_FILL) {
        record(grError);
        return;
    }
    s.fill_style = pattern;
    s.fill_colour = mode_colour(color);
}

void setfillpattern(const char* upattern, int color) {
    graphics_state& s = state();
    std::memcpy(s.user_pattern, upattern, sizeof s.user_pattern);
    s.fill_style = USER_FILL;
    s.fill_colour = mode_colour(color);
}

void getfillpattern(char* pattern) { std::memcpy(pattern, state().user_pattern, sizeof state().user_pattern); }

void getfillsettings(fillsettingstype* fillinfo) { *fillinfo = {state().fill_style, state().fill_colour}; }

void bar(int left, int top, int right, int bottom) {
    if (!drawing_allowed()) return;
    // Corners may come in any order; they are sorted first so that the span runs from l to r and
    // the row loop counts upwards.
    int l = to_screen_x(std::min(left, right)), r = to_screen_x(std::max(left, right));
    int t = to_screen_y(std::min(top, bottom)), b = to_screen_y(std::max(top, bottom));
    graphics_state& s = state();
    // Rows are cut to the clip rectangle here. A bar wholly above or below it ends with t > b, and
    // the loop draws nothing.
    t = std::max(t, s.clip.top);
    b = std::min(b, s.clip.bottom);
    for (int y = t; y <= b; ++y) fill_span(y, l, r);
}

void bar3d(int left, int top, int right, int bottom, int depth, int topflag) {
    if (!drawing_allowed()) return;
    int l = std::min(left, right), r = std::max(left, right);
    int t = std::min(top, bottom), b = std::max(top, bottom);
    bar(l, t, r, b);
    // The outline follows the fill, which would otherwise cover it. Both calls convert to screen
    // coordinates themselves, so l, t, r and b stay relative to the viewport.
    rectangle(l, t, r, b);
    // With no depth the edges below would retrace the right side, and in XOR_PUT mode a second
    // pass would erase it.
    if (depth == 0) return;
    // The receding edges rise three quarters of the depth, like a box seen
    // from a little above and to the left.
    int rise = depth * 3 / 4;
    // A depth of 10 gives a rise of 30 / 4 = 7, so this edge ends at (r + 10, t - 7).
    line(r, t, r + depth, t - rise);
    line(r + depth, t - rise, r + depth, b - rise);
    line(r + depth, b - rise, r, b);
    if (topflag) {
        line(l, t, l + depth, t - rise);
        line(l + depth, t - rise, r + depth, t - rise);
    }
}

void fillpoly(int numpoints, const int* polypoints) {
    if (!drawing_allowed() || numpoints < 2) return;
    std::vector<int> points(size_t(numpoints) * 2);
    for (int i = 0; i < numpoints; ++i) {
        points[size_t(2 * i)] = to_screen_x(polypoints[2 * i]);
        points[size_t(2 * i + 1)] = to_screen_y(polypoints[2 * i + 1]);
    }
    polygon_fill(numpoints, points.data());
    for (int i = 0; i < numpoints; ++i) {
        int j = (i + 1) % numpoints;
        // A caller may repeat the first point to close the polygon. For a triangle given as four
        // points, i = 3 wraps to j = 0 with equal coordinates, and the zero-length side is skipped
        // so the shared corner isn't plotted again.
        if (j == 0 && points[0] == points[size_t(2 * i)] && points[1] == points[size_t(2 * i + 1)]) break;
        styled_line(points[size_t(2 * i)], points[size_t(2 * i + 1)], points[size_t(2 * j)], points[size_t(2 * j + 1)]);
    }
}

}  // namespace pc
