#pragma once
// Faults of the emulated machine itself: states a real PC would hang or
// crash in (a jump into data, a halt with interrupts disabled). They are
// programming errors in the system's code, so the machine stops at once with
// a message saying what happened instead of hanging silently.

namespace pc {

// Prints "pc: " and the formatted message to standard error and aborts.
[[noreturn]] void machine_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pc
