// Reading the settings file: the line rules (trim, header, entry) and the
// search for one key of one section.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/dos_guard.h"
#include "terminal/ini.h"
#include "terminal/ini_internal.h"

crit_x* ini_lock;

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

char* ini_trim(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && is_white(text[length - 1])) --length;
    size_t start = 0;
    while (start < length && is_white(text[start])) ++start;
    // The ranges can overlap, hence memmove. Shifting the text down keeps the caller's pointer
    // valid as the start of the trimmed text.
    std::memmove(text, text + start, length - start);
    text[length - start] = 0;
    return text;
}

char* ini_section_name(char* line) {
    if (line[0] != '[') return nullptr;
    char* close = std::strchr(line, ']');
    if (!close) return nullptr;
    *close = 0;
    return ini_trim(line + 1);
}

char* ini_key_value(char* line) {
    if (line[0] == '[') return nullptr;
    char* equals = std::strchr(line, '=');
    if (!equals) return nullptr;
    *equals = 0;
    // The "=" is already a NUL here, so trimming the key cannot reach the value: "speed = 9600"
    // leaves "speed" in line and returns "9600".
    ini_trim(line);
    return ini_trim(equals + 1);
}

bool ini_same_name(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    // The loop stops at the end of the shorter name, so both must end here: "com1" and "com10"
    // compare NUL with '0' and differ.
    return *a == *b;
}

bool ini_is_comment(const char* line) { return line[0] == '#' || line[0] == ';'; }

ini_locked::ini_locked() {
    cs_new(&ini_lock);
    cs_enter(ini_lock);
}

ini_locked::~ini_locked() { cs_exit(ini_lock); }

char* ini_get_string(const char* file, const char* section, const char* key, const char* fallback) {
    ini_locked locked;
    char* result = const_cast<char*>(fallback);
    char* line = static_cast<char*>(kcalloc(1, ini_line_buffer));
    if (!line) return result;
    pc::dos_stream* in = under_dos_guard([&] { return pc::fopen(file, "rt"); });
    if (in) {
        bool inside = false;
        while (under_dos_guard([&] { return pc::fgets(line, ini_read_size, in); })) {
            line[ini_line_buffer - 1] = 0;
            ini_trim(line);
            if (ini_is_comment(line)) continue;
            if (const char* name = ini_section_name(line)) {
                // Set anew at each header, so a section that appears twice is searched in both
                // places and the first matching key wins.
                inside = ini_same_name(name, section);
                continue;
            }
            const char* value = ini_key_value(line);
            // By now ini_key_value has cut line down to the key alone, which is why it can be
            // compared directly.
            if (inside && value && ini_same_name(line, key)) {
                // The value points into line, which is freed below, so the caller gets its own
                // copy.
                result = kstrdup(value);
                break;
            }
        }
        under_dos_guard([&] { return pc::fclose(in); });
    }
    kfree(line);
    return result;
}

int32_t ini_decimal(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Unsigned arithmetic, so that too many digits wrap as a 32-bit long
    // does instead of overflowing.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint32_t(*text - '0');
    // Negation stays unsigned too: "-12" gives 0 - 12 = 4294967284, which converts to -12.
    return int32_t(negative ? 0u - value : value);
}

int32_t ini_get_number(const char* file, const char* section, const char* key, int32_t fallback) {
    // With null as the fallback, any non-null result is an allocated copy, so it can be trimmed in
    // place and freed; a copy that could not be allocated also yields the caller's fallback.
    char* text = ini_get_string(file, section, key, nullptr);
    if (!text) return fallback;
    const int32_t value = ini_decimal(ini_trim(text));
    kfree(text);
    return value;
}
