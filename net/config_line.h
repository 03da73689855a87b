#pragma once
// The line syntax of the network configuration file, one byte at a time.
//
// A line is KEYWORD = VALUE. Blanks are dropped and '#' or ';' starts a
// comment unless they stand inside double quotes; the quotes themselves are
// never kept. A CR or LF ends the line (and any quoting). The reader keeps
// no file state, so the same bytes give the same lines however they were
// read.
#include <cstdint>

// Each text holds at most 79 characters and its terminator; bytes past that
// are dropped, so an over-long keyword or value is cut at the buffer.
inline constexpr int cfg_line_size = 80;

enum class cfg_line_state : uint8_t { keyword, value, comment };

struct cfg_line_reader {
    char keyword[cfg_line_size];
    char value[cfg_line_size];
    uint8_t keyword_length;
    uint8_t value_length;
    cfg_line_state state;
    bool quoted;
};

// Starts a file: empty texts, keyword state, no quoting.
void cfg_line_reset(cfg_line_reader& reader);

// Takes the next byte of the file. Returns 1 when the byte ended a line that
// has both a keyword and a value; the two texts are then terminated in the
// reader until the next byte is taken. Lines with an empty keyword or value
// give 0. A last line without a CR or LF after it is never complete.
int cfg_line_take(cfg_line_reader& reader, uint8_t byte);
