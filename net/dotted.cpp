#include "net/dotted.h"

int ip_is_dotted(const char* text) {
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '[' || c == ']')) return 0;
    }
    return 1;
}

uint32_t ip_from_text(const char* text) {
    const char* p = text;
    if (*p == '[') ++p;
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return 0;
            ++p;
        }
        while (*p == ' ') ++p;
        // Reducing at every digit keeps long digit runs from overflowing and
        // gives the same remainder as reducing once at the end.
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') value = (value * 10 + uint32_t(*p++ - '0')) % 256;
        address = (address << 8) | value;
    }
    return address;
}

uint32_t ip_from_dotted(const char* text) { return ip_is_dotted(text) ? ip_from_text(text) : 0; }
