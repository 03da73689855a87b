// The traffic chart: samples scaled between the smallest and the largest
// one, so the chart always spans the canvas from the axis to the top.
#include "terminal/graph/canvas.h"

#include <cstdio>
#include <cstring>

namespace {

inline constexpr int16_t axis_y = 9;       // the x axis; labels and ticks sit below it
inline constexpr int16_t label_pitch = 9;  // pixels per character

void draw_number(canvas* c, int32_t value, int16_t x, int16_t y, uint8_t colour) {
    char text[12];
    std::snprintf(text, sizeof text, "%ld", long(value));
    canvas_text(c, text, x, y, colour);
}

}  // namespace

void canvas_graph(canvas* c, int16_t count, const int16_t* samples, const char* left_label,
                  const char* right_label, uint8_t text_colour, uint8_t line_colour) {
    const int16_t w = c->cv_width, h = c->cv_height;
    // 32-bit bounds: when every sample is 32767 the largest becomes 32768,
    // which a 16-bit number cannot hold.
    int32_t largest = -32767, smallest = 32767;
    for (int16_t i = 0; i < count; ++i) {
        if (samples[i] > largest) largest = samples[i];
        if (samples[i] < smallest) smallest = samples[i];
    }
    if (largest == smallest) ++largest;
    const uint32_t range = uint32_t(largest - smallest);

    canvas_line(c, 0, axis_y, int16_t(w - 1), axis_y, 0);
    canvas_line(c, 0, axis_y, 0, int16_t(h - 1), 0);

    draw_number(c, largest, 1, int16_t(h - 10), text_colour);
    draw_number(c, smallest, 1, 10, text_colour);
    if (left_label) canvas_text(c, left_label, 1, 0, text_colour);
    if (right_label)
        canvas_text(c, right_label, int16_t(w - label_pitch * int16_t(std::strlen(right_label))), 0, text_colour);

    const auto y_of = [&](int16_t v) {
        return int16_t(uint32_t(h - 10) * uint32_t(int32_t(v) - smallest) / range + axis_y);
    };
    int16_t x = 0;
    for (int16_t i = 1; i < count; ++i) {
        const int16_t previous_x = x;
        x = int16_t(uint32_t(w) * uint32_t(i) / uint32_t(count));
        canvas_plot(c, x, axis_y - 1, 0);
        canvas_line(c, previous_x, y_of(samples[i - 1]), x, y_of(samples[i]), line_colour);
    }
}
