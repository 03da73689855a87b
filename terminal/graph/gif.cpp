// The GIF87a stream around the compressed pixels: header and logical
// screen, colour table, image descriptor, block terminator and trailer,
// each written as one piece; and the canvas sent as the 8-colour image.
#include "terminal/graph/gif.h"

#include <algorithm>

#include "kernel/rtos.h"
#include "net/net.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif_state.h"

// Emits an image as a fixed sequence of pieces through one writer: gif_begin or gif_begin_to, the
// colours, gif_image, then gif_end. These calls share the program-wide gif; a piece not fully
// taken sets its failed flag, and gif_write then refuses the rest. Colours must be set before the
// first gif_image, which sends the table. The compressor pulls pixels through a callback that
// steps along walk, and canvas_write_gif runs the whole sequence for a canvas.
gif_state gif;

namespace {

inline constexpr uint8_t screen_has_global_table = 0x80;
inline constexpr uint8_t image_separator = 0x2C;
inline constexpr uint8_t block_terminator = 0x00;
inline constexpr uint8_t trailer = 0x3B;

// GIF stores 16-bit numbers low byte first: 300 is written as 2C 01.
void put16(uint8_t* at, int16_t value) {
    at[0] = uint8_t(uint16_t(value));
    at[1] = uint8_t(uint16_t(value) >> 8);
}

int socket_writer(void* sink, const uint8_t* data, int length) {
    return net_write(static_cast<net_socket*>(sink), data, length);
}

// The rectangle gif_image feeds to the compressor, row by row from the top.
struct image_walk {
    canvas* source = nullptr;
    gif_pixel_fn pixel = nullptr;
    int16_t left = 0, top = 0, width = 0, height = 0;
    int16_t column = 0, row = 0;
};
// Lives outside gif_image because an lzw_source_fn takes no argument, so next_pixel has to find
// its position here.
image_walk walk;

int next_pixel() {
    // Without the width test a rectangle of width 0 would never end: column would step past width
    // and row would never advance.
    if (walk.row >= walk.height || walk.width <= 0) return -1;
    // With a 50-row canvas and top 0, image row 0 reads canvas row 49 and image row 48 reads
    // canvas row 1.
    const int value = walk.pixel(walk.source, int16_t(walk.left + walk.column),
                                 int16_t(walk.source->cv_height - 1 - (walk.top + walk.row)));
    if (++walk.column == walk.width) {
        walk.column = 0;
        ++walk.row;
    }
    return value;
}

}  // namespace

bool gif_write(const uint8_t* data, int length) {
    if (gif.failed || !gif.write) return false;
    if (gif.write(gif.sink, data, length) != length) gif.failed = true;
    return !gif.failed;
}

int16_t bits_needed(uint32_t n) {
    if (n == 0) return 0;
    // Starts at 1 so that a single value still takes a bit; 5 and 8 give 3, 9 gives 4.
    int16_t bits = 1;
    while ((uint32_t(1) << bits) < n) ++bits;
    return bits;
}

int gif_begin(net_socket* socket, int16_t width, int16_t height, int16_t colours, int16_t resolution) {
    return gif_begin_to(socket_writer, socket, width, height, colours, resolution);
}

