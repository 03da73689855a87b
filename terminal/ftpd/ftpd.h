#pragma once
// The FTP maintenance service: one client at a time on port 21 lists,
// fetches, stores and deletes files on the machine's drives, behind one
// password. It runs in the thread "ftpd" as a polled state machine; its
// two settings are keywords of the stack's configuration file, delivered
// through the configuration hook chain.
#include <cstdint>

// The login password; empty: none configured, and no login succeeds. Set
// by FTPD.PASSWORD (127 characters kept) and by the web settings form.
inline constexpr int ftpd_password_size = 128;
extern char ftpd_password[ftpd_password_size];

// The transfer buffer's size (command lines, listing lines, file data);
// FTPD.BUFSIZ, 0 until given, which means ftpd_default_bufsiz.
extern uint16_t ftpd_bufsiz;
inline constexpr uint16_t ftpd_default_bufsiz = 512;
// The smallest buffer the thread accepts: one listing line with its CR LF
// and terminator, which also holds every command word with a short
// argument.
inline constexpr uint16_t ftpd_min_bufsiz = 51;

// Start-up routine, run before the main routine and before the stack reads
// its configuration file: clears the password, chains ftpd_config_hook in
// front of cfg_user_hook and allocates the session record.
void ftpd_install();

// Takes FTPD.PASSWORD and FTPD.BUFSIZ (keywords arrive in upper case);
// hands every other keyword to the hook installed before it.
void ftpd_config_hook(const char* keyword, const char* value);

// The thread body: allocates the transfer buffer, takes the DOS
// critical-error vector, warns when no password is set, and then serves
// for ever. The argument is not used. Never returns.
void ftpd_thread(uintptr_t argument);
