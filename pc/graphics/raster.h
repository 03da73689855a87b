#pragma once
// Raster operations in screen coordinates, limited to the clip rectangle:
// the building blocks of every drawing operation.
#include <cstdint>

#include "pc/graphics/state.h"

namespace pc::graphics {

// The 8x8 pattern of a fill style (USER_FILL: the user's).
const uint8_t* fill_pattern(int style);

// One pixel combined with the screen by `op` (putimage_ops).
void plot(int x, int y, uint8_t colour, int op = COPY_PUT);

// Pixels x0..x1 of row y in the fill style: pattern bits in the fill colour,
// the rest in the background (colour 0).
void fill_span(int y, int x0, int x1);

// A line in the current colour, line style, thickness and write mode.
void styled_line(int x0, int y0, int x1, int y1);

// A solid one-pixel line in `colour`, for text strokes.
void thin_line(int x0, int y0, int x1, int y1, uint8_t colour);

// A point of a curve in the current colour and thickness.
void curve_point(int x, int y);

// An arc's sweep: the angles it covers, in degrees from `start`.
struct sweep {
    double start = 0;
    double extent = 360;     // 0 < extent <= 360; 360: whole ellipse
    bool contains(double angle) const;
};
sweep make_sweep(int stangle, int endangle);

// The angle (degrees, 0..360) at which the ellipse of radii (rx, ry) around
// the origin passes through the offset (dx, dy), y down.
double ellipse_angle(int dx, int dy, int rx, int ry);

// The offset of the ellipse's point at `angle` degrees, y down.
void ellipse_point(double angle, int rx, int ry, int& dx, int& dy);

// Calls visit(dx, dy) for every pixel of the ellipse outline around the
// origin (y down), in no particular order; some pixels come twice.
template <typename Visit>
void ellipse_outline(int rx, int ry, Visit visit);

// Outlines the part of an ellipse that the sweep covers.
void ellipse_arc(int cx, int cy, int rx, int ry, const sweep& covered);

// Fills the part of an ellipse that the sweep covers, in the fill style.
void ellipse_fill(int cx, int cy, int rx, int ry, const sweep& covered);

// Fills a polygon of screen points by the even-odd rule.
void polygon_fill(int count, const int* xy);

// The circle's vertical radius for the aspect ratio in force.
int aspect_y_radius(int radius);

template <typename Visit>
void ellipse_outline(int rx, int ry, Visit visit) {
    if (rx < 0) rx = -rx;
    if (ry < 0) ry = -ry;
    auto four = [&](int x, int y) {
        visit(x, y);
        visit(-x, y);
        visit(x, -y);
        visit(-x, -y);
    };
    if (rx == 0 || ry == 0) {
        for (int x = 0; x <= rx; ++x) four(x, 0);
        for (int y = 0; y <= ry; ++y) four(0, y);
        return;
    }
    // Midpoint ellipse, decisions kept four times over so they stay integers.
    const int64_t rx2 = int64_t(rx) * rx, ry2 = int64_t(ry) * ry;
    int64_t x = 0, y = ry;
    int64_t p = 4 * ry2 - 4 * rx2 * ry + rx2;
    while (ry2 * x < rx2 * y) {
        four(int(x), int(y));
        ++x;
        if (p < 0) {
            p += 4 * (2 * ry2 * x + ry2);
        } else {
            --y;
            p += 4 * (2 * ry2 * x - 2 * rx2 * y + ry2);
        }
    }
    p = ry2 * (2 * x + 1) * (2 * x + 1) + 4 * rx2 * (y - 1) * (y - 1) - 4 * rx2 * ry2;
    while (y >= 0) {
        four(int(x), int(y));
        --y;
        if (p > 0) {
            p += 4 * (rx2 - 2 * rx2 * y);
        } else {
            ++x;
            p += 4 * (2 * ry2 * x - 2 * rx2 * y + rx2);
        }
    }
}

}  // namespace pc::graphics
