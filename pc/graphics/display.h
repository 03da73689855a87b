#pragma once
// Where the graphics screen is shown: an SDL2 window when a display is
// available (PC_DISPLAY=window), or nowhere (headless); PNG snapshots of the
// screen as each key is pressed when PC_SNAPSHOTS names a directory, so a
// screen that is drawn until a key comes is kept as it was then. Snapshots
// are 4:3 as the window shows them: modes of fewer lines (EGA, CGA,
// Hercules, the text screen) are stretched to three quarters of their width.
//
// The window is refreshed from a timer event at most ~30 times a second,
// never from inside a drawing operation, so drawing runs at full speed; the
// same event passes the window's keys to the keyboard.
#include <cstdint>
#include <string>
#include <vector>

namespace pc::graphics {

// The graphics library entered a graphics mode (initgraph, setgraphmode).
void display_graphics_mode();

// The machine is back in text mode (restorecrtmode, closegraph): the window
// shows the text screen.
void display_text_mode();

// The program waits for a key: show the screen now.
void display_key_wait();

// A key is pressed: write a snapshot of the screen.
void display_key_pressed();

// The RGB pixels (0xRRGGBB) of what the screen shows now, with its size:
// the graphics screen in graphics mode, else the 80x25 text screen of the
// BIOS video mode.
void render_screen(std::vector<uint32_t>& pixels, int& width, int& height);

// Snapshots written since the program started; the path of the last.
int snapshot_count();
std::string last_snapshot();

}  // namespace pc::graphics
