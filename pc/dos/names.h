#pragma once
// DOS file names: the 8.3 form, wildcard patterns and the short aliases
// given to host names that do not fit 8.3. Pure functions on text.
#include <string>
#include <string_view>

namespace pc::dos_names {

// A name in FCB form: 8 base and 3 extension characters, upper case,
// padded with spaces; '?' matches any character in a pattern.
struct fcb_name {
    char bytes[11];
    bool operator==(const fcb_name&) const = default;
};

// Characters DOS allows in a file name besides letters and digits.
bool is_name_char(unsigned char ch);

// How a DOS name given by a program is read.
enum class name_use {
    lookup,   // exact 8.3 text (too-long parts refused)
    create,   // parts longer than 8 or 3 characters are cut, as DOS does
    pattern,  // '*' and '?' allowed
};

// Converts one path component to FCB form; false when it is not a valid
// DOS name ("." and ".." are not names).
bool to_fcb(std::string_view component, name_use use, fcb_name& out);

// "NAME.EXT" (no dot when there is no extension).
std::string from_fcb(const fcb_name& name);

// Whether `name` matches `pattern` ('?' matches anything, also padding).
bool matches(const fcb_name& pattern, const fcb_name& name);

// Whether a host name can be shown to DOS as itself in upper case.
bool fits_8_3(std::string_view host_name);

// The alias NAME~N.EXT of a host name that does not fit: up to 6 (fewer
// for large N) name characters and 3 extension characters made valid,
// then ~N. N starts at 1.
std::string make_alias(std::string_view host_name, int n);

// ASCII upper case of a whole string.
std::string upper(std::string_view text);

}  // namespace pc::dos_names
