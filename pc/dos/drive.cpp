// Drive C: on a host directory: path resolution, aliases and confined opens.
#include "pc/dos/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "pc/dos/dos.h"

namespace pc::dos_drive {
namespace {

using dos_names::fcb_name;
using dos_names::name_use;

constexpr size_t max_dos_path = 128;  // bytes including the terminating zero

struct drive_state {
    int root_fd = -1;
    std::string root;
    bool have_openat2 = true;
    uint64_t generation = 0;  // bumped by every change this process makes
};
drive_state drive;

// The DOS names of one host directory. An entry keeps its DOS name for as
// long as it exists, so an alias handed to the program resolves back.
struct directory_table {
    std::map<std::string, std::string> dos_of_host;
    std::vector<entry> sorted;  // by DOS name
    struct timespec modified {};
    struct timespec changed {};
    uint64_t generation = ~uint64_t(0);
};
std::map<std::pair<dev_t, ino_t>, directory_table> tables;

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The table of the directory `st` describes, when it still lists what the
// directory holds.
const directory_table* current_table(const struct stat& st) {
    const auto found = tables.find({st.st_dev, st.st_ino});
    if (found == tables.end()) return nullptr;
    const directory_table& table = found->second;
    if (table.generation != drive.generation || !same_time(table.modified, st.st_mtim) ||
        !same_time(table.changed, st.st_ctim))
        return nullptr;
    return &table;
}

// Opens without openat2 (old kernels): walks the path one component at a
// time and refuses every symbolic link, which is stricter but still safe.
int open_walking(const std::string& relative, int flags, mode_t mode) {
    int fd = fcntl(drive.root_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -errno;
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        bool last = slash == std::string::npos;
        std::string component = relative.substr(start, last ? std::string::npos : slash - start);
        int next = last ? openat(fd, component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                        : openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        ::close(fd);
        if (next < 0) return saved == ELOOP ? -EXDEV : -saved;
        fd = next;
        if (last) return fd;
        start = slash + 1;
    }
    // The root itself.
    int reopened = openat(fd, ".", flags | O_CLOEXEC, mode);
    int saved = errno;
    ::close(fd);
    return reopened < 0 ? -saved : reopened;
}

bool name_equals_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && dos_names::upper(a) == dos_names::upper(b);
}

// Finds the entry a DOS component names: a host name that equals it
// exactly (so "a.txt" beside "A.TXT" is still its own), else its DOS name,
// else a host name equal to it apart from case (long names typed in full).
const entry* find(const std::vector<entry>& entries, const std::string& component) {
    for (const entry& e : entries)
        if (e.host_name == component) return &e;
    std::string wanted = dos_names::upper(component);
    for (const entry& e : entries)
        if (e.dos_name == wanted) return &e;
    for (const entry& e : entries)
        if (name_equals_ignoring_case(e.host_name, component)) return &e;
    return nullptr;
}

// Splits at backslashes and slashes (DOS accepts both).
std::vector<std::string> split(const char* path) {
    std::vector<std::string> parts;
    std::string current;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            parts.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    parts.push_back(current);
    return parts;
}

bool has_wildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

}  // namespace

bool mount(const std::string& host_directory, std::string& error) {
    char canonical[PATH_MAX];
    if (!realpath(host_directory.c_str(), canonical)) {
        error = std::strerror(errno);
        return false;
    }
    int fd = ::open(canonical, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (drive.root_fd >= 0) ::close(drive.root_fd);
    drive.root_fd = fd;
    drive.root = canonical;
    tables.clear();
    ++drive.generation;
    return true;
}

bool mounted() { return drive.root_fd >= 0; }
const std::string& root_path() { return drive.root; }

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (name.empty()) return directory;
    return directory + "/" + name;
}

int open_beneath(const std::string& relative, int flags, mode_t mode) {
    if (drive.root_fd < 0) return -ENOENT;
    if (drive.have_openat2) {
        struct open_how how {};
        // openat2 refuses flags that do not apply, such as O_NOCTTY with O_PATH.
        how.flags = uint64_t(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const char* path = relative.empty() ? "." : relative.c_str();
        for (;;) {
            long fd = syscall(SYS_openat2, drive.root_fd, path, &how, sizeof how);
            if (fd >= 0) return int(fd);
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENOSYS) return -errno;
            drive.have_openat2 = false;
            break;
        }
    }
    return open_walking(relative, flags, mode);
}

bool stat_entry(const std::string& relative, struct stat& out) {
    int fd = open_beneath(relative, O_PATH);
    if (fd < 0) return false;
    bool ok = fstat(fd, &out) == 0;
    ::close(fd);
    return ok;
}

uint8_t attributes_of(const std::string& host_name, const struct stat& st) {
    uint8_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= fa_direc;
    else if (S_ISREG(st.st_mode))
        attributes |= fa_arch;
    else
        attributes |= fa_system;  // a device or socket: a system entry nobody opens
    if (!(st.st_mode & S_IWUSR)) attributes |= fa_rdonly;
    if (!host_name.empty() && host_name[0] == '.') attributes |= fa_hidden;  // Unix hidden files
    return attributes;
}

uint16_t dos_error_of(int error_number) {
    switch (error_number) {
    case ENOENT: return dos_error_file_not_found;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return dos_error_path_not_found;
    case EMFILE:
    case ENFILE: return dos_error_too_many_open_files;
    case EBADF: return dos_error_invalid_handle;
    case ENOMEM: return dos_error_insufficient_memory;
    default: return dos_error_access_denied;  // permissions, read-only, links out, busy
    }
}

bool list(const std::string& directory, std::vector<entry>& out) {
    struct stat st;
    // The root is open already: while its table is current, nothing needs
    // opening (every path's resolution starts here).
    if (directory.empty() && fstat(drive.root_fd, &st) == 0)
        if (const directory_table* table = current_table(st)) {
            out = table->sorted;
            return true;
        }
    int fd = open_beneath(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (const directory_table* current = current_table(st)) {
        ::close(fd);
        out = current->sorted;
        return true;
    }
    directory_table& table = tables[{st.st_dev, st.st_ino}];
    DIR* stream = fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* d = readdir(stream)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.push_back(d->d_name);
    }
    closedir(stream);
    std::sort(names.begin(), names.end());

    // Entries that still exist keep their DOS names; new ones take their
    // own name when it fits 8.3 and is free, else the first free alias.
    std::map<std::string, std::string> assigned;
    std::set<std::string> taken;
    std::set<std::string> present(names.begin(), names.end());
    for (const auto& [host, dos] : table.dos_of_host) {
        if (!present.count(host)) continue;
        assigned[host] = dos;
        taken.insert(dos);
    }
    for (const std::string& name : names) {
        if (assigned.count(name) || !dos_names::fits_8_3(name)) continue;
        std::string dos = dos_names::upper(name);
        if (taken.count(dos)) continue;
        assigned[name] = dos;
        taken.insert(dos);
    }
    for (const std::string& name : names) {
        if (assigned.count(name)) continue;
        for (int n = 1;; ++n) {
            std::string alias = dos_names::make_alias(name, n);
            if (taken.count(alias)) continue;
            assigned[name] = alias;
            taken.insert(alias);
            break;
        }
    }
    table.dos_of_host = assigned;
    table.sorted.clear();
    for (const auto& [host, dos] : assigned) table.sorted.push_back({host, dos});
    std::sort(table.sorted.begin(), table.sorted.end(),
              [](const entry& a, const entry& b) { return a.dos_name < b.dos_name; });
    table.modified = st.st_mtim;
    table.changed = st.st_ctim;
    table.generation = drive.generation;
    out = table.sorted;
    return true;
}

uint16_t resolve(const char* dos_path, name_use use, resolved_path& out) {
    out = resolved_path{};
    if (!dos_path || drive.root_fd < 0) return dos_error_path_not_found;
    if (strnlen(dos_path, max_dos_path) >= max_dos_path) return dos_error_path_not_found;
    const char* path = dos_path;
    if (path[0] && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c') return dos_error_path_not_found;
        path += 2;
    }
    for (const char* p = path; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return dos_error_path_not_found;
    std::vector<std::string> parts = split(path);
    // A leading separator gives an empty first part: the path is absolute.
    // The current directory is always the root, so both read the same.
    if (parts.size() > 1 && parts.front().empty()) parts.erase(parts.begin());
    std::string last = parts.back();
    parts.pop_back();

    std::vector<std::string> host_parts;
    auto step = [&](const std::string& part) -> uint16_t {
        if (part == ".") return 0;
        if (part == "..") {
            if (host_parts.empty()) return dos_error_path_not_found;  // above the root of the drive
            host_parts.pop_back();
            return 0;
        }
        if (part.empty() || has_wildcard(part)) return dos_error_path_not_found;
        std::string directory;
        for (const std::string& h : host_parts) directory = join(directory, h);
        std::vector<entry> entries;
        if (!list(directory, entries)) return dos_error_path_not_found;
        const entry* found = find(entries, part);
        if (!found) return dos_error_path_not_found;
        std::string relative = join(directory, found->host_name);
        struct stat st;
        if (!stat_entry(relative, st)) {
            // An entry that is there but cannot be reached below the root is
            // a link out of the drive.
            struct stat own;
            int parent = open_beneath(directory, O_PATH | O_DIRECTORY);
            bool is_link = parent >= 0 && fstatat(parent, found->host_name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(own.st_mode);
            if (parent >= 0) ::close(parent);
            return is_link ? dos_error_access_denied : dos_error_path_not_found;
        }
        if (!S_ISDIR(st.st_mode)) return dos_error_path_not_found;
        host_parts.push_back(found->host_name);
        return 0;
    };
    for (const std::string& part : parts)
        if (uint16_t error = step(part)) return error;
    if (last.empty() || last == "." || last == "..") {
        if (!last.empty())
            if (uint16_t error = step(last)) return error;
        if (last.empty() && !parts.empty()) return dos_error_path_not_found;  // "DIR\" names nothing
        if (host_parts.empty()) {
            out.is_root = true;
            out.exists = true;
            return 0;
        }
        out.host_name = host_parts.back();
        host_parts.pop_back();
        for (const std::string& h : host_parts) out.directory = join(out.directory, h);
        out.exists = true;
        dos_names::to_fcb(out.host_name, name_use::create, out.name);
        return 0;
    }
    for (const std::string& h : host_parts) out.directory = join(out.directory, h);
    if (use == name_use::pattern) {
        return dos_names::to_fcb(last, use, out.name) ? 0 : dos_error_path_not_found;
    }
    if (has_wildcard(last)) return dos_error_path_not_found;
    std::vector<entry> entries;
    if (!list(out.directory, entries)) return dos_error_path_not_found;
    if (const entry* found = find(entries, last)) {
        out.host_name = found->host_name;
        out.exists = true;
        dos_names::to_fcb(found->dos_name, name_use::create, out.name);
        return 0;
    }
    if (!dos_names::to_fcb(last, use, out.name)) return use == name_use::create ? dos_error_path_not_found : dos_error_file_not_found;
    // A new name keeps the program's spelling when it is a plain 8.3 name;
    // a longer one is cut to 8.3 as DOS would.
    out.host_name = dos_names::fits_8_3(last) ? last : dos_names::from_fcb(out.name);
    return 0;
}

std::string dos_path_of(const std::string& host_path) {
    char canonical[PATH_MAX];
    if (drive.root_fd < 0 || !realpath(host_path.c_str(), canonical)) return {};
    std::string path = canonical;
    if (path == drive.root) return "C:\\";
    if (path.compare(0, drive.root.size() + 1, drive.root + "/") != 0 && drive.root != "/") return {};
    std::string rest = drive.root == "/" ? path.substr(1) : path.substr(drive.root.size() + 1);
    std::string dos = "C:";
    std::string directory;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        std::string name = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::vector<entry> entries;
        if (!list(directory, entries)) return {};
        auto it = std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.host_name == name; });
        if (it == entries.end()) return {};
        dos += "\\" + it->dos_name;
        directory = join(directory, name);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return dos;
}

void note_change() { ++drive.generation; }

void forget_aliases() {
    tables.clear();
    ++drive.generation;
}

}  // namespace pc::dos_drive
