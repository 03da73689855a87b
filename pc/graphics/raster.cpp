/*
 * Draws lines, curves and filled shapes into the framebuffer held in the shared graphics state.
 * Shapes are reduced to single pixels, which go through plot(), or to horizontal runs, which go
 * through fill_span(); both clip before they touch memory, as do the two direct paths in
 * styled_line(). Colour, line style, fill style and clip rectangle are read from the state at the
 * time of the call, so they must be set before drawing. Angles run counter-clockwise in degrees
 * while y grows downwards, hence the sign changes in the angle functions.
 */
#include "pc/graphics/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc::graphics {

namespace {

constexpr double pi = 3.14159265358979323846;

// Eight rows each, most significant bit leftmost; anchored to the screen
// so that neighbouring fills line up.
constexpr uint8_t fill_patterns[USER_FILL][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // EMPTY_FILL
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // SOLID_FILL
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},  // LINE_FILL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // LTSLASH_FILL
    {0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0, 0xC1, 0x83},  // SLASH_FILL
    {0x83, 0xC1, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07},  // BKSLASH_FILL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // LTBKSLASH_FILL
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88},  // HATCH_FILL
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // XHATCH_FILL
    {0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33},  // INTERLEAVE_FILL
    {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00},  // WIDE_DOT_FILL
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00},  // CLOSE_DOT_FILL
};

// The 16-pixel patterns of the predefined line styles, first pixel in the
// most significant bit.
constexpr uint16_t line_patterns[USERBIT_LINE] = {
    0xFFFF,  // SOLID_LINE
    0xCCCC,  // DOTTED_LINE
    0xFC78,  // CENTER_LINE: long dash, gap, short dash, gap
    0xF8F8,  // DASHED_LINE
};

// Visits every pixel of the line from (x0, y0) to (x1, y1), both ends
// included, in order from the first end.
template <typename Visit>
void bresenham(int x0, int y0, int x1, int y1, Visit visit) {
    // dy is kept negative so that one error term serves both axes and all directions. From (0, 0)
    // to (3, 1) the error starts at 3 - 1 = 2, and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
    // Equal ends give one pixel.
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        visit(x0, y0);
        if (x0 == x1 && y0 == y1) return;
        int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

// fmod() keeps the sign of its argument, so -450 first becomes -90 and then 270.
double normal_degrees(double angle) {
    angle = std::fmod(angle, 360.0);
    return angle < 0 ? angle + 360.0 : angle;
}

}  // namespace

// The style indexes the table unchecked, so it must lie between 0 and USER_FILL. The pointer to
// the user's pattern refers to the live state and sees later changes.
const uint8_t* fill_pattern(int style) {
    graphics_state& s = state();
    return style == USER_FILL ? s.user_pattern : fill_patterns[style];
}

void plot(int x, int y, uint8_t colour, int op) {
    graphics_state& s = state();
    // This test is what keeps the framebuffer access below in bounds, so the clip rectangle must
    // stay within the screen.
    if (!s.clip.contains(x, y)) return;
    uint8_t& pixel = s.screen.row(y)[x];
    uint8_t mask = uint8_t(s.mode->colours - 1);
    switch (op) {
    case COPY_PUT: pixel = colour; break;
    case XOR_PUT: pixel ^= colour; break;
    case OR_PUT: pixel |= colour; break;
    case AND_PUT: pixel &= colour; break;
    // Complementing sets the high bits too, so the result is cut to the mode's colours: with 16
    // colours, 0x1 becomes 0xE. The other operations rely on the colour being in range already.
    case NOT_PUT: pixel = uint8_t(~colour) & mask; break;
    }
}

void fill_span(int y, int x0, int x1) {
    graphics_state& s = state();
    if (y < s.clip.top || y > s.clip.bottom) return;
    // The ends may come in either order. After clipping, x0 > x1 means that nothing of the span is
    // visible.
    if (x0 > x1) std::swap(x0, x1);
    x0 = std::max(x0, s.clip.left);
    x1 = std::min(x1, s.clip.right);
    if (x0 > x1) return;
    uint8_t bits = fill_pattern(s.fill_style)[y & 7];
    uint8_t* row = s.screen.row(y);
    // Rows of a uniform pattern, such as solid and empty fills, need no test per pixel.
    if (bits == 0xFF || bits == 0x00) {
        std::memset(row + x0, bits ? s.fill_colour : 0, size_t(x1 - x0 + 1));
        return;
    }
    // Bit 7 belongs to columns divisible by 8. A row of 0x01 therefore colours x = 7, 15, 23 and
    // sets the pixels between to colour 0; fills are opaque and ignore the write mode.
    for (int x = x0; x <= x1; ++x) row[x] = (bits >> (7 - (x & 7))) & 1 ? s.fill_colour : 0;
}

