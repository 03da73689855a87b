// DOS find first / find next on drive C:, into the disk transfer area.
//
// As in DOS, the whole search state lives in the reserved bytes of the find
// record, so a search the program abandons costs nothing. The record's own
// name field is the cursor: find next returns the first entry whose DOS
// name sorts after it, which stays right when files come and go between
// calls.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/drive.h"
#include "pc/dos/services.h"

namespace pc::dos_services {
namespace {

using dos_names::fcb_name;

constexpr uint8_t search_magic = 0xD5;

// Layout of ff_reserved.
struct search_state {
    uint8_t magic;
    uint8_t attributes;   // what the program asked for
    fcb_name pattern;
    uint32_t directory;   // index into search_directories
    uint8_t unused[4];
} __attribute__((packed));
static_assert(sizeof(search_state) == sizeof(ffblk::ff_reserved));

// Directories searched so far (host paths relative to the root); a record
// refers to one by index. Bounded by the directories of the drive.
std::vector<std::string> search_directories;

uint8_t default_transfer_area[128];
void* transfer_area = default_transfer_area;

uint32_t directory_index(const std::string& directory) {
    auto it = std::find(search_directories.begin(), search_directories.end(), directory);
    if (it != search_directories.end()) return uint32_t(it - search_directories.begin());
    search_directories.push_back(directory);
    return uint32_t(search_directories.size() - 1);
}

void pack_time(std::time_t when, uint16_t& packed_time, uint16_t& packed_date) {
    std::tm local{};
    localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) {
        packed_date = 1 << 5 | 1;  // 1 January 1980, the first DOS date
        packed_time = 0;
        return;
    }
    if (year > 2107) {
        packed_date = uint16_t(127 << 9 | 12 << 5 | 31);
        packed_time = uint16_t(23 << 11 | 59 << 5 | 29);
        return;
    }
    packed_date = uint16_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    packed_time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

std::string parent_of(const std::string& directory) {
    size_t slash = directory.rfind('/');
    return slash == std::string::npos ? std::string() : directory.substr(0, slash);
}

// Whether an entry with `attributes` is found by a search for `wanted`:
// hidden, system and directory entries only when asked for.
bool wanted_by(uint8_t attributes, uint8_t wanted) {
    constexpr uint8_t special = fa_hidden | fa_system | fa_direc;
    return (attributes & special & ~wanted) == 0;
}

// Fills the record with the first entry after `cursor` (empty: from the
// start) that matches; false when there is none.
bool find_from(ffblk& record, const search_state& state, const std::string& cursor) {
    if (state.directory >= search_directories.size()) return false;
    const std::string& directory = search_directories[state.directory];
    std::vector<dos_drive::entry> entries;
    if (!dos_drive::list(directory, entries)) return false;
    // A subdirectory starts with its "." and ".." entries, as on a disk.
    std::vector<dos_drive::entry> order;
    if (!directory.empty()) {
        order.push_back({".", "."});
        order.push_back({"..", ".."});
    }
    size_t start = 0;
    if (cursor == ".")
        start = 1;
    else if (cursor == "..")
        start = 2;
    else if (!cursor.empty())
        start = directory.empty() ? 0 : 2;
    order.insert(order.end(), entries.begin(), entries.end());
    for (size_t i = start; i < order.size(); ++i) {
        const dos_drive::entry& e = order[i];
        bool dot_entry = e.dos_name == "." || e.dos_name == "..";
        if (!dot_entry && !cursor.empty() && cursor != "." && cursor != ".." && e.dos_name <= cursor) continue;
        fcb_name name;
        std::memset(name.bytes, ' ', sizeof name.bytes);
        if (dot_entry)
            std::memcpy(name.bytes, e.dos_name.data(), e.dos_name.size());
        else if (!dos_names::to_fcb(e.dos_name, dos_names::name_use::lookup, name))
            continue;
        if (!dos_names::matches(state.pattern, name)) continue;
        struct stat st;
        std::string relative = e.dos_name == "."    ? directory
                               : e.dos_name == ".." ? parent_of(directory)
                                                    : dos_drive::join(directory, e.host_name);
        // Entries that cannot be reached below the root (links out of the
        // drive, dangling links) are not shown at all.
        if (!dos_drive::stat_entry(relative, st)) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t attributes = dot_entry ? fa_direc : dos_drive::attributes_of(e.host_name, st);
        if (!wanted_by(attributes, state.attributes)) continue;
        std::memcpy(record.ff_reserved, &state, sizeof state);
        record.ff_attrib = attributes;
        uint16_t packed_time, packed_date;
        pack_time(st.st_mtime, packed_time, packed_date);
        record.ff_ftime = packed_time;
        record.ff_fdate = packed_date;
        record.ff_fsize = S_ISDIR(st.st_mode) ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
        std::memset(record.ff_name, 0, sizeof record.ff_name);
        std::memcpy(record.ff_name, e.dos_name.data(), std::min(e.dos_name.size(), sizeof record.ff_name - 1));
        return true;
    }
    return false;
}

void find_first(registers& r) {
    dos_drive::resolved_path path;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), dos_names::name_use::pattern, path))
        return fail(r, error);
    if (path.is_root || path.exists) return fail(r, dos_error_path_not_found);
    uint8_t wanted = uint8_t(r.cx);
    // A search for the volume label alone finds nothing: the drive has none.
    if (wanted == fa_label) return fail(r, dos_error_no_more_files);
    search_state state{};
    state.magic = search_magic;
    state.attributes = wanted;
    state.pattern = path.name;
    state.directory = directory_index(path.directory);
    ffblk& record = *static_cast<ffblk*>(transfer_area);
    if (!find_from(record, state, "")) return fail(r, dos_error_no_more_files);
    succeed(r);
}

void find_next(registers& r) {
    ffblk& record = *static_cast<ffblk*>(transfer_area);
    search_state state;
    std::memcpy(&state, record.ff_reserved, sizeof state);
    if (state.magic != search_magic) return fail(r, dos_error_no_more_files);
    std::string cursor(record.ff_name, strnlen(record.ff_name, sizeof record.ff_name));
    if (cursor.empty() || !find_from(record, state, cursor)) return fail(r, dos_error_no_more_files);
    succeed(r);
}

}  // namespace

void reset_find() {
    transfer_area = default_transfer_area;
    search_directories.clear();
}

bool find_call(registers& r) {
    switch (r.ah()) {
    case 0x1A:
        transfer_area = r.ds_dx ? r.ds_dx : default_transfer_area;
        succeed(r);
        return true;
    case 0x2F:
        r.es_bx = transfer_area;
        succeed(r);
        return true;
    case 0x4E: find_first(r); return true;
    case 0x4F: find_next(r); return true;
    default: return false;
    }
}

}  // namespace pc::dos_services
