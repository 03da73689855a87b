// Build-time font converter for the graphics library.
//
//   fontconv fonts HERSHEY_DIR OUT_DIR
//       writes the ten stroked font files (pc/graphics/font_format.h) from the
//       Hershey .jhf data;
//   fontconv bitmap CP865_PSF_GZ CP850_PSF_GZ OUT_CPP
//       writes the built-in 8x8 code page 437 font as C++ source. The Linux
//       console has no 8x8 CP437 font, but CP865 differs from it only in
//       three characters, which CP850 has at other codes.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/graphics/font_format.h"

namespace {

using pc::graphics::font_files;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "graphics_fontconv: " << why << "\n";
    std::exit(1);
}

// One Hershey glyph: its horizontal extent and its strokes, in the data's
// coordinates (y down, origin at the glyph's centre).
struct hershey_glyph {
    int left = 0, right = 0;
    std::vector<std::vector<std::pair<int, int>>> strokes;
};

// A glyph with strokes but no width (the triplex J of the Hershey data says
// it spans nothing) would be overprinted by the next character: it gets the
// width of its strokes and the two units of space either side that its
// neighbours have.
void mend_empty_extent(hershey_glyph& glyph) {
    if (glyph.right > glyph.left) return;
    int low = 1000, high = -1000;
    for (const auto& stroke : glyph.strokes)
        for (auto [x, y] : stroke) {
            low = std::min(low, x);
            high = std::max(high, x);
        }
    if (low > high) return;  // a space: its extent is all it has
    constexpr int side_space = 2;
    glyph.left = low - side_space;
    glyph.right = high + side_space;
}

// A .jhf file: per glyph a 5-column number, a 3-column count of coordinate
// pairs (the extent pair included), then the pairs as letters relative to
// 'R', " R" lifting the pen. Long glyphs may continue on following lines.
std::vector<hershey_glyph> read_jhf(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::vector<hershey_glyph> glyphs;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.size() < 10) fail(path + ": short glyph line");
        int pairs = std::atoi(line.substr(5, 3).c_str());
        std::string data = line.substr(8);
        while (int(data.size()) < 2 * pairs) {
            std::string more;
            if (!std::getline(in, more)) fail(path + ": glyph runs past the end");
            if (!more.empty() && more.back() == '\r') more.pop_back();
            data += more;
        }
        hershey_glyph glyph;
        glyph.left = data[0] - 'R';
        glyph.right = data[1] - 'R';
        glyph.strokes.emplace_back();
        for (int i = 1; i < pairs; ++i) {
            char a = data[size_t(2 * i)], b = data[size_t(2 * i + 1)];
            if (a == ' ' && b == 'R') {
                glyph.strokes.emplace_back();
                continue;
            }
            glyph.strokes.back().push_back({a - 'R', b - 'R'});
        }
        mend_empty_extent(glyph);
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
}

int8_t checked_byte(int value, const std::string& what) {
    if (value <= -128 || value > 127) fail(what + " out of range");
    return int8_t(value);
}

