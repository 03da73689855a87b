/*
 * Turns an SDL key press into the 16-bit code a PC BIOS delivers. translate_key() tries the break
 * combinations, then the table of keys without a character, a few special keys, the keypad digits,
 * the letters and last the remaining printable keys; the first match wins. It keeps no state, so
 * the result depends on the key code and modifiers alone. A key that matches nowhere gives the
 * kind none.
 */
#include "pc/graphics/keys.h"

#include <SDL2/SDL_keycode.h>

#include <cstring>

namespace pc::graphics {

namespace {

// Scan codes of the main keyboard, by the unshifted US character.
struct printable_key {
    char plain, shifted;
    uint8_t scan;
};
// Letters are absent because their shifted form and Ctrl codes can be computed; see letter_scan.
constexpr printable_key printable[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {';', ':', 0x27},
    {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35}, {' ', ' ', 0x39},
};

// Scan codes of the letters a to z.
constexpr uint8_t letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Keys without a character: plain scan code, and the codes the BIOS gives
// them with Shift, Ctrl and Alt (0: same as plain).
struct extended_key {
    int32_t sdl;
    uint8_t plain, shift, ctrl, alt;
};
constexpr extended_key extended[] = {
    {SDLK_F1, 0x3B, 0x54, 0x5E, 0x68}, {SDLK_F2, 0x3C, 0x55, 0x5F, 0x69}, {SDLK_F3, 0x3D, 0x56, 0x60, 0x6A},
    {SDLK_F4, 0x3E, 0x57, 0x61, 0x6B}, {SDLK_F5, 0x3F, 0x58, 0x62, 0x6C}, {SDLK_F6, 0x40, 0x59, 0x63, 0x6D},
    {SDLK_F7, 0x41, 0x5A, 0x64, 0x6E}, {SDLK_F8, 0x42, 0x5B, 0x65, 0x6F}, {SDLK_F9, 0x43, 0x5C, 0x66, 0x70},
    {SDLK_F10, 0x44, 0x5D, 0x67, 0x71}, {SDLK_F11, 0x85, 0x87, 0x89, 0x8B}, {SDLK_F12, 0x86, 0x88, 0x8A, 0x8C},
    {SDLK_HOME, 0x47, 0, 0x77, 0x97}, {SDLK_UP, 0x48, 0, 0x8D, 0x98}, {SDLK_PAGEUP, 0x49, 0, 0x84, 0x99},
    {SDLK_LEFT, 0x4B, 0, 0x73, 0x9B}, {SDLK_RIGHT, 0x4D, 0, 0x74, 0x9D}, {SDLK_END, 0x4F, 0, 0x75, 0x9F},
    {SDLK_DOWN, 0x50, 0, 0x91, 0xA0}, {SDLK_PAGEDOWN, 0x51, 0, 0x76, 0xA1}, {SDLK_INSERT, 0x52, 0, 0x92, 0xA2},
    {SDLK_DELETE, 0x53, 0, 0x93, 0xA3},
};

// Packs the scan code into the high byte: key(0x1E, 'a') is 0x1E61. A character of 0 marks a key
// that types nothing.
pc_key key(uint8_t scan, uint8_t character) { return {pc_key::kind::key, uint16_t(scan << 8 | character)}; }

}  // namespace

pc_key translate_key(int32_t sdl_keycode, key_modifiers modifiers) {
    // This must come before the letters, where Ctrl+C would otherwise become the ordinary key
    // 0x2E03.
    if (modifiers.ctrl && (sdl_keycode == SDLK_PAUSE || sdl_keycode == SDLK_c || sdl_keycode == SDLK_CANCEL))
        return {pc_key::kind::control_break, 0};
    for (const extended_key& e : extended) {
        if (e.sdl != sdl_keycode) continue;
        // When several modifiers are held, Alt wins over Ctrl and Ctrl over Shift.
        uint8_t scan = modifiers.alt ? e.alt : modifiers.ctrl ? e.ctrl : modifiers.shift ? e.shift : e.plain;
        // Shift+Home has 0 in the table and so falls back to the plain code, giving 0x4700.
        return key(scan ? scan : e.plain, 0);
    }
    switch (sdl_keycode) {
    case SDLK_ESCAPE: return key(0x01, 0x1B);
    case SDLK_BACKSPACE: return key(0x0E, modifiers.ctrl ? 0x7F : 0x08);
    // Shift+Tab has no character, so a program tells it from Tab by the zero low byte.
    case SDLK_TAB: return modifiers.shift ? key(0x0F, 0) : key(0x0F, 0x09);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return key(0x1C, modifiers.ctrl ? 0x0A : 0x0D);
    case SDLK_KP_PLUS: return key(0x4E, '+');
    case SDLK_KP_MINUS: return key(0x4A, '-');
    case SDLK_KP_MULTIPLY: return key(0x37, '*');
    case SDLK_KP_DIVIDE: return key(0x35, '/');
    }
    // SDL numbers the keypad digits 1 to 9 and then 0, so index 9 is the zero key. Keypad 5 has
    // index 4 and gives 0x4C35. The modifiers play no part here.
    if (sdl_keycode >= SDLK_KP_1 && sdl_keycode <= SDLK_KP_0) {
        // Keypad digits as with Num Lock on: 7 8 9 / 4 5 6 / 1 2 3 / 0.
        static constexpr uint8_t keypad_scan[10] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52};
        int index = int(sdl_keycode - SDLK_KP_1);
        return key(keypad_scan[index], uint8_t(index == 9 ? '0' : '1' + index));
    }
    // SDL's letter codes are the lowercase ASCII characters, in sequence, which makes the
    // difference a table index.
    if (sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z) {
        int index = int(sdl_keycode - SDLK_a);
        uint8_t scan = letter_scan[index];
        if (modifiers.alt) return key(scan, 0);
        // Ctrl with a letter gives the control characters 1 to 26: Ctrl+A is 0x1E01.
        if (modifiers.ctrl) return key(scan, uint8_t(index + 1));
        return key(scan, uint8_t((modifiers.shift ? 'A' : 'a') + index));
    }
    for (const printable_key& p : printable) {
        if (sdl_keycode != p.plain) continue;
        // Unlike the letters, these keys give no character with Ctrl: Ctrl and the minus key give
        // 0x0C00.
        if (modifiers.alt || modifiers.ctrl) return key(p.scan, 0);
        return key(p.scan, uint8_t(modifiers.shift ? p.shifted : p.plain));
    }
    return {};
}

}  // namespace pc::graphics
