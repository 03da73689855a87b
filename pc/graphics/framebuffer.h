#pragma once
// The adapter's screen memory as the graphics library sees it: one palette
// index per pixel, whatever the adapter's real plane layout, and a
// generation count that moves whenever something may have been drawn, so a
// display redraws only when there is something new to show.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::graphics {

// A rectangle in screen coordinates, edges included.
struct screen_rect {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

class framebuffer {
public:
    // A black screen of the given size.
    void reset(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    screen_rect bounds() const { return {0, 0, width_ - 1, height_ - 1}; }

    uint8_t* row(int y) { return &pixels_[size_t(y) * size_t(width_)]; }
    const uint8_t* row(int y) const { return &pixels_[size_t(y) * size_t(width_)]; }
    // The pixel's index, or 0 off the screen.
    uint8_t at(int x, int y) const {
        return (x >= 0 && y >= 0 && x < width_ && y < height_) ? row(y)[x] : 0;
    }
    void set(int x, int y, uint8_t colour) { row(y)[x] = colour; }
    void fill(uint8_t colour);

    uint64_t generation() const { return generation_; }
    void touch() { ++generation_; }

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t generation_ = 0;
};

}  // namespace pc::graphics
