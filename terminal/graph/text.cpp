// Characters of graph_font drawn on the canvas.
#include "terminal/graph/canvas.h"

#include "terminal/graph/font.h"

namespace {
inline constexpr int character_pitch = 9;  // pixels from one character to the next
}

void canvas_char(canvas* c, char character, int16_t x, int16_t y, uint8_t colour) {
    // Unsigned, so character codes above 127 cannot become negative indexes.
    const auto code = static_cast<unsigned char>(character);
    if (code >= graph_font_glyphs) return;
    const uint8_t* glyph = graph_font[code];
    // Canvas rows count upwards, so glyph row 0 lands at y + 8 and row 7 at y + 1; bit 0x80 is the
    // leftmost pixel.
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            if (glyph[k] & (0x80 >> j)) canvas_plot(c, int16_t(x + j), int16_t(y + 8 - k), colour);
}

void canvas_text(canvas* c, const char* text, int16_t x, int16_t y, uint8_t colour) {
    for (; *text; ++text, x = int16_t(x + character_pitch)) canvas_char(c, *text, x, y, colour);
}
