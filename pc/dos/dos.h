#pragma once
// DOS (INT 21h) as the system's code calls it: the service handler on vector
// 21h and the run-time library's thin wrappers around it.
//
// Drive C: is a host directory. DOS paths (backslashes, drive letters, any
// case) map to host paths by case-insensitive lookup; host names that do not
// fit 8.3 get stable short aliases (NAME~1.EXT). A path that would leave the
// mounted drive is refused with a DOS error, never followed.
//
// Services on vector 21h (AH): 01h/07h/08h console input, 02h console
// output, 06h direct console I/O, 09h "$"-string output, 0Bh console status,
// 19h current drive, 1Ah/2Fh transfer area, 25h/35h vectors, 2Ah-2Dh date
// and time, 30h version, 3Ch create, 3Dh open, 3Eh close, 3Fh read, 40h
// write (CX = 0 truncates), 41h delete, 42h seek, 43h attributes, 44h/00h
// device information, 47h current directory, 4Ch terminate, 4Eh/4Fh find,
// 56h rename, 5Bh create new. Failures set CF with the DOS error in AX.
#include <cstdint>
#include <string>

#include "pc/cpu.h"

namespace pc {

// INT 21h AH=35h / AH=25h.
far_address getvect(uint8_t number);
void setvect(uint8_t number, far_address address);

// The critical-error handler (INT 24h). DOS asks it when a disk transfer
// fails with an I/O error; a program installs its own with setvect(), keeping
// the one it displaces. It is called with AH = what failed (critical_writing
// for a write; the critical_allows_* bits say which answers are allowed),
// AL = the drive (2 for C:) and DI = the device error code, and answers in
// AL. Ignore makes the call report what was transferred as a success; retry
// tries again (a transfer is tried ten times at most, then the call fails);
// abort ends the program with dos_abort_exit_status; fail makes the call
// fail with the DOS error. DOS's own handler fails the call.
inline constexpr uint8_t critical_writing = 0x01;
inline constexpr uint8_t critical_allows_fail = 0x08;
inline constexpr uint8_t critical_allows_retry = 0x10;
inline constexpr uint8_t critical_allows_ignore = 0x20;
inline constexpr uint16_t critical_write_protect = 0x00;  // device error codes in DI
inline constexpr uint16_t critical_write_fault = 0x0A;
inline constexpr uint16_t critical_read_fault = 0x0B;
inline constexpr uint8_t critical_ignore = 0;  // answers in AL
inline constexpr uint8_t critical_retry = 1;
inline constexpr uint8_t critical_abort = 2;
inline constexpr uint8_t critical_fail = 3;

// DOS error codes.
inline constexpr uint16_t dos_error_invalid_function = 1;
inline constexpr uint16_t dos_error_file_not_found = 2;
inline constexpr uint16_t dos_error_path_not_found = 3;
inline constexpr uint16_t dos_error_too_many_open_files = 4;
inline constexpr uint16_t dos_error_access_denied = 5;
inline constexpr uint16_t dos_error_invalid_handle = 6;
inline constexpr uint16_t dos_error_insufficient_memory = 8;
inline constexpr uint16_t dos_error_invalid_access = 12;
inline constexpr uint16_t dos_error_no_more_files = 18;
inline constexpr uint16_t dos_error_file_exists = 80;

// The DOS error of the last wrapper call that failed (Turbo C's _doserrno).
int dos_last_error();

// open() access and flags (Turbo C's O_* values).
inline constexpr int o_rdonly = 0x0000;
inline constexpr int o_wronly = 0x0001;
inline constexpr int o_rdwr = 0x0002;
inline constexpr int o_creat = 0x0100;
inline constexpr int o_trunc = 0x0200;
inline constexpr int o_excl = 0x0400;
inline constexpr int o_append = 0x0800;
inline constexpr int o_text = 0x4000;    // accepted; handles are always binary
inline constexpr int o_binary = 0x8000;
// creat()/open() mode: without s_iwrite the new file is read-only.
inline constexpr unsigned s_iread = 0x0100;
inline constexpr unsigned s_iwrite = 0x0080;

// File attributes.
inline constexpr uint8_t fa_rdonly = 0x01;
inline constexpr uint8_t fa_hidden = 0x02;  // host names starting with "."
inline constexpr uint8_t fa_system = 0x04;
inline constexpr uint8_t fa_label = 0x08;
inline constexpr uint8_t fa_direc = 0x10;
inline constexpr uint8_t fa_arch = 0x20;

// Handles 0-4 are the standard devices (1 and 2 write to the console);
// files get 5 and up, at most dos_max_handles in all.
inline constexpr int dos_max_handles = 20;

// Turbo C's file calls. They return -1 (and set dos_last_error()) on
// failure. Lengths above 65535 are done in several DOS calls.
int open(const char* path, int access, unsigned mode = s_iread | s_iwrite);
int creat(const char* path, unsigned mode);
int close(int handle);
int read(int handle, void* buffer, unsigned length);
int write(int handle, const void* buffer, unsigned length);
long lseek(int handle, long offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
long filelength(int handle);
int unlink(const char* path);
int rename(const char* old_path, const char* new_path);
// mode 0: exists; 2: writable; 4: readable; 6: both.
int access(const char* path, int mode);
// func 0 reads the attributes, 1 sets them (only fa_rdonly is kept).
int _chmod(const char* path, int func, int attributes = 0);

// The DOS find record (the disk transfer area of find first/next). DOS
// keeps its search state in the reserved bytes.
struct ffblk {
    char ff_reserved[21];
    uint8_t ff_attrib;
    uint16_t ff_ftime;  // hours << 11 | minutes << 5 | seconds / 2
    uint16_t ff_fdate;  // (year - 1980) << 9 | month << 5 | day
    uint32_t ff_fsize;
    char ff_name[13];  // "NAME.EXT", zero-terminated
} __attribute__((packed));
static_assert(sizeof(ffblk) == 43);

// Returns 0 with the first/next entry in `record`, -1 when there is none.
// Entries are found when their attributes are within `attrib` (normal,
// read-only and archive files always; hidden, system and directories only
// when asked for).
int findfirst(const char* pattern, ffblk* record, int attrib);
int findnext(ffblk* record);

// Date and time (INT 21h AH=2Ah-2Dh). Setting keeps an offset to the host
// clock, which is never changed. Set calls return 0, or -1 for an invalid
// date or time. As in C, the record `time` shares its name with the
// function pc::time(): write `struct pc::time` for the record.
struct date {
    int da_year;
    char da_day;
    char da_mon;
};
struct time {
    unsigned char ti_min;
    unsigned char ti_hour;
    unsigned char ti_hund;
    unsigned char ti_sec;
};
void getdate(date* d);
void gettime(struct time* t);
int setdate(const date* d);
int settime(const struct time* t);

// The environment (the host's) and the program's own DOS path.
char* getenv(const char* name);
const char* program_path();

// --- the machine's side ---

// Power-on state: INT 21h, 23h (Ctrl-Break: ends the program) and 24h
// (critical error: fails the call) installed, all files closed, no break
// pending, date and time offset 0, SIGINT caught (it sets the break flag).
void dos_reset();

// Mounts a host directory as drive C:; false with `error` set when it
// cannot be used.
bool dos_mount_drive_c(const std::string& host_directory, std::string& error);

// Records the program's host path (argv[0]) for program_path(): its DOS
// path when it lies on drive C:, else C:\NAME.EXE.
void dos_set_program(const char* host_argv0);

// Sets the break flag as Ctrl-Break does; DOS acts on it at the next
// console status or input call.
void dos_raise_break();
bool dos_break_pending();

// Exit status of a program ended by Ctrl-Break (128 + SIGINT, the host's
// convention) and of one ended by "abort" from the critical-error handler.
inline constexpr int dos_break_exit_status = 130;
inline constexpr int dos_abort_exit_status = 1;

// Seconds added to the host clock to give DOS time.
int64_t dos_time_offset();
void dos_set_time_offset(int64_t seconds);

}  // namespace pc
