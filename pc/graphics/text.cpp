// Text in the 8x8 bitmap font and the stroked fonts: sizes, directions and
// justification.
//
// A string occupies a box textwidth() long and textheight() high: for
// stroked fonts the font's whole height, from the top of its tallest letter
// (a capital, or an i's dot that reaches higher) to its lowest descender,
// so that lines spaced by textheight() never touch.
// Justification places the box against the given point: left, centre or
// right of it across the text, top, centre or bottom down the text.
// Vertical text is the horizontal form turned a quarter turn
// anticlockwise: it reads upwards, and the justification still refers to
// the screen's x (across the column) and y (along it).
#include <cmath>
#include <cstring>

#include "pc/graphics/graphics.h"
#include "pc/graphics/raster.h"
#include "pc/graphics/state.h"

namespace pc {

using namespace graphics;

namespace {

constexpr int bitmap_cell = 8;

// Stroked character sizes 1-10 relative to size 4, the font's nominal size.
constexpr double size_factors[11] = {1.0, 0.5, 0.625, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0};

struct text_scale {
    const stroked_font* font = nullptr;  // null: the bitmap font
    int bitmap_size = 1;                 // bitmap font: pixels per font pixel
    double sx = 1, sy = 1;               // stroked: pixels per font unit
};

text_scale current_scale() {
    graphics_state& s = state();
    text_scale scale;
    int size = s.text.charsize;
    if (s.text.font == DEFAULT_FONT) {
        scale.bitmap_size = size == USER_CHAR_SIZE ? 1 : size;
        return scale;
    }
    scale.font = s.fonts[s.text.font].get();
    if (scale.font == nullptr) return scale;  // never selected successfully
    double base = double(scale.font->nominal_cap_pixels) / scale.font->cap_height;
    if (size == USER_CHAR_SIZE) {
        scale.sx = base * s.user_multx / s.user_divx;
        scale.sy = base * s.user_multy / s.user_divy;
    } else {
        scale.sx = scale.sy = base * size_factors[size];
    }
    return scale;
}

int width_of(const text_scale& scale, const char* text) {
    if (scale.font == nullptr) return int(std::strlen(text)) * bitmap_cell * scale.bitmap_size;
    int units = 0;
    for (const char* p = text; *p; ++p)
        if (const stroked_glyph* glyph = scale.font->glyph(uint8_t(*p))) units += glyph->advance;
    return int(std::lround(units * scale.sx));
}

// Rows of the text box above the capitals' top, for letters that reach
// higher. Whole rows, so that a glyph's pixels do not depend on them.
int rows_above_capitals(const text_scale& scale) {
    return int(std::lround((scale.font->ascent - scale.font->cap_height) * scale.sy));
}

int height_of(const text_scale& scale) {
    if (scale.font == nullptr) return bitmap_cell * scale.bitmap_size;
    // Strokes from the tallest letter's top to the lowest descender cover
    // both end rows: one pixel more than the distance between them.
    return rows_above_capitals(scale) +
           int(std::lround((scale.font->cap_height + scale.font->descent) * scale.sy)) + 1;
}

// Maps text-space points (u along the text, v down across it, from the
// box's top-left) to the screen for the direction in force.
struct text_frame {
    int left = 0, top = 0;  // the box on the screen
    int length = 0;         // the box's extent along the text
    bool vertical = false;

