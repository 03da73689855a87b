/*
 * Turns stroked font files into glyphs held in memory. load_font reads the file up to a size limit
 * and passes the bytes to parse_font, which checks the header against the total size before
 * decoding each character's strokes into points. The ascent is measured last, from the finished
 * glyphs. A failure comes back as null, with load_font adding the error code; a font that loads
 * belongs to the caller.
 */
#include "pc/graphics/fonts.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "pc/graphics/graphics.h"
#include "pc/graphics/font_format.h"

namespace pc::graphics {

namespace {

// Font files are a few kilobytes; anything much larger is not one of ours.
constexpr long largest_font_file = 1 << 20;

unsigned load16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// How far the letters and digits reach above the baseline, at least the
// capitals' height. Signs such as brackets reach further and may pass the
// text box.
int letter_ascent(const stroked_font& font) {
    int ascent = font.cap_height;
    for (int code = '0'; code <= 'z'; ++code) {
        // The codes from '0' to 'z' also take in signs such as '[' and '_', which are left out
        // here.
        const bool alphanumeric = (code <= '9') || (code >= 'A' && code <= 'Z') || code >= 'a';
        const stroked_glyph* glyph = alphanumeric ? font.glyph(uint8_t(code)) : nullptr;
        if (glyph == nullptr) continue;
        // y is negative above the baseline, so a point at y = -25 raises an ascent of 21 to 25.
        for (const stroke_point& point : glyph->points) ascent = std::max(ascent, -int(point.y));
    }
    return ascent;
}

}  // namespace

std::unique_ptr<stroked_font> parse_font(const uint8_t* data, size_t size) {
    if (size < size_t(font_header_bytes) || std::memcmp(data, font_magic, sizeof font_magic) != 0)
        return nullptr;
    auto font = std::make_unique<stroked_font>();
    font->first = data[4];
    int count = data[5];
    font->cap_height = data[6];
    font->descent = data[7];
    font->nominal_cap_pixels = data[8];
    size_t stroke_bytes = load16(data + 10);
    // The last code must fit in a byte: first = 32 with 224 characters ends at 255 and passes,
    // while 225 characters would end at 256.
    if (count == 0 || font->first + count - 1 > 255 || font->cap_height == 0 || font->nominal_cap_pixels == 0)
        return nullptr;
    size_t table = font_header_bytes;
    size_t strokes = table + size_t(count) * font_entry_bytes;
    // The size must match exactly, which also keeps the table reads below inside the data. With 95
    // characters the strokes start at 12 + 380 = 392, so 1000 stroke bytes need a file of 1392.
    if (strokes + stroke_bytes != size) return nullptr;

    font->glyphs.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t* entry = data + table + size_t(i) * font_entry_bytes;
        size_t at = load16(entry);
        stroked_glyph& glyph = font->glyphs[size_t(i)];
        glyph.advance = entry[2];
        bool pen_down = false;
        for (;;) {
            // The offset from the table is first checked here, for both bytes of the pair. As it
            // grows by 2 each round, strokes without an end command also stop here.
            if (at + 2 > stroke_bytes) return nullptr;  // no end command before the data ends
            int8_t x = int8_t(data[strokes + at]);
            int8_t y = int8_t(data[strokes + at + 1]);
            at += 2;
            if (x == font_command) {
                if (y == font_end) break;
                if (y != font_pen_up) return nullptr;
                pen_down = false;
                continue;
            }
            // The first point of a glyph, or after a pen lift, is stored with pen_down false, so
            // it moves without drawing.
            glyph.points.push_back({x, y, pen_down});
            pen_down = true;
        }
    }
    font->ascent = letter_ascent(*font);
    return font;
}

std::string program_directory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    // Cutting at a slash in first place would leave an empty path instead of the root.
    if (slash == path) return "/";
    *slash = '\0';
    return path;
}

std::unique_ptr<stroked_font> load_font(int number, const std::string& directory, int& error,
                                        std::string& file) {
    // number is used as an index unchecked, so the caller must keep it in range. The name is set
    // before opening so that a failure can report it.
    file = font_files[number].file_name;
    std::string path = directory + "/" + file;
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        error = grFontNotFound;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (long(bytes.size()) > largest_font_file) break;
    }
    bool read_failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (read_failed) {
        error = grIOerror;
        return nullptr;
    }
    // Reading stops soon after passing the limit, so an oversized file arrives here cut short and
    // is refused without parsing.
    auto font = long(bytes.size()) > largest_font_file ? nullptr : parse_font(bytes.data(), bytes.size());
    if (font == nullptr) error = grInvalidFont;
    return font;
}

}  // namespace pc::graphics
