#pragma once
// The display adapters the machine can have (PC_ADAPTER) and the graphics
// modes each driver offers: geometry, colours, aspect and names, and how a
// mode's palette becomes the colours a host display shows.
#include <cstdint>

#include "pc/graphics/graphics.h"

namespace pc::graphics {

enum class adapter_kind { vga, ega, cga, hercules };

// The installed adapter, from PC_ADAPTER (vga, ega, cga, herc; default
// vga). A bad value ends the program with the setting's message.
adapter_kind installed_adapter();

// The driver that auto-detection reports for an adapter.
int detected_driver(adapter_kind adapter);

// Whether the adapter can run the driver's modes (VGA runs EGA and CGA
// modes, EGA runs CGA modes, as the real cards do).
bool adapter_runs(adapter_kind adapter, int driver);

// True for the drivers this library has (CGA, EGA, VGA, HERCMONO).
bool known_driver(int driver);

enum class colour_model {
    ega16,     // 16 palette entries holding 6-bit rgbRGB values
    cga4,      // background plus a fixed three-colour palette
    mono2,     // black and one foreground colour
};

struct mode_info {
    int driver;
    int mode;
    int width, height;
    int colours;
    colour_model model;
    int cga_palette;      // cga4: which fixed palette (0-3)
    int xasp, yasp;       // pixel width : pixel height as shown on a 4:3 screen
    const char* name;
    uint8_t bios_mode;    // the video mode number in the BIOS data area (0: none)
};

// The mode, or null when the driver has no such mode.
const mode_info* find_mode(int driver, int mode);
int highest_mode(int driver);
const char* driver_name(int driver);

// The 16 colours of the default EGA/VGA palette, as 6-bit rgbRGB values.
const palettetype& default_palette_for(const mode_info& mode);

// 0xRRGGBB for an EGA 6-bit colour value (bit 5..0: r g b R G B, the
// lower-case bits a third of full intensity, the upper-case two thirds).
uint32_t ega_colour_rgb(int value);

// The host colour of every palette index of the mode, from the palette in
// force, the background colour and the VGA colour registers (64 entries of
// 6-bit red, green and blue; used only when `use_dac`).
void colour_table(const mode_info& mode, const palettetype& palette, int background,
                  const uint8_t (*dac)[3], bool use_dac, uint32_t out[16]);

}  // namespace pc::graphics
