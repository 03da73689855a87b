#pragma once
// Window keys as PC BIOS key codes (US layout).
#include <cstdint>

namespace pc::graphics {

// Modifier keys held with a key.
struct key_modifiers {
    bool shift = false, ctrl = false, alt = false;
};

// What a key press means to the PC.
struct pc_key {
    enum class kind { none, key, control_break } what = kind::none;
    uint16_t code = 0;  // scan code << 8 | character, for kind::key
};

// Translates an SDL key code with its modifiers.
pc_key translate_key(int32_t sdl_keycode, key_modifiers modifiers);

}  // namespace pc::graphics
