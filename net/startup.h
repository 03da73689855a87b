#pragma once
// Bringing the stack into service once per run: the core and the link
// layer, the exit handler that shuts it down, the configuration file, and
// BOOTP/DHCP when the file asks for it or there is none. The stack's
// Ctrl-Break handler is in force during the start-up.
//
// Runs in the main thread with net_lock held, before any other thread uses
// the network.
#include <cstdint>

extern uint8_t net_started;  // set once the core started; cleared by the exit handler

// Ctrl-Break modes (net_break_mode bits).
inline constexpr uint16_t net_break_ignore = 0x01;    // the program goes on
inline constexpr uint16_t net_break_messages = 0x10;  // say what a break did
extern uint16_t net_break_mode;

// Start-up results, also the program's exit status through
// net_startup_or_exit.
inline constexpr int16_t net_startup_no_driver = 1;
inline constexpr int16_t net_startup_no_address = 3;

// Starts the stack once: 0 on success or when already started, 1 when the
// link layer cannot start, 3 when BOOTP/DHCP was needed and failed.
int16_t net_startup();

// net_startup, ending the program with its code as exit status when it is
// not 0.
void net_startup_or_exit();

// Stores the mode and installs net_break_handler as the program's Ctrl-Break
// handler.
void net_set_break_mode(uint16_t mode);

// Ctrl-Break: during a watched wait it ends the wait; otherwise it is
// ignored or shuts the stack down, by the mode. Non-zero lets the program
// go on, 0 lets DOS end it.
int net_break_handler();

// At program exit: shuts the stack down if it was started.
void net_exit_handler();
