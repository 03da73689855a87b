#pragma once
// Machine settings are environment variables with working defaults. A bad
// value ends the program before it starts, naming the setting.
#include <string>

namespace pc {

// The variable's value, or `fallback` when unset or empty.
std::string setting(const char* name, const char* fallback);

// Prints "NAME=VALUE: why" to standard error and exits with status 2.
[[noreturn]] void bad_setting(const char* name, const std::string& value, const char* why);

}  // namespace pc
