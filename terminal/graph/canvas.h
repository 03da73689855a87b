#pragma once
// An in-memory bitmap of colour indexes, one byte per pixel, with lines, an
// 8x8 text font and the traffic chart drawn into it. x grows to the right
// and y grows upward: row 0 is the bottom row. The graph image is drawn
// here and then sent by the GIF encoder (terminal/graph/gif.h).
#include <cstdint>

struct canvas {
    int16_t cv_width;     // in pixels
    int16_t cv_height;    // in pixels
    uint8_t cv_fill;      // colour of the last clear; what reads outside the canvas give
    uint8_t* cv_pixels;   // cv_width x cv_height bytes, row 0 first
};

// The largest number of pixels a canvas may hold (its pixels are one
// 16-bit sized block of the far heap).
inline constexpr uint32_t canvas_max_pixels = 65535;

// A canvas cleared to colour 0; null when width x height exceeds
// canvas_max_pixels, a side is negative, or memory is short.
canvas* canvas_new(int16_t width, int16_t height);
// Releases a canvas; null is allowed.
void canvas_free(canvas* c);

// Sets every pixel and cv_fill to `colour`.
void canvas_clear(canvas* c, uint8_t colour);
// Sets one pixel; points outside the canvas are ignored.
void canvas_plot(canvas* c, int16_t x, int16_t y, uint8_t colour);
// The colour of one pixel, cv_fill outside the canvas. Remembers the last
// row asked for, so reading a row pixel by pixel costs no multiplication.
int canvas_get(canvas* c, int16_t x, int16_t y);

// A straight line. Shallow lines (|dy| < dx) include both end points;
// steep ones stop one pixel short of the upper end; a line of length zero
// plots nothing.
void canvas_line(canvas* c, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);

// One glyph of graph_font with its bottom-left corner at (x, y + 1); only
// set bits are drawn, codes above 127 not at all.
void canvas_char(canvas* c, char character, int16_t x, int16_t y, uint8_t colour);
// The characters of `text` 9 pixels apart, the first at x.
void canvas_text(canvas* c, const char* text, int16_t x, int16_t y, uint8_t colour);

// The chart of `count` samples (signed 16-bit): axes along y = 9 and x = 0,
// the largest and smallest sample as labels at the top and bottom left,
// optional labels at the bottom corners, ticks below the axis and the
// polyline of the samples spread over the width in `line_colour`.
void canvas_graph(canvas* c, int16_t count, const int16_t* samples, const char* left_label,
                  const char* right_label, uint8_t text_colour, uint8_t line_colour);
