// DOS file handles: create, open, close, read, write, seek, delete, rename
// and attributes, on drive C:.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/drive.h"
#include "pc/dos/services.h"

namespace pc::dos_services {
namespace {

using dos_names::name_use;

constexpr int first_file_handle = 5;  // 0-4: CON in, CON out, CON err, AUX, PRN
constexpr int retry_limit = 10;       // a handler answering "retry" for ever would hang

struct open_file {
    int fd = -1;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
};
open_file files[dos_max_handles];

// Asks the critical-error handler about a failed transfer; after
// retry_limit attempts the answer is "fail" without asking.
critical_answer ask_critical(bool writing, uint16_t error_code, int& attempt) {
    if (++attempt >= retry_limit) return critical_answer::fail;
    return critical_error(writing, error_code);
}

// A transfer that ended: the bytes done, and the host error of a failure
// that left nothing done (0 otherwise).
struct transfer_end {
    size_t done;
    int error;
};

// Runs `step` (one host read or write of the bytes left after the `done`
// ones; it returns what read(2) and write(2) return) until `count` bytes are
// done or it moves nothing. An interrupted step is made again; an error that
// `device_error` maps to a device error code (-1: none) goes to the
// critical-error handler, which may ask for a retry.
transfer_end transfer(size_t count, bool writing, auto step, auto device_error) {
    size_t done = 0;
    for (int attempt = 0; done < count;) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0) break;
        const int error = errno;  // the handler may make calls of its own
        if (error == EINTR) continue;
        const int code = device_error(error);
        const critical_answer answer =
            code >= 0 ? ask_critical(writing, uint16_t(code), attempt) : critical_answer::fail;
        if (answer == critical_answer::retry) continue;
        if (answer == critical_answer::fail && done == 0) return {0, error};
        break;
    }
    return {done, 0};
}

bool is_device(int handle) { return handle >= 0 && handle < first_file_handle; }

open_file* file_of(int handle) {
    if (handle < first_file_handle || handle >= dos_max_handles || files[handle].fd < 0) return nullptr;
    return &files[handle];
}

int free_handle() {
    for (int h = first_file_handle; h < dos_max_handles; ++h)
        if (files[h].fd < 0) return h;
    return -1;
}

// Opens a regular file below the root without blocking on a FIFO or a
// device that may lurk in the directory; -errno or -EACCES for those.
int open_regular(const std::string& relative, int flags, mode_t mode) {
    int fd = dos_drive::open_beneath(relative, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EACCES;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_only(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// Gives the descriptor a handle; fails the call when all are taken.
void hand_out(registers& r, int fd, uint8_t access) {
    int handle = free_handle();
    if (handle < 0) {
        ::close(fd);
        fail(r, dos_error_too_many_open_files);
        return;
    }
    files[handle] = {fd, access};
    r.ax = uint16_t(handle);
    succeed(r);
}

void open_existing(registers& r) {
    uint8_t access = r.al() & 0x07;
    if (access > 2) return fail(r, dos_error_invalid_access);
    dos_drive::resolved_path path;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), name_use::lookup, path))
        return fail(r, error);
    if (!path.exists) return fail(r, dos_error_file_not_found);
    if (path.is_root) return fail(r, dos_error_access_denied);
    std::string relative = dos_drive::join(path.directory, path.host_name);
    // Reading needs no look before the open, which refuses what is not a
    // regular file itself; writing must first be refused for a read-only
    // file, which the host would open for a privileged user.
    if (access != 0) {
        struct stat st;
        if (!dos_drive::stat_entry(relative, st)) return fail(r, dos_error_access_denied);
        if (!S_ISREG(st.st_mode) || read_only(st)) return fail(r, dos_error_access_denied);
    }
    static constexpr int host_access[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = open_regular(relative, host_access[access], 0);
    if (fd < 0) return fail(r, dos_drive::dos_error_of(-fd));
    hand_out(r, fd, access);
}

// AH=3Ch (replace = true: an existing file is truncated) and AH=5Bh.
void create(registers& r, bool replace) {
    dos_drive::resolved_path path;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), name_use::create, path))
        return fail(r, error);
    if (path.is_root) return fail(r, dos_error_access_denied);
    std::string relative = dos_drive::join(path.directory, path.host_name);
    int fd;
    if (path.exists) {
        if (!replace) return fail(r, dos_error_file_exists);
        struct stat st;
        if (!dos_drive::stat_entry(relative, st) || !S_ISREG(st.st_mode) || read_only(st))
            return fail(r, dos_error_access_denied);
        fd = open_regular(relative, O_RDWR | O_TRUNC, 0);
    } else {
        mode_t mode = (r.cx & fa_rdonly) ? 0444 : 0666;
        fd = open_regular(relative, O_RDWR | O_CREAT | O_EXCL, mode);
        dos_drive::note_change();
    }
    if (fd < 0) return fail(r, fd == -EEXIST ? dos_error_access_denied : dos_drive::dos_error_of(-fd));
    hand_out(r, fd, 2);
}

