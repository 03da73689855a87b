#pragma once
// printf-style formatting into a string, for the library's formatted output
// (cprintf, fprintf, printf): one place that sizes the result.
#include <cstdarg>
#include <string>

namespace pc {

// The formatted text; false when the format itself is broken.
bool format_text(const char* format, va_list args, std::string& out);

}  // namespace pc
