#pragma once
// A graphics screen for tests: headless, on a fresh machine, with helpers
// that read pixels back as rows of characters ('.' for colour 0, the hex
// digit of any other colour) so that expected shapes read as pictures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "pc/graphics/graphics.h"
#include "pc/machine.h"

namespace graphics_test {

struct box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool operator==(const box&) const = default;
};

inline void PrintTo(const box& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ")-(" << b.right << ", " << b.bottom << ")";
}

class graphics_screen : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PC_DISPLAY", "headless", 1);
        unsetenv("PC_SNAPSHOTS");
        setenv("PC_ADAPTER", adapter(), 1);
        pc::reset_machine();
        start();
    }

    void TearDown() override {
        pc::closegraph();
        pc::graphresult();
        unsetenv("PC_ADAPTER");
    }

    virtual const char* adapter() const { return "vga"; }

    void start(const char* font_directory = "") {
        int16_t driver = pc::DETECT, mode = 0;
        pc::initgraph(&driver, &mode, font_directory);
        ASSERT_EQ(pc::graphresult(), pc::grOk);
    }

    // Rows top to bottom of the screen rectangle (screen coordinates).
    static std::vector<std::string> picture(int left, int top, int right, int bottom) {
        pc::viewporttype saved;
        pc::getviewsettings(&saved);
        pc::setviewport(0, 0, pc::getmaxx(), pc::getmaxy(), 1);
        std::vector<std::string> rows;
        for (int y = top; y <= bottom; ++y) {
            std::string row;
            for (int x = left; x <= right; ++x) {
                unsigned colour = pc::getpixel(x, y);
                row += colour == 0 ? '.' : "0123456789ABCDEF"[colour & 15];
            }
            rows.push_back(row);
        }
        pc::setviewport(saved.left, saved.top, saved.right, saved.bottom, saved.clip);
        return rows;
    }

    static std::string row(int left, int right, int y) { return picture(left, y, right, y)[0]; }

    // Screen pixels that are not colour 0.
    static int lit_pixels() {
        int count = 0;
        for (const std::string& r : picture(0, 0, pc::getmaxx(), pc::getmaxy()))
            for (char c : r) count += c != '.';
        return count;
    }

    // The smallest rectangle holding every lit pixel.
    static box lit_box() {
        box b;
        auto rows = picture(0, 0, pc::getmaxx(), pc::getmaxy());
        for (int y = 0; y < int(rows.size()); ++y)
            for (int x = 0; x < int(rows[size_t(y)].size()); ++x)
                if (rows[size_t(y)][size_t(x)] != '.') {
                    b.left = std::min(b.left, x);
                    b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x);
                    b.bottom = std::max(b.bottom, y);
                }
        return b;
    }
};

}  // namespace graphics_test