void close_handle(registers& r) {
    int handle = r.bx;
    if (is_device(handle)) return succeed(r);
    open_file* file = file_of(handle);
    if (!file) return fail(r, dos_error_invalid_handle);
    ::close(file->fd);
    *file = open_file{};
    succeed(r);
}

void read_handle(registers& r) {
    int handle = r.bx;
    if (is_device(handle)) {
        // Standard input is the console, which this DOS does not read in
        // cooked mode: it reads as an empty file.
        r.ax = 0;
        return succeed(r);
    }
    open_file* file = file_of(handle);
    if (!file) return fail(r, dos_error_invalid_handle);
    if (file->access == 1) return fail(r, dos_error_access_denied);
    if (r.cx > 0 && !r.ds_dx) return fail(r, dos_error_access_denied);
    uint8_t* buffer = static_cast<uint8_t*>(r.ds_dx);
    const transfer_end end = transfer(
        r.cx, false, [&](size_t done) { return ::read(file->fd, buffer + done, r.cx - done); },
        [](int error) { return error == EIO ? int(critical_read_fault) : -1; });
    if (end.error != 0) return fail(r, dos_drive::dos_error_of(end.error));
    note_activity();
    r.ax = uint16_t(end.done);
    succeed(r);
}

void write_handle(registers& r) {
    int handle = r.bx;
    const uint8_t* data = static_cast<const uint8_t*>(r.ds_dx);
    if (r.cx > 0 && !data) return fail(r, dos_error_access_denied);
    if (is_device(handle)) {
        if (handle == 1 || handle == 2)
            for (unsigned i = 0; i < r.cx; ++i) console_write(data[i]);
        r.ax = r.cx;
        return succeed(r);
    }
    open_file* file = file_of(handle);
    if (!file) return fail(r, dos_error_invalid_handle);
    if (file->access == 0) return fail(r, dos_error_access_denied);
    if (r.cx == 0) {
        // Writing nothing sets the end of the file at the file pointer.
        off_t here = ::lseek(file->fd, 0, SEEK_CUR);
        if (here < 0 || ftruncate(file->fd, here) != 0) return fail(r, dos_drive::dos_error_of(errno));
        r.ax = 0;
        note_activity();
        return succeed(r);
    }
    // An I/O error goes to the critical-error handler first; a full disk is
    // a short count, as DOS reports it.
    const transfer_end end = transfer(
        r.cx, true, [&](size_t done) { return ::write(file->fd, data + done, r.cx - done); },
        [](int error) {
            if (error == EROFS) return int(critical_write_protect);
            return error == EIO ? int(critical_write_fault) : -1;
        });
    if (end.error != 0 && end.error != ENOSPC && end.error != EDQUOT)
        return fail(r, dos_drive::dos_error_of(end.error));
    note_activity();
    r.ax = uint16_t(end.done);
    succeed(r);
}

void seek_handle(registers& r) {
    int handle = r.bx;
    uint32_t raw = uint32_t(r.cx) << 16 | r.dx;
    if (is_device(handle)) {
        r.ax = r.dx = 0;
        return succeed(r);
    }
    open_file* file = file_of(handle);
    if (!file) return fail(r, dos_error_invalid_handle);
    int whence;
    int64_t offset;
    switch (r.al()) {
    case 0: whence = SEEK_SET; offset = raw; break;  // from the start: unsigned
    case 1: whence = SEEK_CUR; offset = int32_t(raw); break;
    case 2: whence = SEEK_END; offset = int32_t(raw); break;
    default: return fail(r, dos_error_invalid_function);
    }
    off_t base = whence == SEEK_SET ? 0 : ::lseek(file->fd, 0, whence);
    if (base < 0) return fail(r, dos_drive::dos_error_of(errno));
    int64_t target = int64_t(base) + offset;
    if (target < 0 || target > 0xFFFFFFFFll) return fail(r, dos_error_invalid_function);
    if (::lseek(file->fd, off_t(target), SEEK_SET) < 0) return fail(r, dos_drive::dos_error_of(errno));
    r.ax = uint16_t(target);
    r.dx = uint16_t(target >> 16);
    succeed(r);
}

