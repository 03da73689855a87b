#pragma once
// The TCP traffic display of debug level 2: every segment sent or received
// ticks a counter character in the top left corner of both text screens
// (monochrome and colour) and shows its flags beside it.
#include <cstdint>

inline constexpr int tcp_row_sent = 0;
inline constexpr int tcp_row_received = 1;

// Advances the counter of `row` and writes S, A, F and R (or blanks) for
// the segment's flags in the four cells after it.
void tcp_show_segment(int row, uint16_t flags);
