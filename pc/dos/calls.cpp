// Turbo C's file, find and date/time calls as thin wrappers around INT 21h.
#include <cstdio>
#include <cstring>

#include "pc/dos/dos.h"

namespace pc {
namespace {

// Written by a failed call and left alone by a successful one, so it means something only right
// after a wrapper returned -1. The range and access checks below store DOS codes here themselves,
// without a DOS call having failed.
int last_error = 0;
// open() with o_append: every write goes to the end, as the library does it.
bool append_mode[dos_max_handles];

// Runs INT 21h; false (and the error kept) when it set CF.
bool dos(registers& r) {
    // The service writes its results into the caller's own block, so a wrapper reads AX, CX or DX
    // from it afterwards.
    int86(0x21, r);
    if (!r.carry()) return true;
    last_error = r.ax;
    return false;
}

registers with_ah(uint8_t ah) {
    registers r;
    r.set_ah(ah);
    return r;
}

registers path_call(uint8_t ah, const char* path) {
    registers r = with_ah(ah);
    r.ds_dx = const_cast<char*>(path);
    return r;
}

constexpr unsigned chunk = 0xFFF0;  // DOS counts bytes in 16 bits

// Reads or writes (`function` 3Fh or 40h) `length` bytes at `buffer` in
// calls of at most `chunk` bytes, at least one; stops at a short count.
// The bytes moved, or -1 when the first call failed.
int transfer(uint8_t function, int handle, char* buffer, unsigned length) {
    unsigned done = 0;
    do {
        // A fresh block each round, since the service overwrites AX with the count. For 100000
        // bytes the calls ask for 65520 and then 34480.
        registers r = with_ah(function);
        r.bx = uint16_t(handle);
        r.cx = uint16_t(length - done < chunk ? length - done : chunk);
        r.ds_dx = buffer + done;
        // A failure after the first chunk reports the bytes already moved instead of -1, though
        // last_error is set.
        if (!dos(r)) return done ? int(done) : -1;
        done += r.ax;
        // Relies on the service leaving CX as it was passed. With a length of 0 both are 0, and
        // the loop condition ends it after one call.
        if (r.ax < r.cx) break;
    } while (done < length);
    return int(done);
}

}  // namespace

int dos_last_error() { return last_error; }

int open(const char* path, int access, unsigned mode) {
    int handle = -1;
    if (access & o_creat) {
        // Asks for the file's attributes (AL stays 0) only to learn whether it exists. A miss
        // leaves its code in last_error even if the open then succeeds.
        registers probe = path_call(0x43, path);
        bool exists = dos(probe);
        if (exists && (access & o_excl)) {
            last_error = dos_error_file_exists;
            return -1;
        }
        if (!exists) {
            registers r = path_call(0x3C, path);
            r.cx = (mode & s_iwrite) ? 0 : fa_rdonly;
            if (!dos(r)) return -1;
            handle = r.ax;
        }
    }
    // Still negative when nothing was created: o_creat was not given or the file was already
    // there. `mode` plays no part then.
    if (handle < 0) {
        registers r = path_call(0x3D, path);
        r.set_al(uint8_t(access & 0x07));
        if (!dos(r)) return -1;
        handle = r.ax;
        if (access & o_trunc) {
            // Writing zero bytes at position 0, where a fresh handle stands, cuts the file to
            // nothing.
            registers t = with_ah(0x40);
            t.bx = uint16_t(handle);
            t.cx = 0;
            if (!dos(t)) {
                close(handle);
                return -1;
            }
        }
    }
    if (handle < dos_max_handles) append_mode[handle] = (access & o_append) != 0;
    return handle;
}

int creat(const char* path, unsigned mode) {
    registers r = path_call(0x3C, path);
    r.cx = (mode & s_iwrite) ? 0 : fa_rdonly;
    if (!dos(r)) return -1;
    if (r.ax < dos_max_handles) append_mode[r.ax] = false;
    return r.ax;
}

int close(int handle) {
    registers r = with_ah(0x3E);
    r.bx = uint16_t(handle);
    if (handle >= 0 && handle < dos_max_handles) append_mode[handle] = false;
    return dos(r) ? 0 : -1;
}

int read(int handle, void* buffer, unsigned length) {
    if (length == 0) return 0;
    return transfer(0x3F, handle, static_cast<char*>(buffer), length);
}

int write(int handle, const void* buffer, unsigned length) {
    // Seeks once per call, before the first chunk; if the seek fails nothing is written.
    if (handle >= 0 && handle < dos_max_handles && append_mode[handle] && lseek(handle, 0, SEEK_END) < 0) return -1;
    // A write of nothing is still made: it sets the end of the file.
    return transfer(0x40, handle, const_cast<char*>(static_cast<const char*>(buffer)), length);
}

long lseek(int handle, long offset, int whence) {
    // The offset must fit the 32 bits of CX:DX. A negative one travels as two's complement: -1
    // becomes FFFF:FFFF.
    if (offset < -0x80000000l || offset > 0xFFFFFFFFl || (whence == SEEK_SET && offset < 0)) {
        last_error = dos_error_invalid_function;
        return -1;
    }
    registers r = with_ah(0x42);
    r.set_al(uint8_t(whence));
    r.bx = uint16_t(handle);
    uint32_t raw = uint32_t(offset);
    r.cx = uint16_t(raw >> 16);
    r.dx = uint16_t(raw);
    if (!dos(r)) return -1;
    return long(uint32_t(r.dx) << 16 | r.ax);
}

// Measures by seeking to the end, then puts the position back, even when the seek to the end
// failed.
long filelength(int handle) {
    long here = lseek(handle, 0, SEEK_CUR);
    if (here < 0) return -1;
    long end = lseek(handle, 0, SEEK_END);
    lseek(handle, here, SEEK_SET);
    return end;
}

int unlink(const char* path) {
    registers r = path_call(0x41, path);
    return dos(r) ? 0 : -1;
}

int rename(const char* old_path, const char* new_path) {
    registers r = path_call(0x56, old_path);
    r.es_di = const_cast<char*>(new_path);
    return dos(r) ? 0 : -1;
}

int access(const char* path, int mode) {
    registers r = path_call(0x43, path);
    r.set_al(0);
    if (!dos(r)) return -1;
    // Only the write bit is checked against the attributes; for other modes it is enough that the
    // file exists.
    if ((mode & 2) && (r.cx & fa_rdonly)) {
        last_error = dos_error_access_denied;
        return -1;
    }
    return 0;
}

int _chmod(const char* path, int func, int attributes) {
    registers r = path_call(0x43, path);
    r.set_al(uint8_t(func));
    r.cx = uint16_t(attributes);
    if (!dos(r)) return -1;
    return r.cx;
}

namespace {

// Points DOS's transfer area at `record` before each search call, because DOS puts the match there
// and findnext resumes from the search state kept in it. A search must therefore go on with the
// same, unaltered record. The transfer area stays on `record` afterwards.
int find_into(ffblk* record, registers& r) {
    registers dta = with_ah(0x1A);
    dta.ds_dx = record;
    int86(0x21, dta);
    return dos(r) ? 0 : -1;
}

}  // namespace

int findfirst(const char* pattern, ffblk* record, int attrib) {
    registers r = path_call(0x4E, pattern);
    r.cx = uint16_t(attrib);
    return find_into(record, r);
}

int findnext(ffblk* record) {
    registers r = with_ah(0x4F);
    return find_into(record, r);
}

void getdate(date* d) {
    registers r = with_ah(0x2A);
    // Calls int86 directly, as this service does not report through CF. DX packs the month and
    // day: 0C1Fh is December 31.
    int86(0x21, r);
    d->da_year = r.cx;
    d->da_mon = char(r.dh());
    d->da_day = char(r.dl());
}

void gettime(struct time* t) {
    registers r = with_ah(0x2C);
    int86(0x21, r);
    t->ti_hour = r.ch();
    t->ti_min = r.cl();
    t->ti_sec = r.dh();
    t->ti_hund = r.dl();
}

int setdate(const date* d) {
    registers r = with_ah(0x2B);
    r.cx = uint16_t(d->da_year);
    r.set_dh(uint8_t(d->da_mon));
    r.set_dl(uint8_t(d->da_day));
    int86(0x21, r);
    // Success is reported in AL, not CF, so a refused date gives -1 without touching last_error;
    // settime does the same.
    return r.al() == 0 ? 0 : -1;
}

int settime(const struct time* t) {
    registers r = with_ah(0x2D);
    r.set_ch(t->ti_hour);
    r.set_cl(t->ti_min);
    r.set_dh(t->ti_sec);
    r.set_dl(t->ti_hund);
    int86(0x21, r);
    return r.al() == 0 ? 0 : -1;
}

}  // namespace pc
