/*
 * Sizes and fills the screen's pixels; both operations finish with touch(), so the generation
 * moves once the new contents are in place.
 */
#include "pc/graphics/framebuffer.h"

#include <algorithm>

namespace pc::graphics {

void framebuffer::reset(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height), 0);
    touch();
}

void framebuffer::fill(uint8_t colour) {
    std::fill(pixels_.begin(), pixels_.end(), colour);
    touch();
}

}  // namespace pc::graphics
