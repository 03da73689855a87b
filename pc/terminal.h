#pragma once
// The host terminal the machine runs on: raw keyboard input and putting the
// terminal back as it was on every way out of the process — normal exit,
// pc::exit, std::terminate and fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGQUIT).

namespace pc {

// Puts the terminal on `fd` into raw mode (no echo, no line editing, bytes
// as typed; Ctrl-C still raises SIGINT so a break reaches DOS) and installs
// the restore handlers. False when `fd` is not a terminal.
bool terminal_enter_raw(int fd);
bool terminal_is_raw();

// Text written to standard output when the terminal is restored (the
// screen's "normal colours, cursor visible, below the screen"), at most 63
// bytes. Installs the restore handlers as well.
void terminal_set_restore_text(const char* text);

// Restores the saved terminal mode and writes the restore text. Safe to
// call many times and from a signal handler.
void terminal_restore();

}  // namespace pc
