#pragma once
// The GIF87a encoder: one image at a time, program-wide, written piece by
// piece as it is made (header, colour table, image descriptor, LZW data in
// sub-blocks, trailer), so an image needs no buffer beyond one sub-block.
// The graph lock (terminal/graph/graph.h) keeps two images from being
// encoded at once.
//
// Every piece goes to a writer: a socket through net_write for the web
// page, or any other sink (memory, for the tests) with the same bytes.
#include <cstdint>

struct canvas;
struct net_socket;

// Takes one piece of the stream; returns how many bytes it took. Anything
// short of `length` is a failure that stops the encoder.
using gif_writer = int (*)(void* sink, const uint8_t* data, int length);
// Reads one pixel of the image: its colour index.
using gif_pixel_fn = int (*)(canvas* c, int16_t x, int16_t y);
// The next pixel for the compressor, or -1 after the last.
using lzw_source_fn = int (*)();

// Starts an image for `socket`: writes "GIF87a" and the logical screen
// descriptor for `colours` colours (1 to 256; the colour table is rounded up
// to a power of two, at least 2) of `resolution` bits per primary (1 to 8).
// 0, or nonzero when the arguments are out of range, memory for the colour
// table is short or writing fails.
int gif_begin(net_socket* socket, int16_t width, int16_t height, int16_t colours, int16_t resolution);
// The same, writing through `write` to `sink`.
int gif_begin_to(gif_writer write, void* sink, int16_t width, int16_t height, int16_t colours,
                 int16_t resolution);
// Sets colour `index`; each primary is 0 to 2^resolution - 1 and is stored
// scaled to 0 to 255. Indexes outside the table are ignored.
void gif_set_color(int16_t index, uint16_t red, uint16_t green, uint16_t blue);
// Writes the colour table (with the first image), the image descriptor and
// the compressed pixels of the rectangle at (left, top) of width x height
// (negative: the screen's). Image row r, counted from the top, is canvas row
// cv_height - 1 - (top + r): the canvas's y grows upward. 0, or nonzero
// when the tables cannot be allocated or writing fails.
int gif_image(canvas* c, int16_t left, int16_t top, int16_t width, int16_t height, gif_pixel_fn pixel);
// Writes the trailer, forgets the writer and frees the colour table.
// 0, or nonzero when writing fails (now or earlier in the image).
int gif_end();

// Results of lzw_compress besides 0.
inline constexpr int lzw_write_failed = 1;
inline constexpr int lzw_no_memory = 3;
// Compresses the pixels of `source` with the given minimum code size (2 to
// 8) into sub-blocks, with its own 4096-code table, and sends the last
// partial sub-block. Pixels are taken modulo 2^min_code_size, so that no
// pixel can pose as the clear or end code. 0, lzw_no_memory or
// lzw_write_failed.
int lzw_compress(int16_t min_code_size, lzw_source_fn source);
// Appends a code of `width` bits (least significant bit first) to the
// sub-block buffer, sending the buffer when a bit no longer fits in it.
void lzw_put_code(uint16_t code, int16_t width);
// Sends the filled part of the sub-block buffer, if any.
void lzw_flush();
// The number of bits that hold the values 0 to n - 1 (0 for n = 0, 1 for
// n = 1 or 2).
int16_t bits_needed(uint32_t n);

// Sends a canvas as a GIF87a image on a socket in binary mode with every
// write sent at once: 8 colours (index bits 0, 1, 2 as red, green, blue),
// the screen one row lower than the canvas, so canvas row 0 is not shown.
// 0, or nonzero when encoding or writing fails.
int canvas_send_gif(net_socket* socket, canvas* c);
// The same image through `write` to `sink`.
int canvas_write_gif(gif_writer write, void* sink, canvas* c);
