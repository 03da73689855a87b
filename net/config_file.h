#pragma once
// The network configuration file: finding it, reading its lines and
// applying its keywords to the configuration variables (net/config_vars.h).
//
// The file is "LUMBRA.CFG" (cfg_file_name), looked for in the directory
// named by the environment variable of that name, else in the program's
// directory, then in the current directory; then "TCP.CFG" in the current
// directory and in the directory searched first. Lines are KEYWORD = VALUE
// (net/config_line.h). Keywords the stack does not know go to
// cfg_user_hook. Runs with net_lock held (from the stack's start-up).
#include <cstdint>

// INCLUDE files nest at most this deep below the file the search found; a
// deeper one is not read, and a message names it (a file that includes
// itself would otherwise never end).
inline constexpr int cfg_max_include_depth = 8;

// All the INCLUDEs below one file read at most this many files in all; the
// rest are not read, and a message names each. The depth limit alone still
// lets a file that includes itself k times be read k^8 times.
inline constexpr int cfg_max_included_files = 16;

// Reads and applies one configuration file: `name` is a DOS path, or null to
// search as above. 0 when a file was read to its end, -1 when none could be
// opened ("Config file not found" is printed unless cfg_file_name is null).
int16_t cfg_read_file(const char* name);

// Applies one keyword and its value. Upper-cases `keyword` in place.
void cfg_apply(char* keyword, char* value);

// Replaces cfg_file_name; null makes cfg_read_file(null) fail at once
// without a message.
void cfg_set_file_name(const char* name);

// The INCLUDE keyword: `value` is a path, optional when it starts with '?'.
// An optional file that cannot be opened is passed over silently; a
// required one prints "Unable to open" with its path.
void cfg_include(const char* value);

// Reads a decimal 16-bit signed number (leading blanks allowed, a sign, the
// digits up to the first other character); text that is no number gives 0.
// Larger numbers wrap as a 16-bit store would.
int16_t cfg_number(const char* text);
