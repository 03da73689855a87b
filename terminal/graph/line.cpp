// Straight lines on the canvas, stepping one pixel at a time along the
// longer axis with the position on the other axis found by a truncating
// division, so that every point is exact without an error term.
#include "terminal/graph/canvas.h"

#include <cstdlib>
#include <utility>

void canvas_line(canvas* c, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
    // Differences and products in 32 bits: two far-apart 16-bit points
    // would overflow a 16-bit difference.
    int32_t dx = int32_t(x2) - x1;
    if (dx < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        dx = int32_t(x2) - x1;
    }
    int32_t dy = int32_t(y2) - y1;
    if (dx > std::abs(dy)) {
        for (int32_t i = 0; i <= dx; ++i) canvas_plot(c, int16_t(x1 + i), int16_t(y1 + i * dy / dx), colour);
        return;
    }
    if (dy < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        dx = -dx;
        dy = -dy;
    }
    for (int32_t i = 0; i < dy; ++i) canvas_plot(c, int16_t(x1 + i * dx / dy), int16_t(y1 + i), colour);
}
