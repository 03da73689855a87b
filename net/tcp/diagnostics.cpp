/*
 * Draws the segment display by storing bytes straight into text-mode video memory, with no screen
 * output call.
 */
#include "net/tcp/diagnostics.h"

#include <initializer_list>

#include "net/tcp/segment.h"
#include "pc/memory.h"

namespace {

constexpr uint32_t monochrome_text = 0xB0000;
constexpr uint32_t colour_text = 0xB8000;
constexpr int bytes_per_row = 160;  // 80 cells of character and attribute

}  // namespace

void tcp_show_segment(int row, uint16_t flags) {
    const char marks[4] = {
        flags & tcp_syn ? 'S' : ' ',
        flags & tcp_ack ? 'A' : ' ',
        flags & tcp_fin ? 'F' : ' ',
        flags & tcp_rst ? 'R' : ' ',
    };
    for (uint32_t plane : {monochrome_text, colour_text}) {
        uint8_t* cells = pc::real_memory(plane + uint32_t(row * bytes_per_row));
        ++cells[0];  // cycles through the character set
        // Characters sit at even offsets and attributes at odd ones, so the marks go to offsets 2,
        // 4, 6 and 8 and the cells keep their colours.
        for (int i = 0; i < 4; ++i) cells[2 * (i + 1)] = uint8_t(marks[i]);
    }
}
