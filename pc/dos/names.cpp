// DOS 8.3 names, patterns and aliases.
#include "pc/dos/names.h"

#include <cstring>

namespace pc::dos_names {
namespace {

char upper_char(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; }

bool is_alnum(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

// Fills `count` FCB bytes from `part`; false when a character is not
// allowed or the part is too long for `use`.
bool fill_part(std::string_view part, name_use use, char* out, size_t count) {
    std::memset(out, ' ', count);
    size_t n = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(part[i]);
        if (use == name_use::pattern && ch == '*') {
            for (; n < count; ++n) out[n] = '?';
            // Anything after a star in the same part is ignored, as DOS does.
            return true;
        }
        bool allowed = is_alnum(ch) || is_name_char(ch) || (use == name_use::pattern && ch == '?');
        if (!allowed) return false;
        if (n == count) {
            if (use == name_use::create) continue;
            return false;
        }
        out[n++] = upper_char(char(ch));
    }
    return true;
}

}  // namespace

bool is_name_char(unsigned char ch) { return std::strchr("!#$%&'()-@^_`{}~", ch) && ch != 0; }

bool to_fcb(std::string_view component, name_use use, fcb_name& out) {
    if (component.empty() || component == "." || component == "..") return false;
    size_t dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (extension.find('.') != std::string_view::npos) return false;
    if (base.empty()) return false;
    return fill_part(base, use, out.bytes, 8) && fill_part(extension, use, out.bytes + 8, 3);
}

std::string from_fcb(const fcb_name& name) {
    std::string text;
    for (int i = 0; i < 8 && name.bytes[i] != ' '; ++i) text += name.bytes[i];
    if (name.bytes[8] != ' ') {
        text += '.';
        for (int i = 8; i < 11 && name.bytes[i] != ' '; ++i) text += name.bytes[i];
    }
    return text;
}

bool matches(const fcb_name& pattern, const fcb_name& name) {
    for (int i = 0; i < 11; ++i)
        if (pattern.bytes[i] != '?' && pattern.bytes[i] != name.bytes[i]) return false;
    return true;
}

bool fits_8_3(std::string_view host_name) {
    fcb_name ignored;
    if (!to_fcb(host_name, name_use::lookup, ignored)) return false;
    // A trailing dot ("NAME.") would not come back from the FCB form.
    return host_name.back() != '.';
}

std::string make_alias(std::string_view host_name, int n) {
    // The extension is what follows the last dot, unless the name starts
    // with its only dot (".profile" has no extension).
    size_t dot = host_name.rfind('.');
    if (dot == 0) dot = std::string_view::npos;
    std::string_view base = host_name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
    auto clean = [](std::string_view part, size_t limit) {
        std::string out;
        for (char ch : part) {
            if (out.size() == limit) break;
            unsigned char c = static_cast<unsigned char>(ch);
            if (is_alnum(c) || is_name_char(c))
                out += upper_char(ch);
            else if (c != '.' && c != ' ')
                out += '_';
        }
        return out;
    };
    std::string suffix = "~" + std::to_string(n);
    std::string alias = clean(base, 8 - suffix.size());
    if (alias.empty()) alias = "_";
    alias += suffix;
    std::string ext = clean(extension, 3);
    if (!ext.empty()) alias += "." + ext;
    return alias;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = upper_char(ch);
    return out;
}

}  // namespace pc::dos_names
