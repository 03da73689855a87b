#include "pc/fault.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace pc {

void machine_fault(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("pc: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Abort rather than exit: a fault is a crash of the machine, and a core
    // dump shows where the system's code went wrong.
    std::abort();
}

}  // namespace pc
