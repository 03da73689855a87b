#pragma once
// The keyboard's entry points that the graphics window uses, declared here
// until the keyboard device (pc/keyboard.h) lands; its definitions replace
// the weak stand-ins in graphics_keyboard_pending.cpp.
#include <cstdint>

namespace pc {

// Types a key as the hardware would: it reaches the buffer through IRQ 1.
void keyboard_type(uint16_t key);

// Called when the program starts waiting for a key (e.g. a screenshot).
void keyboard_set_wait_hook(void (*hook)());

// Control-Break: DOS notices it at its next console check.
void dos_raise_break();

}  // namespace pc
