#pragma once
// A strict GIF reader of the tests' own: it walks the blocks of a stream,
// then decodes each image's LZW codes with the widths a decoder reads them
// in, and insists on what lenient decoders let pass: a clear code first, an
// end code read in the right width, and nothing after it but zero padding
// in its last byte.
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/graph/tests/memory_sink.h"

namespace graph_test {

struct lzw_code {
    uint16_t value;
    int16_t width;
    bool operator==(const lzw_code&) const = default;
};

struct read_image {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint8_t flags = 0;
    uint8_t min_code_size = 0;
    std::vector<int> block_sizes;  // data sub-block lengths, terminator excluded
    std::vector<lzw_code> codes;   // every code read, clear and end codes included
    int clears = 0;                // clear codes read, the first included
    bytes pixels;                  // row by row from the top
};

struct read_gif {
    std::string error;  // empty when the stream is sound
    uint16_t screen_width = 0, screen_height = 0;
    uint8_t screen_flags = 0;
    bytes colour_table;
    std::vector<read_image> images;
    bool trailer = false;
};

namespace detail {

inline uint16_t le16(const bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

// Decodes the concatenated data of one image into `image`; "" or an error.
inline std::string decode_lzw(const bytes& data, read_image& image) {
    const int m = image.min_code_size;
    if (m < 2 || m > 8) return "minimum code size " + std::to_string(m);
    const uint16_t clear = uint16_t(1 << m), end = uint16_t(clear + 1);
    std::vector<uint16_t> prefix(4096, 0xFFFF), length(4096, 1);
    std::vector<uint8_t> last(4096);
    for (uint16_t i = 0; i < clear; ++i) last[i] = uint8_t(i);
    size_t bit = 0;
    int width = m + 1;
    uint16_t next = uint16_t(clear + 2);
    int previous = -1;
    const size_t wanted = size_t(image.width) * image.height;
    bytes string;
    for (;;) {
        if (bit + size_t(width) > data.size() * 8) return "data ends without an end code";
        uint16_t code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            if (data[bit / 8] & (1 << (bit % 8))) code = uint16_t(code | (1 << i));
        image.codes.push_back({code, int16_t(width)});
        if (image.codes.size() == 1 && code != clear) return "the first code is not the clear code";
        if (code == clear) {
            ++image.clears;
            width = m + 1;
            next = uint16_t(clear + 2);
            previous = -1;
            continue;
        }
        if (code == end) break;
        // A code may name the string being entered just now (the previous
        // string and its own first byte), but nothing beyond it.
        if (code > next || (code == next && previous < 0))
            return "code " + std::to_string(code) + " beyond the table (" + std::to_string(next) + ")";
        const uint16_t known = code == next ? uint16_t(previous) : code;
        string.assign(length[known], 0);
        for (uint16_t c = known, i = length[known]; i-- > 0; c = prefix[c]) string[i] = last[c];
        if (code == next) string.push_back(string[0]);
        if (previous >= 0 && next < 4096) {
            prefix[next] = uint16_t(previous);
            last[next] = string[0];
            length[next] = uint16_t(length[previous] + 1);
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        image.pixels.insert(image.pixels.end(), string.begin(), string.end());
        if (image.pixels.size() > wanted) return "more pixels than the image holds";
        previous = code;
    }
    const size_t end_byte = (bit + 7) / 8;
    if (end_byte != data.size()) return "bytes after the end code";
    if (bit % 8 && (data.back() >> (bit % 8)) != 0) return "padding after the end code is not zero";
    if (image.pixels.size() != wanted) return "fewer pixels than the image holds";
    return "";
}

}  // namespace detail

inline read_gif read_gif_stream(const bytes& b) {
    read_gif g;
    const auto fail = [&](const std::string& why) {
        g.error = why;
        return g;
    };
    if (b.size() < 13 || std::string(b.begin(), b.begin() + 6) != "GIF87a") return fail("no GIF87a header");
    g.screen_width = detail::le16(b, 6);
    g.screen_height = detail::le16(b, 8);
    g.screen_flags = b[10];
    size_t at = 13;
    if (g.screen_flags & 0x80) {
        const size_t table = 3u << ((g.screen_flags & 7) + 1);
        if (b.size() < at + table) return fail("short colour table");
        g.colour_table.assign(b.begin() + long(at), b.begin() + long(at + table));
        at += table;
    }
    while (at < b.size()) {
        const uint8_t kind = b[at++];
        if (kind == 0x3B) {
            g.trailer = true;
            if (at != b.size()) return fail("bytes after the trailer");
            return g;
        }
        if (kind != 0x2C) return fail("unknown block " + std::to_string(kind));
        if (b.size() < at + 10) return fail("short image descriptor");
        read_image image;
        image.left = detail::le16(b, at);
        image.top = detail::le16(b, at + 2);
        image.width = detail::le16(b, at + 4);
        image.height = detail::le16(b, at + 6);
        image.flags = b[at + 8];
        image.min_code_size = b[at + 9];
        at += 10;
        if (image.flags & 0x80) return fail("local colour table");
        bytes data;
        for (;;) {
            if (at >= b.size()) return fail("image data without a terminator");
            const uint8_t size = b[at++];
            if (size == 0) break;
            if (b.size() < at + size) return fail("short sub-block");
            image.block_sizes.push_back(size);
            data.insert(data.end(), b.begin() + long(at), b.begin() + long(at + size));
            at += size;
        }
        const std::string error = detail::decode_lzw(data, image);
        if (!error.empty()) return fail("image " + std::to_string(g.images.size()) + ": " + error);
        g.images.push_back(std::move(image));
    }
    return fail("no trailer");
}

}  // namespace graph_test
