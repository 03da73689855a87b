#pragma once
// Machine settings are environment variables with working defaults. A bad
// value ends the program before it starts, naming the setting.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace pc {

// The variable's value, or `fallback` when unset or empty.
std::string setting(const char* name, const char* fallback);

// Prints "NAME=VALUE: why" to standard error and exits with status 2.
[[noreturn]] void bad_setting(const char* name, const std::string& value, const char* why);

// The index in `choices` of the variable's value (or of `fallback`); any
// other value is a bad setting that lists the choices.
int setting_choice(const char* name, const char* fallback, std::initializer_list<const char*> choices);

// The variable as a decimal number in minimum..maximum, or `fallback` when
// unset; anything else is a bad setting.
uint64_t setting_number(const char* name, uint64_t fallback, uint64_t minimum, uint64_t maximum);

}  // namespace pc