void delete_file(registers& r) {
    dos_drive::resolved_path path;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), name_use::lookup, path))
        return fail(r, error == dos_error_path_not_found ? error : dos_error_file_not_found);
    if (!path.exists) return fail(r, dos_error_file_not_found);
    if (path.is_root) return fail(r, dos_error_access_denied);
    struct stat st;
    if (!dos_drive::stat_entry(dos_drive::join(path.directory, path.host_name), st) || S_ISDIR(st.st_mode) ||
        read_only(st))
        return fail(r, dos_error_access_denied);
    int parent = dos_drive::open_beneath(path.directory, O_PATH | O_DIRECTORY);
    if (parent < 0) return fail(r, dos_error_path_not_found);
    int result = unlinkat(parent, path.host_name.c_str(), 0);
    int saved = errno;
    ::close(parent);
    dos_drive::note_change();
    if (result != 0) return fail(r, dos_drive::dos_error_of(saved));
    succeed(r);
}

void rename_entry(registers& r) {
    dos_drive::resolved_path from, to;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), name_use::lookup, from))
        return fail(r, error);
    if (!from.exists) return fail(r, dos_error_file_not_found);
    if (from.is_root) return fail(r, dos_error_access_denied);
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.es_di), name_use::create, to))
        return fail(r, error);
    if (to.is_root) return fail(r, dos_error_access_denied);
    if (to.exists) {
        // The same entry under another spelling is already renamed.
        if (to.directory == from.directory && to.host_name == from.host_name) return succeed(r);
        return fail(r, dos_error_access_denied);
    }
    int old_parent = dos_drive::open_beneath(from.directory, O_PATH | O_DIRECTORY);
    int new_parent = dos_drive::open_beneath(to.directory, O_PATH | O_DIRECTORY);
    int result = -1, saved = ENOENT;
    if (old_parent >= 0 && new_parent >= 0) {
        result = renameat2(old_parent, from.host_name.c_str(), new_parent, to.host_name.c_str(), RENAME_NOREPLACE);
        saved = errno;
    }
    if (old_parent >= 0) ::close(old_parent);
    if (new_parent >= 0) ::close(new_parent);
    dos_drive::note_change();
    if (result != 0) return fail(r, saved == ENOENT ? dos_error_path_not_found : dos_drive::dos_error_of(saved));
    succeed(r);
}

void attributes(registers& r) {
    dos_drive::resolved_path path;
    if (uint16_t error = dos_drive::resolve(static_cast<const char*>(r.ds_dx), name_use::lookup, path))
        return fail(r, error);
    if (!path.exists) return fail(r, dos_error_file_not_found);
    if (path.is_root) return fail(r, dos_error_access_denied);
    std::string relative = dos_drive::join(path.directory, path.host_name);
    struct stat st;
    if (!dos_drive::stat_entry(relative, st)) return fail(r, dos_error_access_denied);
    if (r.al() == 0) {
        r.cx = dos_drive::attributes_of(path.host_name, st);
        r.ax = r.cx;
        return succeed(r);
    }
    if (r.al() != 1) return fail(r, dos_error_invalid_function);
    // Only the read-only bit has a host form; hidden, system and archive
    // are properties of the host name and type.
    mode_t mode = st.st_mode & 07777;
    mode = (r.cx & fa_rdonly) ? mode & ~mode_t(0222) : mode | S_IWUSR;
    int fd = dos_drive::open_beneath(relative, O_PATH);
    if (fd < 0) return fail(r, dos_drive::dos_error_of(-fd));
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    int result = chmod(proc.c_str(), mode);
    int saved = errno;
    ::close(fd);
    if (result != 0) return fail(r, dos_drive::dos_error_of(saved));
    succeed(r);
}

void device_information(registers& r) {
    if (r.al() != 0) return fail(r, dos_error_invalid_function);
    int handle = r.bx;
    if (is_device(handle)) {
        // Character device; standard input and output are the console.
        r.dx = uint16_t(0x0080 | (handle == 0 ? 0x01 : 0) | (handle == 1 || handle == 2 ? 0x02 : 0));
        return succeed(r);
    }
    if (!file_of(handle)) return fail(r, dos_error_invalid_handle);
    r.dx = 2;  // a file on drive C:
    succeed(r);
}

}  // namespace

void reset_files() {
    for (open_file& file : files) {
        if (file.fd >= 0) ::close(file.fd);
        file = open_file{};
    }
}

bool file_call(registers& r) {
    switch (r.ah()) {
    case 0x3C: create(r, true); return true;
    case 0x3D: open_existing(r); return true;
    case 0x3E: close_handle(r); return true;
    case 0x3F: read_handle(r); return true;
    case 0x40: write_handle(r); return true;
    case 0x41: delete_file(r); return true;
    case 0x42: seek_handle(r); return true;
    case 0x43: attributes(r); return true;
    case 0x44: device_information(r); return true;
    case 0x56: rename_entry(r); return true;
    case 0x5B: create(r, false); return true;
    default: return false;
    }
}

}  // namespace pc::dos_services
