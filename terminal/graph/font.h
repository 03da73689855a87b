#pragma once
// The built-in 8x8 font of the graph: one glyph per character code 0 to 127.
#include <cstdint>

inline constexpr int graph_font_glyphs = 128;
inline constexpr int graph_font_glyph_bytes = 9;

// Byte k of a glyph (k = 0 to 7) is its row k from the top, bit 7 the
// leftmost pixel. The ninth byte holds the lower part of the descenders
// (g, j, p, q, y) and is never drawn: characters stand on a baseline below
// row 6 with row 7 for the upper part of descenders, commas and underscores.
extern const uint8_t graph_font[graph_font_glyphs][graph_font_glyph_bytes];
