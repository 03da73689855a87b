/*
 * Reads settings from the environment, with a fallback for a variable that is unset or empty, and
 * ends the process with status 2 on a value it cannot accept. setting_choice builds on setting,
 * while setting_number reads the variable itself; both hand a bad value to bad_setting, which does
 * not return.
 */
#include "pc/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pc {

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    return value;
}

void bad_setting(const char* name, const std::string& value, const char* why) {
    std::fprintf(stderr, "%s=%s: %s\n", name, value.c_str(), why);
    std::fflush(stderr);
    std::exit(2);
}

// The fallback goes through the same comparison, so it must be one of the choices; otherwise the
// program exits even with the variable unset.
int setting_choice(const char* name, const char* fallback, std::initializer_list<const char*> choices) {
    const std::string value = setting(name, fallback);
    int index = 0;
    std::string expected = "expected one of:";
    for (const char* choice : choices) {
        if (value == choice)
            return index;
        expected += ' ';
        expected += choice;
        ++index;
    }
    bad_setting(name, value, expected.c_str());
}

uint64_t setting_number(const char* name, uint64_t fallback, uint64_t minimum, uint64_t maximum) {
    const char* raw = std::getenv(name);
    // The fallback is returned as it is, without a check against the range.
    if (raw == nullptr || *raw == '\0')
        return fallback;
    const std::string value = raw;
    // strtoull accepts signs and leading blanks; a setting is digits only.
    bool digits = true;
    for (char c : value)
        digits = digits && c >= '0' && c <= '9';
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = digits ? std::strtoull(value.c_str(), &end, 10) : 0;
    if (!digits || errno == ERANGE || number < minimum || number > maximum) {
        const std::string why =
            "expected a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
        bad_setting(name, value, why.c_str());
    }
    return number;
}

}  // namespace pc