void styled_line(int x0, int y0, int x1, int y1) {
    graphics_state& s = state();
    uint16_t pattern = s.line.linestyle == USERBIT_LINE ? uint16_t(s.line.upattern)
                                                         : line_patterns[s.line.linestyle];
    uint8_t colour = s.colour;
    int op = s.write_mode;
    // Both shortcuts must set the same pixels as the general path at the end, so they are limited
    // to solid, thin lines in copy mode.
    if (pattern == 0xFFFF && s.line.thickness == NORM_WIDTH && op == COPY_PUT && y0 == y1) {
        // Horizontal solid lines are most of what boxes and bars draw.
        if (y0 < s.clip.top || y0 > s.clip.bottom) return;
        int left = std::max(std::min(x0, x1), s.clip.left), right = std::min(std::max(x0, x1), s.clip.right);
        if (left <= right) std::memset(s.screen.row(y0) + left, colour, size_t(right - left + 1));
        return;
    }
    if (pattern == 0xFFFF && s.line.thickness == NORM_WIDTH && op == COPY_PUT) {
        // The common solid line, without the per-pixel style and operation.
        const screen_rect clip = s.clip;
        // Addressing from row 0 relies on the rows lying one after another, width() bytes apart.
        // The clip test guards each write, as plot() is bypassed.
        uint8_t* pixels = s.screen.row(0);
        const size_t stride = size_t(s.screen.width());
        bresenham(x0, y0, x1, y1, [&](int x, int y) {
            if (clip.contains(x, y)) pixels[size_t(y) * stride + size_t(x)] = colour;
        });
        return;
    }
    // A thick line is widened across its main direction: up and down for a flat line, sideways for
    // a steep one. Exact diagonals count as flat.
    bool mostly_horizontal = std::abs(x1 - x0) >= std::abs(y1 - y0);
    bool thick = s.line.thickness == THICK_WIDTH;
    int step = 0;
    bresenham(x0, y0, x1, y1, [&](int x, int y) {
        // The step advances on gaps and clipped pixels too, so clipping does not shift the dashes.
        // The pattern repeats after 16 pixels, starting from the first end: 0xCCCC gives two on,
        // two off.
        bool on = (pattern >> (15 - (step & 15))) & 1;
        ++step;
        if (!on) return;
        if (!thick) {
            plot(x, y, colour, op);
        } else if (mostly_horizontal) {
            for (int d = -1; d <= 1; ++d) plot(x, y + d, colour, op);
        } else {
            for (int d = -1; d <= 1; ++d) plot(x + d, y, colour, op);
        }
    });
}

// Ignores the line style, thickness and write mode, as plot() copies by default.
void thin_line(int x0, int y0, int x1, int y1, uint8_t colour) {
    bresenham(x0, y0, x1, y1, [colour](int x, int y) { plot(x, y, colour); });
}

// Curves take their thickness from the line settings but neither the pattern nor the write mode. A
// thick point is a plus of five pixels.
void curve_point(int x, int y) {
    graphics_state& s = state();
    plot(x, y, s.colour);
    if (s.line.thickness == THICK_WIDTH) {
        plot(x - 1, y, s.colour);
        plot(x + 1, y, s.colour);
        plot(x, y - 1, s.colour);
        plot(x, y + 1, s.colour);
    }
}

bool sweep::contains(double angle) const {
    if (extent >= 360.0) return true;
    // Measures how far the angle lies counter-clockwise from the start. For a start of 270 and an
    // extent of 180, 45 degrees has offset 135 and is inside, while 180 has offset 270 and is
    // outside.
    double offset = normal_degrees(angle - start);
    constexpr double tolerance = 1e-9;
    // Rounding can put an angle equal to the start just below it, where its offset is nearly 360;
    // the second test accepts that.
    return offset <= extent + tolerance || offset >= 360.0 - tolerance;
}

sweep make_sweep(int stangle, int endangle) {
    sweep result;
    result.start = normal_degrees(stangle);
    // The raw difference is needed because 0 and 360 become equal once reduced, yet mean a whole
    // turn.
    long difference = long(endangle) - long(stangle);
    if (difference >= 360 || difference <= -360) {
        result.extent = 360;
        return result;
    }
    double extent = normal_degrees(endangle) - result.start;
    // An end below the start wraps past zero: 270 to 90 gives 90 - 270 + 360 = 180.
    if (extent < 0) extent += 360.0;
    result.extent = extent == 0 && difference != 0 ? 360.0 : extent;
    return result;
}

double ellipse_angle(int dx, int dy, int rx, int ry) {
    if (dx == 0 && dy == 0) return 0;
    // Scaling each offset by the other radius turns the ellipse into a circle, so this is the
    // inverse of ellipse_point(). With radii 30 and 10, the offset (21, -7) gives atan2(210, 210),
    // or 45 degrees. A radius of 0 counts as 1 to keep the direction.
    return normal_degrees(std::atan2(-double(dy) * std::max(rx, 1), double(dx) * std::max(ry, 1)) * 180.0 / pi);
}