int gif_begin_to(gif_writer write, void* sink, int16_t width, int16_t height, int16_t colours,
                 int16_t resolution) {
    // Drops any table pointer still held, so the previous image must have gone through gif_end,
    // which frees it.
    gif = gif_state{};
    gif.write = write;
    gif.sink = sink;
    if (colours < 1 || colours > 256 || resolution < 1 || resolution > 8) {
        gif.failed = true;
        return 1;
    }
    gif.screen_width = width;
    gif.screen_height = height;
    gif.colours = colours;
    gif.resolution = resolution;
    // A GIF colour table has 2^(n + 1) entries; unused ones stay black.
    const int16_t table_bits = std::max<int16_t>(1, bits_needed(uint32_t(colours)));
    gif.table_entries = int16_t(1 << table_bits);
    gif.colour_table = static_cast<uint8_t*>(kcalloc(uint16_t(gif.table_entries), 3));
    if (!gif.colour_table) {
        gif.failed = true;
        return 1;
    }

    static const uint8_t signature[] = {'G', 'I', 'F', '8', '7', 'a'};
    uint8_t screen[7];
    put16(&screen[0], width);
    put16(&screen[2], height);
    // For 8 colours at resolution 1 this is 0x80 | 0 | 2 = 0x82: a global table of 2^(2 + 1)
    // entries.
    screen[4] = uint8_t(screen_has_global_table | ((resolution - 1) << 4) | (table_bits - 1));
    screen[5] = 0;  // background colour index
    screen[6] = 0;  // no pixel aspect ratio given
    return gif_write(signature, sizeof signature) && gif_write(screen, sizeof screen) ? 0 : 1;
}

void gif_set_color(int16_t index, uint16_t red, uint16_t green, uint16_t blue) {
    if (!gif.colour_table || index < 0 || index >= gif.table_entries) return;
    const uint32_t top = (uint32_t(1) << gif.resolution) - 1;
    // Clamping first keeps the result within a byte. At resolution 2, top is 3, so 2 becomes 2 *
    // 255 / 3 = 170.
    const auto scale = [top](uint16_t value) { return uint8_t(std::min<uint32_t>(value, top) * 255 / top); };
    uint8_t* entry = &gif.colour_table[3 * index];
    entry[0] = scale(red);
    entry[1] = scale(green);
    entry[2] = scale(blue);
}

int gif_image(canvas* c, int16_t left, int16_t top, int16_t width, int16_t height, gif_pixel_fn pixel) {
    if (!gif.colour_table || !c || !pixel) return 1;
    if (width < 0) width = gif.screen_width;
    if (height < 0) height = gif.screen_height;
    // The table is global: written once, before the first image.
    if (!gif.table_written) {
        if (!gif_write(gif.colour_table, 3 * gif.table_entries)) return 1;
        gif.table_written = true;
    }
    uint8_t descriptor[10];
    descriptor[0] = image_separator;
    put16(&descriptor[1], left);
    put16(&descriptor[3], top);
    put16(&descriptor[5], width);
    put16(&descriptor[7], height);
    descriptor[9] = 0;  // no local table, not interlaced
    // GIF allows no code size below 2, even for one or two colours; 8 colours give 3.
    const uint8_t code_size = uint8_t(std::max<int16_t>(2, bits_needed(uint32_t(gif.colours))));
    if (!gif_write(descriptor, sizeof descriptor) || !gif_write(&code_size, 1)) return 1;

    walk = image_walk{c, pixel, left, top, width, height, 0, 0};
    const int result = lzw_compress(code_size, next_pixel);
    walk = image_walk{};
    if (result != 0) return result;
    return gif_write(&block_terminator, 1) ? 0 : 1;
}

int gif_end() {
    // After an earlier failure this writes nothing and returns false, so the error still reaches
    // the caller while the table is freed and the state reset.
    const bool written = gif_write(&trailer, 1);
    kfree(gif.colour_table);
    gif = gif_state{};
    return written ? 0 : 1;
}

int canvas_write_gif(gif_writer write, void* sink, canvas* c) {
    constexpr int16_t colours = 8;
    int result = gif_begin_to(write, sink, c->cv_width, int16_t(c->cv_height - 1), colours, 1);
    if (result == 0) {
        for (int16_t i = 0; i < colours; ++i) gif_set_color(i, i & 1, (i >> 1) & 1, (i >> 2) & 1);
        result = gif_image(c, 0, 0, -1, -1, canvas_get);
    }
    // Runs even when gif_begin_to failed, to reset the shared state; an earlier error wins over
    // this one.
    const int ended = gif_end();
    return result ? result : ended;
}

int canvas_send_gif(net_socket* socket, canvas* c) {
    net_set_mode(socket, net_mode_send_at_once);
    return canvas_write_gif(socket_writer, socket, c);
}
