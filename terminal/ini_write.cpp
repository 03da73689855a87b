// Rewriting the settings file with keys of one section replaced or added:
// the copy goes to TCP.TMP, and only a copy that was written whole takes
// the place of TCP.CFG, whose previous version becomes TCP.BAK.
#include <cstdio>
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/dos_guard.h"
#include "terminal/ini.h"
#include "terminal/ini_internal.h"

namespace {

constexpr size_t longest_line = size_t(ini_read_size) - 1;  // what one read takes

// The console line of a rewrite that did not happen; the result 0.
int not_saved(const char* file, const char* why) {
    pc::cprintf("Settings not saved, %s left as it was: %s\r\n", file, why);
    return 0;
}

bool has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Why a section, key and value cannot be written so that a read finds them
// again unchanged; null when they can.
const char* refusal(const char* section, const char* key, const char* value) {
    if (!section[0] || std::strchr(section, ']') || has_line_break(section)) return "bad section name";
    if (!key[0] || std::strchr(key, '=') || std::strchr("#;[", key[0]) || has_line_break(key))
        return "bad key";
    if (std::strlen(section) + 2 > longest_line) return "section name too long";
    if (std::strlen(key) + 1 + std::strlen(value) > longest_line) return "key and value too long";
    return nullptr;
}

// The new entries, as a rewrite places them.
struct new_entries {
    const ini_entry* entries;
    int count;

    bool has(const char* key) const {
        for (int i = 0; i < count; ++i)
            if (ini_same_name(entries[i].key, key)) return true;
        return false;
    }
};

// The copy being written; remembers whether any write failed.
struct copy_out {
    pc::dos_stream* stream;
    bool failed = false;

    template <class... Args>
    void write(const char* format, Args... args) {
        if (under_dos_guard([&] { return pc::fprintf(stream, format, args...); }) < 0) failed = true;
    }
};

// What the copy loop needs to know of one piece that a read returned.
bool ends_line(const char* piece) {
    const size_t length = std::strlen(piece);
    return length < longest_line || piece[length - 1] == '\n';
}

void write_entries(copy_out& out, const new_entries& fresh) {
    for (int i = 0; i < fresh.count; ++i) out.write("%s=%s\n", fresh.entries[i].key, fresh.entries[i].value);
}

// Copies `in` into `out` line by line, normalised, with the new entries
// placed under every header of the wanted section and the old ones dropped
// there. A line too long for one read is copied as it stands, since its
// pieces are not lines of their own. Returns whether the entries were
// placed.
bool copy_settings(pc::dos_stream* in, copy_out& out, char* line, const char* section, const new_entries& fresh) {
    bool inside = false, placed = false, in_long_line = false;
    while (under_dos_guard([&] { return pc::fgets(line, ini_read_size, in); })) {
        line[ini_line_buffer - 1] = 0;
        if (in_long_line || !ends_line(line)) {
            in_long_line = !ends_line(line);
            out.write(in_long_line || line[std::strlen(line) - 1] == '\n' ? "%s" : "%s\n", line);
            continue;
        }
        ini_trim(line);
        if (ini_is_comment(line)) {
            out.write("%s\n", line);
        } else if (const char* name = ini_section_name(line)) {
            out.write("\n[%s]\n", name);
            inside = ini_same_name(name, section);
            if (inside) {
                write_entries(out, fresh);
                placed = true;
            }
        } else if (const char* old_value = ini_key_value(line)) {
            if (!(inside && fresh.has(line))) out.write("%s=%s\n", line, old_value);
        }
    }
    if (in_long_line) out.write("\n");
    return placed;
}

// Writes the new file into `temp`, then puts it in place of `file`.
int rewrite(const char* file, const char* section, const new_entries& fresh, char* line, char* temp) {
    if (!file_change_ext(file, ".TMP", temp, ini_temp_name_buffer)) return not_saved(file, "file name too long");
    if (file_exists(temp) && under_dos_guard([&] { return pc::unlink(temp); }) != 0)
        return not_saved(file, "cannot delete the old temporary file");
    copy_out out{under_dos_guard([&] { return pc::fopen(temp, "wt"); })};
    if (!out.stream) return not_saved(file, "cannot create the temporary file");
    pc::dos_stream* in = under_dos_guard([&] { return pc::fopen(file, "rt"); });
    bool read_failed = false;
    bool placed = false;
    if (in) {
        placed = copy_settings(in, out, line, section, fresh);
        read_failed = under_dos_guard([&] { return pc::ferror(in); }) != 0;
        under_dos_guard([&] { return pc::fclose(in); });
    }
    if (!placed) {
        out.write("[%s]\n", section);
        write_entries(out, fresh);
    }
    if (under_dos_guard([&] { return pc::fclose(out.stream); }) != 0) out.failed = true;
    if (out.failed || read_failed) {
        under_dos_guard([&] { return pc::unlink(temp); });
        return not_saved(file, read_failed ? "read error" : "write error (disk full?)");
    }
    // The backup's result is not looked at: without it the rename below
    // replaces the old file all the same. A failed final rename puts the
    // backup back, so the file is never left missing.
    const bool backed_up = file_exists(file) && file_rename_ext(file, ".BAK");
    if (file_rename_ext(temp, file_ext_pos(file))) return 1;
    if (backed_up && file_change_ext(file, ".BAK", line, ini_line_buffer)) file_rename_ext(line, file_ext_pos(file));
    under_dos_guard([&] { return pc::unlink(temp); });
    return not_saved(file, "cannot rename the temporary file");
}

}  // namespace

int ini_put_strings(const char* file, const char* section, ini_entry* entries, int count) {
    ini_locked locked;
    for (int i = 0; i < count; ++i) {
        char* value = entries[i].value;
        value[std::strcspn(value, "\r\n")] = 0;
        if (const char* why = refusal(section, entries[i].key, value)) return not_saved(file, why);
    }
    char* line = static_cast<char*>(kcalloc(1, ini_line_buffer));
    char* temp = static_cast<char*>(kcalloc(1, ini_temp_name_buffer));
    const int result =
        line && temp ? rewrite(file, section, {entries, count}, line, temp) : not_saved(file, "out of memory");
    kfree(temp);
    kfree(line);
    return result;
}

int ini_put_string(const char* file, const char* section, const char* key, char* value) {
    ini_entry entry{key, value};
    return ini_put_strings(file, section, &entry, 1);
}

int ini_put_number(const char* file, const char* section, const char* key, uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    return ini_put_string(file, section, key, text);
}