    void to_screen(int u, int v, int& x, int& y) const {
        if (vertical) {
            x = left + v;
            y = top + length - 1 - u;
        } else {
            x = left + u;
            y = top + v;
        }
    }
};

int justify_offset(int justification, int extent, bool toward_end) {
    if (justification == CENTER_TEXT) return extent / 2;
    return (justification == (toward_end ? RIGHT_TEXT : BOTTOM_TEXT)) ? extent : 0;
}

void draw_bitmap_text(const text_frame& frame, int n, const char* text, uint8_t colour) {
    int u0 = 0;
    for (const char* p = text; *p; ++p, u0 += bitmap_cell * n) {
        const uint8_t* rows = bitmap_font[uint8_t(*p)];
        for (int gy = 0; gy < bitmap_cell; ++gy) {
            for (int gx = 0; gx < bitmap_cell; ++gx) {
                if (!((rows[gy] >> (7 - gx)) & 1)) continue;
                for (int dv = 0; dv < n; ++dv) {
                    for (int du = 0; du < n; ++du) {
                        int x, y;
                        frame.to_screen(u0 + gx * n + du, gy * n + dv, x, y);
                        plot(x, y, colour);
                    }
                }
            }
        }
    }
}

void draw_stroked_text(const text_frame& frame, const text_scale& scale, const char* text, uint8_t colour) {
    const stroked_font& font = *scale.font;
    const int capitals_top = rows_above_capitals(scale);
    double pen = 0;
    for (const char* p = text; *p; ++p) {
        const stroked_glyph* glyph = font.glyph(uint8_t(*p));
        if (glyph == nullptr) continue;
        int last_x = 0, last_y = 0;
        for (const stroke_point& point : glyph->points) {
            int u = int(std::lround(pen + point.x * scale.sx));
            int v = capitals_top + int(std::lround((point.y + font.cap_height) * scale.sy));
            int x, y;
            frame.to_screen(u, v, x, y);
            if (point.pen_down) thin_line(last_x, last_y, x, y, colour);
            last_x = x;
            last_y = y;
        }
        pen += glyph->advance * scale.sx;
    }
}

void draw_text(int x, int y, const char* text) {
    graphics_state& s = state();
    text_scale scale = current_scale();
    if (s.text.font != DEFAULT_FONT && scale.font == nullptr) return;
    int width = width_of(scale, text), height = height_of(scale);
    text_frame frame;
    frame.length = width;
    frame.vertical = s.text.direction == VERT_DIR;
    int across = frame.vertical ? height : width;  // extent along the screen's x
    int down = frame.vertical ? width : height;    // extent along the screen's y
    frame.left = to_screen_x(x) - justify_offset(s.text.horiz, across, true);
    frame.top = to_screen_y(y) - justify_offset(s.text.vert, down, false);
    if (scale.font == nullptr)
        draw_bitmap_text(frame, scale.bitmap_size, text, s.colour);
    else
        draw_stroked_text(frame, scale, text, s.colour);
}

}  // namespace

void settextstyle(int font, int direction, int charsize) {
    graphics_state& s = state();
    if (font < DEFAULT_FONT || font > BOLD_FONT) {
        record(grInvalidFontNum);
        return;
    }
    if (direction != HORIZ_DIR && direction != VERT_DIR) {
        record(grError);
        return;
    }
    if (!s.initialised) {
        record(grNoInitGraph);
        return;
    }
    if (font != DEFAULT_FONT && stroked(font) == nullptr) return;
    s.text.font = font;
    s.text.direction = direction;
    s.text.charsize = charsize < 0 ? 1 : charsize > 10 ? 10 : charsize;
}

void settextjustify(int horiz, int vert) {
    if (horiz < LEFT_TEXT || horiz > RIGHT_TEXT || vert < BOTTOM_TEXT || vert > TOP_TEXT) {
        record(grError);
        return;
    }
    state().text.horiz = horiz;
    state().text.vert = vert;
}

void gettextsettings(textsettingstype* texttypeinfo) { *texttypeinfo = state().text; }

void setusercharsize(int multx, int divx, int multy, int divy) {
    if (multx <= 0 || divx <= 0 || multy <= 0 || divy <= 0) {
        record(grError);
        return;
    }
    graphics_state& s = state();
    s.user_multx = multx;
    s.user_divx = divx;
    s.user_multy = multy;
    s.user_divy = divy;
}

int textheight(const char*) { return height_of(current_scale()); }

int textwidth(const char* textstring) { return width_of(current_scale(), textstring); }

void outtext(const char* textstring) {
    graphics_state& s = state();
    if (!drawing_allowed()) return;
    draw_text(s.cp_x, s.cp_y, textstring);
    if (s.text.direction == HORIZ_DIR && s.text.horiz == LEFT_TEXT) s.cp_x += textwidth(textstring);
}

void outtextxy(int x, int y, const char* textstring) {
    if (!drawing_allowed()) return;
    draw_text(x, y, textstring);
}

}  // namespace pc
