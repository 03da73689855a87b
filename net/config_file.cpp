// Finding and reading the configuration file, and INCLUDE.
#include "net/config_file.h"

#include <cstring>

#include "net/config_line.h"
#include "net/config_vars.h"
#include "net/ticks.h"
#include "pc/dos/dos.h"

namespace {

constexpr const char* not_found = "Config file not found\n\r";

// Files being read below the first one: INCLUDE raises it while it reads.
int include_depth = 0;

// Files INCLUDE has read since the outermost file began.
int included_files = 0;

// A path in a buffer of the line's size: text added past 79 characters is
// cut, never written beyond the buffer.
struct path_buffer {
    char text[cfg_line_size] = {};
    size_t length = 0;
    void add(const char* part) { add(part, cfg_line_size); }
    void add(const char* part, size_t count) {
        while (count-- > 0 && *part && length < cfg_line_size - 1) text[length++] = *part++;
        text[length] = 0;
    }
};

int open_read_only(const char* path) { return path && *path ? pc::open(path, pc::o_rdonly | pc::o_binary) : -1; }

// The handle of the first of `paths` that opens, or -1.
template <size_t count>
int open_first(const char* const (&paths)[count]) {
    for (const char* path : paths) {
        const int handle = open_read_only(path);
        if (handle >= 0) return handle;
    }
    return -1;
}

// "\n\rWHAT 'PATH'\n\r" on the console.
void say_about(const char* what, const char* path) {
    scr_puts("\n\r");
    scr_puts(what);
    scr_puts(" '");
    scr_puts(path);
    scr_puts("'\n\r");
}

// The directory the search starts in: the one named by the environment
// variable called like the file, else the program's own, with its final
// backslash (a drive designator alone, or empty, when there is none).
path_buffer first_directory() {
    path_buffer directory;
    if (const char* named = pc::getenv(cfg_file_name)) {
        directory.add(named);
        directory.add("\\");
        return directory;
    }
    const char* program = pc::program_path();
    if (!program) return directory;
    const char* search = program;
    if (search[0] && search[1] == ':') search += 2;
    const char* last = std::strrchr(search, '\\');
    directory.add(program, size_t((last ? last + 1 : search) - program));
    return directory;
}

// The search of a null name: the handle of the first file that opens, or -1.
int search() {
    const path_buffer directory = first_directory();
    path_buffer first = directory;
    first.add(cfg_file_name);
    path_buffer last = directory;
    last.add(cfg_alt_file_name);
    const char* const paths[] = {first.text, cfg_file_name, cfg_alt_file_name, last.text};
    return open_first(paths);
}

// The file that an explicit name stands for: that path, else the two
// standard names in the current directory.
int open_named(const char* name) {
    const char* const paths[] = {name, cfg_file_name, cfg_alt_file_name};
    return open_first(paths);
}

// Reads the file byte by byte, applying each complete line as it ends.
void read_lines(int handle) {
    cfg_line_reader reader;
    cfg_line_reset(reader);
    uint8_t byte;
    while (pc::read(handle, &byte, 1) == 1)
        if (cfg_line_take(reader, byte)) cfg_apply(reader.keyword, reader.value);
}

}  // namespace

int16_t cfg_read_file(const char* name) {
    if (!name && !cfg_file_name) return -1;
    const int handle = name ? open_named(name) : search();
    if (handle < 0) {
        scr_puts(not_found);
        return -1;
    }
    if (include_depth == 0) included_files = 0;
    read_lines(handle);
    pc::close(handle);
    return 0;
}

void cfg_set_file_name(const char* name) { cfg_file_name = name; }

void cfg_include(const char* value) {
    const bool optional = value[0] == '?';
    const char* path = optional ? value + 1 : value;
    const int handle = open_read_only(path);
    if (handle < 0) {
        if (!optional) say_about("Unable to open", path);
        return;
    }
    pc::close(handle);
    if (include_depth >= cfg_max_include_depth) {
        say_about("INCLUDE nested too deeply, not reading", path);
        return;
    }
    if (included_files >= cfg_max_included_files) {
        say_about("INCLUDE has read too many files, not reading", path);
        return;
    }
    ++included_files;
    ++include_depth;
    cfg_read_file(path);
    --include_depth;
}