void ellipse_point(double angle, int rx, int ry, int& dx, int& dy) {
    double radians = angle * pi / 180.0;
    // Rounds to the nearest pixel: 45 degrees on radii 30 and 10 gives 21.2 and 7.07, hence (21,
    // -7).
    dx = int(std::lround(rx * std::cos(radians)));
    dy = -int(std::lround(ry * std::sin(radians)));
}

void ellipse_arc(int cx, int cy, int rx, int ry, const sweep& covered) {
    ellipse_outline(rx, ry, [&](int dx, int dy) {
        if (covered.contains(ellipse_angle(dx, dy, rx, ry))) curve_point(cx + dx, cy + dy);
    });
    if (covered.extent < 360.0) {
        // The ends exactly where getarccoords() reports them, so that lines
        // drawn to them meet the arc.
        int dx, dy;
        ellipse_point(covered.start, rx, ry, dx, dy);
        curve_point(cx + dx, cy + dy);
        ellipse_point(covered.start + covered.extent, rx, ry, dx, dy);
        curve_point(cx + dx, cy + dy);
    }
}

void ellipse_fill(int cx, int cy, int rx, int ry, const sweep& covered) {
    // The row table below is sized and indexed by ry, so the radii must not be negative.
    rx = std::abs(rx);
    ry = std::abs(ry);
    // The widest outline pixel of each row bounds the row's span, so the
    // fill and the outline meet without gaps.
    std::vector<int> half_width(size_t(ry) + 1, 0);
    ellipse_outline(rx, ry, [&](int dx, int dy) {
        size_t row = size_t(std::abs(dy));
        half_width[row] = std::max(half_width[row], std::abs(dx));
    });
    bool whole = covered.extent >= 360.0;
    for (int dy = -ry; dy <= ry; ++dy) {
        int w = half_width[size_t(std::abs(dy))];
        if (whole) {
            fill_span(cy + dy, cx - w, cx + w);
            continue;
        }
        int run_start = 0;
        bool in_run = false;
        // Splits the row into runs of covered pixels; a sweep of more than half a turn can leave
        // two. The loop goes one pixel past the edge, where inside is false, to close a run that
        // reaches it.
        for (int dx = -w; dx <= w + 1; ++dx) {
            // The centre has no angle of its own, so it is counted as inside for any sweep.
            bool inside = dx <= w && ((dx == 0 && dy == 0) || covered.contains(ellipse_angle(dx, dy, rx, ry)));
            if (inside && !in_run) {
                run_start = dx;
                in_run = true;
            } else if (!inside && in_run) {
                fill_span(cy + dy, cx + run_start, cx + dx - 1);
                in_run = false;
            }
        }
    }
}

void polygon_fill(int count, const int* xy) {
    graphics_state& s = state();
    if (count < 3) return;
    int top = xy[1], bottom = xy[1];
    for (int i = 1; i < count; ++i) {
        top = std::min(top, xy[2 * i + 1]);
        bottom = std::max(bottom, xy[2 * i + 1]);
    }
    // Rows outside the clip rectangle are dropped here, which bounds the work for a polygon far
    // larger than the screen.
    top = std::max(top, s.clip.top);
    bottom = std::min(bottom, s.clip.bottom);
    std::vector<double> crossings;
    for (int y = top; y <= bottom; ++y) {
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            // The last point joins back to the first, so callers need not repeat it.
            int j = (i + 1) % count;
            int x0 = xy[2 * i], y0 = xy[2 * i + 1], x1 = xy[2 * j], y1 = xy[2 * j + 1];
            if (y0 == y1) continue;
            // Each edge owns its upper end and not its lower one, so a vertex
            // shared by two edges counts once or twice as the shape needs.
            if (y < std::min(y0, y1) || y >= std::max(y0, y1)) continue;
            // For the triangle (0, 0), (4, 4), (0, 8), row 4 meets the second edge at 4 and the
            // third at 0; the first edge ends there and is left out. That makes one pair, 0 to 4.
            crossings.push_back(x0 + double(y - y0) * (x1 - x0) / double(y1 - y0));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Rounding inwards keeps to pixels between the crossings: 2.3 and 5.8 fill 3 to 5.
            int left = int(std::ceil(crossings[k])), right = int(std::floor(crossings[k + 1]));
            if (left <= right) fill_span(y, left, right);
        }
    }
}

int aspect_y_radius(int radius) {
    graphics_state& s = state();
    // Adding half the divisor rounds to nearest for radii that are not negative: radius 100 with
    // aspects 8333 and 10000 gives 83. The product is taken in 64 bits so that it cannot overflow,
    // and yasp must not be 0.
    return int((int64_t(radius) * s.xasp + s.yasp / 2) / s.yasp);
}

}  // namespace pc::graphics
