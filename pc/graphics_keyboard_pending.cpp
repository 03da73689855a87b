// Stand-ins for the keyboard device's entry points until it lands; its
// definitions replace these.
#include <cstdint>

#include "pc/graphics_keyboard_pending.h"

namespace pc {

__attribute__((weak)) void keyboard_type(uint16_t) {}
__attribute__((weak)) void keyboard_set_wait_hook(void (*)()) {}
__attribute__((weak)) void dos_raise_break() {}

}  // namespace pc
