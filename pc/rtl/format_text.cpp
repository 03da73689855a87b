// printf-style formatting into a string of the right size.
#include "pc/rtl/format_text.h"

#include <cstdio>

namespace pc {

// Formats into a 256-byte stack buffer first; only longer text costs a string sized from the
// length vsnprintf reports and a second pass.
bool format_text(const char* format, va_list args, std::string& out) {
    if (!format) return false;
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return false;
    if (size_t(length) < sizeof small) {
        out.assign(small, size_t(length));
        return true;
    }
    out.assign(size_t(length) + 1, '\0');
    // The first pass used up its copy of the arguments, so the second needs a fresh one.
    va_copy(copy, args);
    std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    out.resize(size_t(length));
    return true;
}

}  // namespace pc
