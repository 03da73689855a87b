// Images: rectangles of pixels saved from the screen and put back.
//
// An image block is a 4-byte header (width and height, 16 bits each,
// little-endian) followed by one byte per pixel, row by row.
#include <algorithm>
#include <cstdlib>

#include "pc/graphics/graphics.h"
#include "pc/graphics/raster.h"
#include "pc/graphics/state.h"

namespace pc {

using namespace graphics;

namespace {

constexpr unsigned image_header_bytes = 4;

}  // namespace

// Both corners belong to the rectangle and may come in either order: (10, 10) to (19, 14) is 10 by
// 5 pixels, so the result is 4 + 50 = 54.
unsigned imagesize(int left, int top, int right, int bottom) {
    unsigned width = unsigned(std::abs(right - left)) + 1, height = unsigned(std::abs(bottom - top)) + 1;
    // The header has 16 bits for each side, so a longer one could not be recorded. Zero is never a
    // valid size, since even one pixel needs 5 bytes.
    if (width > 0xFFFF || height > 0xFFFF) {
        record(grError);
        return 0;
    }
    return image_header_bytes + width * height;
}

void getimage(int left, int top, int right, int bottom, void* bitmap) {
    graphics_state& s = state();
    if (!s.initialised) {
        record(grNoInitGraph);
        return;
    }
    // Sorting the corners first makes the block start at the upper left whichever way they were
    // given. Reading does not consult the clip rectangle.
    int l = to_screen_x(std::min(left, right)), t = to_screen_y(std::min(top, bottom));
    int width = std::abs(right - left) + 1, height = std::abs(bottom - top) + 1;
    if (width > 0xFFFF || height > 0xFFFF) {
        record(grError);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(bitmap);
    // Low byte first: a width of 300 (0x012C) is stored as 0x2C, 0x01.
    bytes[0] = uint8_t(width);
    bytes[1] = uint8_t(width >> 8);
    bytes[2] = uint8_t(height);
    bytes[3] = uint8_t(height >> 8);
    uint8_t* pixel = bytes + image_header_bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *pixel++ = s.screen.at(l + x, t + y);
}

void putimage(int left, int top, const void* bitmap, int op) {
    if (!drawing_allowed()) return;
    if (op < COPY_PUT || op > NOT_PUT) {
        record(grError);
        return;
    }
    graphics_state& s = state();
    const auto* bytes = static_cast<const uint8_t*>(bitmap);
    int width = bytes[0] | bytes[1] << 8, height = bytes[2] | bytes[3] << 8;
    const uint8_t* pixels = bytes + image_header_bytes;
    int l = to_screen_x(left), t = to_screen_y(top);
    // With 16 colours the mask is 15. This works because the number of colours is a power of two.
    uint8_t mask = uint8_t(s.mode->colours - 1);
    // Both loops start at the first visible pixel: with l = 97 and a clip edge at 100, x starts at
    // 3.
    for (int y = std::max(0, s.clip.top - t); y < height && t + y <= s.clip.bottom; ++y) {
        // The row address comes from y because clipped rows and columns are skipped, not read.
        const uint8_t* row = pixels + size_t(y) * size_t(width);
        for (int x = std::max(0, s.clip.left - l); x < width && l + x <= s.clip.right; ++x)
            plot(l + x, t + y, uint8_t(row[x] & mask), op);
    }
}

}  // namespace pc
