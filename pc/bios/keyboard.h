#pragma once
// The keyboard: the BIOS keyboard buffer in the data area (0040:001E, 15
// keys; a key is its scan code in the high byte and its character in the
// low byte, 0 for extended keys), the keyboard interrupt (IRQ 1, INT 09h)
// that moves typed keys into it, and what types them:
//  - the host terminal in raw mode, when standard input is a terminal;
//  - the key script of PC_KEYS, for unattended runs;
//  - the graphics window, through keyboard_type().
//
// Key script syntax (PC_KEYS): characters stand for themselves; named keys
// are written in angle brackets: <esc> <enter> <tab> <backspace> <space>
// <up> <down> <left> <right> <home> <end> <pgup> <pgdn> <ins> <del>
// <f1>..<f12>, <ctrl-a>..<ctrl-z>, <lt> and <gt> for "<" and ">", <break>
// for Ctrl-Break, and <wait:MS> which makes the next key wait until the
// program has been waiting for a key for MS milliseconds. Every other key
// is pressed as soon as the program looks for one. "auto:MS" instead
// presses Enter each time the program has been waiting for MS ms.
// "Waiting" starts when the program finds the buffer empty and ends when
// it takes a key; time is the platform clock, so it is virtual in tests.
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// Some keys (scan code << 8 | character).
inline constexpr uint16_t key_enter = 0x1C0D;
inline constexpr uint16_t key_escape = 0x011B;
inline constexpr uint16_t key_backspace = 0x0E08;
inline constexpr uint16_t key_tab = 0x0F09;
inline constexpr uint16_t key_up = 0x4800;
inline constexpr uint16_t key_down = 0x5000;
inline constexpr uint16_t key_left = 0x4B00;
inline constexpr uint16_t key_right = 0x4D00;
inline constexpr uint16_t key_f1 = 0x3B00;

// The key of an ASCII character on a US keyboard.
uint16_t key_for_character(uint8_t ch);

// Power-on state: empty buffer and no typed keys pending; INT 09h
// installed. The script and the host terminal stay as they were.
void keyboard_reset();

// The BIOS buffer (INT 16h and INT 09h use these). Peek and take note
// that the program is waiting when the buffer is empty.
bool keyboard_buffer_put(uint16_t key);  // false when full
bool keyboard_buffer_peek(uint16_t& key);
bool keyboard_buffer_take(uint16_t& key);
uint8_t keyboard_shift_flags();

// Types a key as the hardware would: it reaches the buffer through IRQ 1.
void keyboard_type(uint16_t key);

// One step of a key script.
struct key_script_step {
    enum class kind { key, ctrl_break } what = kind::key;
    uint16_t key = 0;
    uint32_t wait_ms = 0;  // how long the program must have been waiting
};
struct key_script {
    std::vector<key_script_step> steps;
    bool repeat_last = false;  // auto:MS presses its key for ever
};

// Parses PC_KEYS; false with `error` saying what is wrong.
bool parse_key_script(const std::string& text, key_script& out, std::string& error);
// Installs a script (an empty one removes it); its first step is next.
void keyboard_set_script(const key_script& script);

// Feeds the buffer from standard input in raw mode when it is a terminal.
void keyboard_attach_host();

// Called when the program starts waiting for a key (e.g. to show the
// screen).
void keyboard_set_wait_hook(void (*hook)());

// Called as each key is typed (by the terminal, the key script or the
// window), before the program can see it: e.g. a snapshot of the screen
// the key answers.
void keyboard_set_key_hook(void (*hook)());

}  // namespace pc
