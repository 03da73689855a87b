#pragma once
// The stroked font file, our own format, written at build time from the
// Hershey font data and read by the graphics library at run time.
//
// All numbers little-endian.
//   offset  size  field
//        0     4  magic "LHF1"
//        4     1  code of the first character
//        5     1  number of characters n (first + n - 1 <= 255)
//        6     1  cap height: font units from the top of a capital to the baseline
//        7     1  descent: font units below the baseline
//        8     1  cap height in pixels at character size 4
//        9     1  reserved, 0
//       10     2  length L of the stroke data
//       12    4n  per character: 2 bytes offset into the stroke data, 1 byte
//                 advance width in font units, 1 byte reserved (0)
//   12 + 4n    L  stroke data
// A character's strokes are (x, y) pairs of signed bytes: x from the
// character's left edge, y from the baseline (negative above). A pair whose
// x is -128 is a command: y = 0 lifts the pen (the next point starts a new
// stroke), y = 1 ends the character.
#include <cstdint>

namespace pc::graphics {

inline constexpr char font_magic[4] = {'L', 'H', 'F', '1'};
inline constexpr int font_header_bytes = 12;
inline constexpr int font_entry_bytes = 4;
inline constexpr int8_t font_command = -128;
inline constexpr int8_t font_pen_up = 0;
inline constexpr int8_t font_end = 1;

// The stroked fonts by number (1-10): the file the library loads, the
// Hershey data it is made from and its cap height at size 4.
struct font_file_entry {
    const char* file_name;
    const char* hershey_source;
    int nominal_cap_pixels;
};
inline constexpr font_file_entry font_files[11] = {
    {"", "", 0},  // 0: the built-in bitmap font
    {"TRIPLEX.HSF", "rowmant", 21},
    {"SMALL.HSF", "futural", 8},
    {"SANSSERF.HSF", "futuram", 21},
    {"GOTHIC.HSF", "gothiceng", 21},
    {"SCRIPT.HSF", "scripts", 21},
    {"SIMPLEX.HSF", "rowmans", 21},
    {"TSCRIPT.HSF", "scriptc", 21},
    {"COMPLEX.HSF", "rowmand", 21},
    {"EUROPEAN.HSF", "timesi", 21},
    {"BOLD.HSF", "timesrb", 21},
};

}  // namespace pc::graphics
