// The canvas record and its pixels: allocation, clearing, plotting and
// reading with the row cache.
#include "terminal/graph/canvas.h"

#include <cstring>

#include "kernel/rtos.h"

namespace {

// The row canvas_get read last. One program-wide cache, as the encoder that
// reads through it is one program-wide state (the graph lock serialises
// both); keyed by the canvas and its width, so that a later canvas at the
// same address never sees a stale offset.
struct row_cache {
    const canvas* owner = nullptr;
    int16_t width = 0;
    int16_t y = -1;
    uint32_t offset = 0;
};
row_cache last_row;

bool inside(const canvas* c, int16_t x, int16_t y) {
    return x >= 0 && y >= 0 && x < c->cv_width && y < c->cv_height;
}

}  // namespace

canvas* canvas_new(int16_t width, int16_t height) {
    if (width < 0 || height < 0) return nullptr;
    const uint32_t pixels = uint32_t(width) * uint32_t(height);
    if (pixels > canvas_max_pixels) return nullptr;
    auto* c = static_cast<canvas*>(kcalloc(1, sizeof(canvas)));
    if (!c) return nullptr;
    // An empty canvas still gets a block, so that a null cv_pixels never
    // stands for a live canvas.
    c->cv_pixels = static_cast<uint8_t*>(kcalloc(uint16_t(pixels ? pixels : 1), 1));
    if (!c->cv_pixels) {
        kfree(c);
        return nullptr;
    }
    c->cv_width = width;
    c->cv_height = height;
    return c;
}

void canvas_free(canvas* c) {
    if (!c) return;
    if (last_row.owner == c) last_row = row_cache{};
    kfree(c->cv_pixels);
    kfree(c);
}

void canvas_clear(canvas* c, uint8_t colour) {
    std::memset(c->cv_pixels, colour, size_t(c->cv_width) * size_t(c->cv_height));
    c->cv_fill = colour;
}

void canvas_plot(canvas* c, int16_t x, int16_t y, uint8_t colour) {
    if (!inside(c, x, y)) return;
    c->cv_pixels[uint32_t(y) * uint32_t(c->cv_width) + uint32_t(x)] = colour;
}

int canvas_get(canvas* c, int16_t x, int16_t y) {
    if (!inside(c, x, y)) return c->cv_fill;
    if (last_row.owner != c || last_row.y != y || last_row.width != c->cv_width) {
        last_row.owner = c;
        last_row.width = c->cv_width;
        last_row.y = y;
        last_row.offset = uint32_t(y) * uint32_t(c->cv_width);
    }
    return c->cv_pixels[last_row.offset + uint32_t(x)];
}