void write_font(const std::string& hershey_dir, const std::string& out_dir, int number) {
    const auto& entry = font_files[number];
    std::string source = hershey_dir + "/" + entry.hershey_source + ".jhf";
    std::vector<hershey_glyph> glyphs = read_jhf(source);
    constexpr int first = 32;
    if (glyphs.size() < size_t('H' - first + 1)) fail(source + ": too few glyphs");
    if (glyphs.size() > size_t(256 - first)) glyphs.resize(size_t(256 - first));

    // The capital H gives the cap height and the baseline.
    int cap_top = 1000, baseline = -1000;
    for (const auto& stroke : glyphs[size_t('H' - first)].strokes)
        for (auto [x, y] : stroke) {
            cap_top = std::min(cap_top, y);
            baseline = std::max(baseline, y);
        }
    int descent = 0;
    for (const auto& glyph : glyphs)
        for (const auto& stroke : glyph.strokes)
            for (auto [x, y] : stroke) descent = std::max(descent, y - baseline);

    std::vector<uint8_t> table, strokes;
    for (const auto& glyph : glyphs) {
        if (strokes.size() > 0xFFFF) fail(source + ": too much stroke data");
        table.push_back(uint8_t(strokes.size()));
        table.push_back(uint8_t(strokes.size() >> 8));
        table.push_back(uint8_t(checked_byte(glyph.right - glyph.left, "advance")));
        table.push_back(0);
        bool first_stroke = true;
        for (const auto& stroke : glyph.strokes) {
            if (stroke.empty()) continue;
            if (!first_stroke) {
                strokes.push_back(uint8_t(pc::graphics::font_command));
                strokes.push_back(uint8_t(pc::graphics::font_pen_up));
            }
            first_stroke = false;
            for (auto [x, y] : stroke) {
                strokes.push_back(uint8_t(checked_byte(x - glyph.left, "x")));
                strokes.push_back(uint8_t(checked_byte(y - baseline, "y")));
            }
        }
        strokes.push_back(uint8_t(pc::graphics::font_command));
        strokes.push_back(uint8_t(pc::graphics::font_end));
    }
    if (strokes.size() > 0xFFFF) fail(source + ": too much stroke data");

    std::vector<uint8_t> file(pc::graphics::font_magic, pc::graphics::font_magic + 4);
    file.push_back(first);
    file.push_back(uint8_t(glyphs.size()));
    file.push_back(uint8_t(baseline - cap_top));
    file.push_back(uint8_t(descent));
    file.push_back(uint8_t(entry.nominal_cap_pixels));
    file.push_back(0);
    file.push_back(uint8_t(strokes.size()));
    file.push_back(uint8_t(strokes.size() >> 8));
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), strokes.begin(), strokes.end());

    std::string path = out_dir + "/" + entry.file_name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out) fail("cannot write " + path);
}

// A PSF version 1 console font of 8-pixel-high characters: 256 glyphs of
// eight bytes after a four-byte header.
std::vector<uint8_t> read_psf8(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) fail("cannot read " + path);
    std::vector<uint8_t> bytes(4 + 256 * 8);
    int got = gzread(in, bytes.data(), unsigned(bytes.size()));
    gzclose(in);
    if (got != int(bytes.size()) || bytes[0] != 0x36 || bytes[1] != 0x04 || bytes[3] != 8)
        fail(path + ": not an 8-line PSF1 font");
    return std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
}

void write_bitmap(const std::string& cp865_path, const std::string& cp850_path, const std::string& out_path) {
    std::vector<uint8_t> font = read_psf8(cp865_path);
    std::vector<uint8_t> cp850 = read_psf8(cp850_path);
    // Code page 437 has the cent sign, the yen sign and the right guillemet
    // where code page 865 has o-slash, O-slash and the currency sign.
    const std::pair<int, int> replacements[] = {{0x9B, 0xBD}, {0x9D, 0xBE}, {0xAF, 0xAF}};
    for (auto [code, from] : replacements)
        std::memcpy(&font[size_t(code) * 8], &cp850[size_t(from) * 8], 8);

    std::ostringstream out;
    out << "// Generated by fontconv from the Linux console fonts; do not edit.\n"
           "#include \"pc/graphics/fonts.h\"\n\n"
           "namespace pc::graphics {\n\n"
           "const uint8_t bitmap_font[256][8] = {\n";
    char line[96];
    for (int c = 0; c < 256; ++c) {
        const uint8_t* g = &font[size_t(c) * 8];
        std::snprintf(line, sizeof line, "    {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X},\n",
                      g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
        out << line;
    }
    out << "};\n\n}  // namespace pc::graphics\n";
    std::ofstream file(out_path);
    file << out.str();
    if (!file) fail("cannot write " + out_path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "fonts") == 0) {
        for (int number = 1; number <= 10; ++number) write_font(argv[2], argv[3], number);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "bitmap") == 0) {
        write_bitmap(argv[2], argv[3], argv[4]);
        return 0;
    }
    std::cerr << "usage: fontconv fonts HERSHEY_DIR OUT_DIR\n"
                 "       fontconv bitmap CP865_PSF_GZ CP850_PSF_GZ OUT_CPP\n";
    return 2;
}
