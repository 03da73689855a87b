#pragma once
// The SDL2 window that shows the screen. Everything here runs on the
// machine's one thread, from the display's timer event and key waits.
#include <cstdint>
#include <string>
#include <vector>

namespace pc::graphics {

// Opens the window (hidden until something is shown). Returns false with
// SDL's reason when there is no display to open it on.
bool window_open(std::string& error);

bool window_is_open();

// Shows width x height pixels (0xRRGGBB), stretched to a 4:3 picture as a
// PC monitor shows every mode.
void window_present(const std::vector<uint32_t>& pixels, int width, int height);

// Handles the window's events: keys go to the keyboard, closing the window
// is Control-Break.
void window_pump();

void window_close();

// What the window shows now, as 0xRRGGBB pixels of its drawable size; false
// when there is no window or it cannot be read. For tests.
bool window_read_back(std::vector<uint32_t>& pixels, int& width, int& height);

}  // namespace pc::graphics
