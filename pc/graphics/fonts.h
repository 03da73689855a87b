#pragma once
// Fonts as the text operations use them: the built-in 8x8 bitmap font and
// stroked fonts read from their files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc::graphics {

// The 8x8 bitmap font (code page 437), one byte per row, most significant
// bit leftmost; generated at build time.
extern const uint8_t bitmap_font[256][8];

struct stroke_point {
    int8_t x, y;     // font units: x from the left edge, y from the baseline
    bool pen_down;   // false: move here without drawing
};

struct stroked_glyph {
    int advance = 0;
    std::vector<stroke_point> points;
};

struct stroked_font {
    int cap_height = 0;       // font units above the baseline
    int ascent = 0;           // of the tallest letter or digit (an i's dot may pass the capitals)
    int descent = 0;
    int nominal_cap_pixels = 0;
    int first = 0;
    std::vector<stroked_glyph> glyphs;

    // The glyph of a character, or null when the font has none.
    const stroked_glyph* glyph(uint8_t code) const {
        int index = int(code) - first;
        return (index >= 0 && index < int(glyphs.size())) ? &glyphs[size_t(index)] : nullptr;
    }
};

// Parses a font file's bytes. Returns null when the data is not a
// well-formed font file (wrong magic, a count, offset or stroke running past
// the end).
std::unique_ptr<stroked_font> parse_font(const uint8_t* data, size_t size);

// Loads stroked font `number` (1-10) from `directory`. On failure returns
// null with `error` set to grFontNotFound or grInvalidFont and `file` to the
// file's name.
std::unique_ptr<stroked_font> load_font(int number, const std::string& directory, int& error,
                                        std::string& file);

// The directory holding the running program.
std::string program_directory();

}  // namespace pc::graphics
