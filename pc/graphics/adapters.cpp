/*
 * Answers from constant tables which modes exist and which adapter can run them, and turns pixel
 * values into host colours. The only input from outside is the PC_ADAPTER setting; nothing here
 * keeps state that changes. A caller goes from adapter to driver to a mode_info, and then passes
 * that record back to get its default palette and its colour table. The colour model in the record
 * decides whether the palette, the background or neither affects the picture.
 */
#include "pc/graphics/adapters.h"

#include <cstring>
#include <string>

#include "pc/settings.h"

namespace pc::graphics {

namespace {

// Pixel aspect of a mode shown on a 4:3 screen, scaled so that yasp is
// 10000: a circle of radius r pixels across is r * xasp / yasp pixels tall.
constexpr int aspect_x(int width, int height) { return (height * 4 * 10000 + width * 3 / 2) / (width * 3); }

// Derives the aspect from the size, so a new mode needs no ratio worked out by hand. For 640 x 350
// it is (350 * 40000 + 960) / 1920 = 7292, so a circle 100 pixels in radius across is about 73
// tall; 640 x 480 gives 10000, square pixels.
#define MODE(driver, mode, w, h, colours, model, pal, name, bios) \
    mode_info{driver, mode, w, h, colours, colour_model::model, pal, aspect_x(w, h), 10000, name, bios}

// The Hercules card has no BIOS graphics mode; the BIOS keeps its text mode.
constexpr mode_info modes[] = {
    MODE(CGA, CGAC0, 320, 200, 4, cga4, 0, "320 x 200 CGA C0", 0x04),
    MODE(CGA, CGAC1, 320, 200, 4, cga4, 1, "320 x 200 CGA C1", 0x04),
    MODE(CGA, CGAC2, 320, 200, 4, cga4, 2, "320 x 200 CGA C2", 0x04),
    MODE(CGA, CGAC3, 320, 200, 4, cga4, 3, "320 x 200 CGA C3", 0x04),
    MODE(CGA, CGAHI, 640, 200, 2, mono2, 0, "640 x 200 CGA", 0x06),
    MODE(EGA, EGALO, 640, 200, 16, ega16, 0, "640 x 200 EGA", 0x0E),
    MODE(EGA, EGAHI, 640, 350, 16, ega16, 0, "640 x 350 EGA", 0x10),
    MODE(HERCMONO, HERCMONOHI, 720, 348, 2, mono2, 0, "720 x 348 HERC", 0),
    MODE(VGA, VGALO, 640, 200, 16, ega16, 0, "640 x 200 VGA", 0x0E),
    MODE(VGA, VGAMED, 640, 350, 16, ega16, 0, "640 x 350 VGA", 0x10),
    MODE(VGA, VGAHI, 640, 480, 16, ega16, 0, "640 x 480 VGA", 0x12),
};

#undef MODE

// The three fixed colours of the four-colour CGA palettes, as indexes into
// the sixteen standard colours.
constexpr int cga_palettes[4][3] = {
    {GREEN, RED, BROWN},   // C0
    {CYAN, MAGENTA, LIGHTGRAY},  // C1
    {LIGHTGREEN, LIGHTRED, YELLOW},  // C2
    {LIGHTCYAN, LIGHTMAGENTA, WHITE},  // C3
};

// The index is the colour number and the value the 6-bit colour. Colour 6 is 20 rather than 6: 20
// sets the strong red and weak green bits, which gives brown (0xAA5500), where 6 would give a dark
// yellow (0xAAAA00).
constexpr palettetype ega_default = {16, {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63}};
// The two smaller palettes give the size and entries reported to the program; colour_table() does
// not read them for these models.
constexpr palettetype cga4_default = {4, {0, 1, 2, 3}};
constexpr palettetype mono2_default = {2, {0, 1}};

}  // namespace

adapter_kind installed_adapter() {
    std::string value = setting("PC_ADAPTER", "vga");
    if (value == "vga") return adapter_kind::vga;
    if (value == "ega") return adapter_kind::ega;
    if (value == "cga") return adapter_kind::cga;
    if (value == "herc") return adapter_kind::hercules;
    bad_setting("PC_ADAPTER", value, "expected vga, ega, cga or herc");
}

int detected_driver(adapter_kind adapter) {
    switch (adapter) {
    case adapter_kind::vga: return VGA;
    case adapter_kind::ega: return EGA;
    case adapter_kind::cga: return CGA;
    case adapter_kind::hercules: return HERCMONO;
    }
    return VGA;
}

bool known_driver(int driver) { return driver == CGA || driver == EGA || driver == VGA || driver == HERCMONO; }

// Compatibility goes downwards only: an EGA does not run VGA modes, and the Hercules shares no
// driver with the others. initgraph() reports a false result as grNotDetected.
bool adapter_runs(adapter_kind adapter, int driver) {
    switch (adapter) {
    case adapter_kind::vga: return driver == VGA || driver == EGA || driver == CGA;
    case adapter_kind::ega: return driver == EGA || driver == CGA;
    case adapter_kind::cga: return driver == CGA;
    case adapter_kind::hercules: return driver == HERCMONO;
    }
    return false;
}

// The result points into the constant table, so it stays valid for the whole run and the graphics
// state can keep it without owning it.
const mode_info* find_mode(int driver, int mode) {
    for (const mode_info& m : modes)
        if (m.driver == driver && m.mode == mode) return &m;
    return nullptr;
}

// Gives -1 for a driver with no modes in the table. Auto-detection starts in this mode, which for
// a CGA is the two-colour 640 x 200 one and not a four-colour one.
int highest_mode(int driver) {
    int highest = -1;
    for (const mode_info& m : modes)
        if (m.driver == driver && m.mode > highest) highest = m.mode;
    return highest;
}

const char* driver_name(int driver) {
    switch (driver) {
    case CGA: return "CGA";
    case EGA: return "EGA";
    case VGA: return "VGA";
    case HERCMONO: return "HERC";
    }
    return "";
}

const palettetype& default_palette_for(const mode_info& mode) {
    switch (mode.model) {
    case colour_model::ega16: return ega_default;
    case colour_model::cga4: return cga4_default;
    case colour_model::mono2: return mono2_default;
    }
    return ega_default;
}

uint32_t ega_colour_rgb(int value) {
    auto channel = [value](int primary_bit, int secondary_bit) {
        // The primary bit counts 2 and the secondary 1, so the level is 0 to 3 and the channel 0,
        // 85, 170 or 255. For 20 (binary 010100) red has its primary bit and green its secondary:
        // 170, 85, 0.
        int level = ((value >> primary_bit) & 1) * 2 + ((value >> secondary_bit) & 1);
        return uint32_t(level * 85);
    };
    return channel(2, 5) << 16 | channel(1, 4) << 8 | channel(0, 3);
}

void colour_table(const mode_info& mode, const palettetype& palette, int background,
                  const uint8_t (*dac)[3], bool use_dac, uint32_t out[16]) {
    // CGA colours also go through the EGA default palette, so that colour 6 is brown there too.
    auto standard = [](int colour) { return ega_colour_rgb(ega_default.colors[colour & 15]); };
    // Entries beyond the mode's colours stay black, so the caller may look up any value from 0 to
    // 15.
    for (int i = 0; i < 16; ++i) out[i] = 0;
    switch (mode.model) {
    case colour_model::ega16:
        for (int i = 0; i < 16; ++i) {
            // The mask keeps the index within the 64 colour registers whatever the signed palette
            // entry holds.
            int value = palette.colors[i] & 63;
            if (use_dac) {
                // Stretches 0-63 to 0-255: 21 becomes 85, 42 becomes 170 and 63 becomes 255, the
                // same levels as ega_colour_rgb(). Registers at their reset values therefore give
                // the same picture as an EGA.
                auto scale = [](uint8_t six_bits) { return uint32_t((six_bits & 63) * 255 / 63); };
                out[i] = scale(dac[value][0]) << 16 | scale(dac[value][1]) << 8 | scale(dac[value][2]);
            } else {
                out[i] = ega_colour_rgb(value);
            }
        }
        break;
    case colour_model::cga4:
        out[0] = standard(background);
        for (int i = 0; i < 3; ++i) out[i + 1] = standard(cga_palettes[mode.cga_palette & 3][i]);
        break;
    case colour_model::mono2:
        out[0] = 0x000000;
        out[1] = 0xFFFFFF;
        break;
    }
}

}  // namespace pc::graphics
