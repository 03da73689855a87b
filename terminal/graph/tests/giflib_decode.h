/*
 * Turns a byte vector holding a GIF into a plain struct that a test can compare with what was
 * encoded. A read callback feeds giflib from a cursor over the caller's vector, giflib decodes the
 * whole stream, and the first image is copied out before the handle is closed. On failure only the
 * error text is set, so callers look at it first.
 */
#pragma once
// Decodes a GIF from memory with giflib, the reference decoder.
#include <gif_lib.h>

#include <cstring>
#include <string>

#include "terminal/graph/tests/memory_sink.h"

namespace graph_test {

struct giflib_image {
    std::string error;  // empty when giflib read the stream
    int screen_width = 0, screen_height = 0;
    int width = 0, height = 0;
    bytes colour_table;  // the global table, 3 bytes per entry
    bytes pixels;        // the first image, row by row from the top
};

inline giflib_image giflib_decode(const bytes& stream) {
    struct cursor {
        const bytes* data;
        size_t at;
    } reading{&stream, 0};
    const auto read = [](GifFileType* file, GifByteType* into, int wanted) -> int {
        auto* r = static_cast<cursor*>(file->UserData);
        // Clamps the request at the end of the data: with 10 bytes left and 255 wanted, n is 10,
        // and the next call returns 0.
        const size_t n = std::min(size_t(wanted), r->data->size() - r->at);
        std::memcpy(into, r->data->data() + r->at, n);
        r->at += n;
        return int(n);
    };
    giflib_image result;
    int error = 0;
    GifFileType* file = DGifOpen(&reading, read, &error);
    if (!file) {
        result.error = std::string("DGifOpen: ") + GifErrorString(error);
        return result;
    }
    if (DGifSlurp(file) != GIF_OK || file->ImageCount < 1) {
        result.error = std::string("DGifSlurp: ") + GifErrorString(file->Error);
    } else {
        const SavedImage& image = file->SavedImages[0];
        result.screen_width = file->SWidth;
        result.screen_height = file->SHeight;
        result.width = image.ImageDesc.Width;
        result.height = image.ImageDesc.Height;
        // RasterBits holds one byte per pixel and belongs to giflib, so it is copied before
        // DGifCloseFile frees it.
        result.pixels.assign(image.RasterBits, image.RasterBits + size_t(result.width) * size_t(result.height));
        if (file->SColorMap)
            for (int i = 0; i < file->SColorMap->ColorCount; ++i) {
                const GifColorType& c = file->SColorMap->Colors[i];
                result.colour_table.insert(result.colour_table.end(), {c.Red, c.Green, c.Blue});
            }
    }
    DGifCloseFile(file, &error);
    return result;
}

}  // namespace graph_test
