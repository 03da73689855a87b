#pragma once
// The encoder's program-wide state, shared by its stream, sub-block and
// compressor files. It lives from gif_begin to gif_end.
#include <cstdint>

#include "terminal/graph/gif.h"

inline constexpr int gif_block_bytes = 255;  // data bytes in a full sub-block

struct gif_state {
    gif_writer write = nullptr;
    void* sink = nullptr;
    bool failed = false;            // a piece was not taken: nothing more is written
    int16_t screen_width = 0;
    int16_t screen_height = 0;
    int16_t colours = 0;
    int16_t resolution = 0;
    uint8_t* colour_table = nullptr;  // 3 bytes per entry of the rounded-up table
    int16_t table_entries = 0;
    bool table_written = false;

    // The sub-block being filled: the byte at `block_index` has its upper
    // `free_bits` bits free (8 when it is empty).
    uint8_t block[gif_block_bytes] = {};
    int16_t block_index = 0;
    int16_t free_bits = 8;
};

extern gif_state gif;

// Writes one piece of the stream unless an earlier one failed; false when
// this or an earlier piece failed.
bool gif_write(const uint8_t* data, int length);
