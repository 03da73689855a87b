// The file-name operations of the settings file: extensions, existence and
// renaming to another extension.
#include <cstring>

#include "pc/dos/dos.h"
#include "terminal/dos_guard.h"
#include "terminal/ini.h"

namespace {

bool separates_components(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

const char* file_ext_pos(const char* name) {
    const char* component = name;
    for (const char* p = name; *p; ++p)
        if (separates_components(*p)) component = p + 1;
    // Searching only the last component keeps a dot in a directory name from counting:
    // "C:\A.B\TCP" gives the ending NUL, "C:\A.B\TCP.CFG" gives ".CFG".
    const char* dot = std::strrchr(component, '.');
    return dot ? dot : component + std::strlen(component);
}

int file_change_ext(const char* name, const char* extension, char* out, size_t out_size) {
    const size_t stem = size_t(file_ext_pos(name) - name);
    const bool needs_dot = extension[0] != '.';
    const size_t length = stem + (needs_dot ? 1 : 0) + std::strlen(extension);
    if (out_size == 0) return 0;
    // Equality is refused as well, since the NUL needs a byte: "TCP.CFG" with "BAK" has stem 3, a
    // dot and 3 letters, so length 7 needs an out_size of 8.
    if (length >= out_size) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, name, stem);
    size_t at = stem;
    if (needs_dot) out[at++] = '.';
    std::strcpy(out + at, extension);
    return 1;
}

int file_exists(const char* name) {
    return under_dos_guard([&] { return pc::access(name, 0); }) == 0 ? 1 : 0;
}

int file_rename_ext(const char* name, const char* extension) {
    char* renamed = static_cast<char*>(kcalloc(1, ini_rename_buffer));
    if (!renamed) return 0;
    int result = 0;
    if (file_change_ext(name, extension, renamed, ini_rename_buffer)) {
        // With no file of the new name unlink is skipped, because its failure on a missing file
        // would otherwise stop the rename.
        const bool cleared = !file_exists(renamed) || under_dos_guard([&] { return pc::unlink(renamed); }) == 0;
        if (cleared) result = under_dos_guard([&] { return pc::rename(name, renamed); }) == 0 ? 1 : 0;
    }
    kfree(renamed);
    return result;
}
