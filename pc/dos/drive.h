#pragma once
// Drive C: as a host directory. Maps DOS paths to host paths below the
// drive's root and opens them so that nothing outside the root can be
// reached: ".." cannot climb above the root, and every open goes through
// openat2(RESOLVE_BENEATH), so a symbolic link that points out of the
// drive is refused by the kernel, never followed.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/dos/names.h"

namespace pc::dos_drive {

// Mounts `host_directory` as drive C:. False (and `error` set) when it is
// not a directory that can be opened.
bool mount(const std::string& host_directory, std::string& error);
bool mounted();
const std::string& root_path();  // the canonical host path of the root

// A DOS path taken apart: the host path of its directory relative to the
// root ("" for the root itself), the host name of its last component when
// one exists there, and the component's DOS form.
struct resolved_path {
    std::string directory;   // host path relative to the root, no leading '/'
    std::string host_name;   // existing entry's host name, or the name to create
    bool exists = false;
    dos_names::fcb_name name{};  // last component (a pattern for searches)
    bool is_root = false;    // the path names the root directory itself
};

// Resolves a DOS path. Returns 0 or a DOS error: 3 (path not found) for a
// bad drive, a bad or missing directory, ".." above the root, wildcards
// outside the last component or an over-long path; 2 (file not found) for a
// bad last component; 5 (access denied) when a link leads out of the drive.
uint16_t resolve(const char* dos_path, dos_names::name_use use, resolved_path& out);

// The host path relative to the root of an entry.
std::string join(const std::string& directory, const std::string& name);

// openat2 below the root; returns a descriptor or -errno. EXDEV means the
// path would leave the drive.
int open_beneath(const std::string& relative, int flags, mode_t mode = 0);

// An entry of a directory as DOS sees it.
struct entry {
    std::string host_name;
    std::string dos_name;  // "NAME.EXT", unique within the directory
};

// The entries of a directory (relative host path), sorted by DOS name,
// with the aliases assigned. Aliases stay the same for as long as their
// host entry exists. False when the directory cannot be read.
bool list(const std::string& directory, std::vector<entry>& out);

// Stats an entry without leaving the drive: a link is followed only when
// its target lies inside. False when it cannot be reached.
bool stat_entry(const std::string& relative, struct stat& out);

// DOS attribute bits of a host entry.
uint8_t attributes_of(const std::string& host_name, const struct stat& st);

// Maps a host errno to a DOS error code.
uint16_t dos_error_of(int error_number);

// The DOS path (C:\...) of a host path inside the drive, using aliases;
// empty when the path lies outside.
std::string dos_path_of(const std::string& host_path);

// Tells the tables that this process changed a directory (created,
// deleted or renamed an entry), so the next listing reads it again.
void note_change();

// Forgets the alias tables (tests).
void forget_aliases();

}  // namespace pc::dos_drive
