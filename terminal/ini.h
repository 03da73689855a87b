#pragma once
// CORDWELL's settings file: INI sections ("[com1]", "speed=9600") inside
// TCP.CFG, the file that also carries the stack's keywords. Reading finds
// one key of one section; writing replaces or adds keys of one section by
// rewriting the whole file through TCP.TMP, keeping the previous version as
// TCP.BAK.
//
// Format, line by line (read in pieces of at most ini_read_size - 1
// characters; a longer line is taken as several): each line is trimmed;
// "#" or ";" first is a comment; "[name]" is a section header (name
// trimmed, up to the first "]"); "key = value" outside a "[" line is an
// entry (both trimmed; the value may hold further "="); anything else
// carries nothing. Section names and keys compare without regard to ASCII
// case. Entries before the first header belong to no section: never found,
// always kept.
//
// Every operation holds ini_lock from start to end, and every file call
// inside takes the kernel's DOS guard, so any thread may call these.
#include <cstddef>
#include <cstdint>

struct crit_x;

// Serialises every read and write of a settings file; made on first use,
// never freed. A test that rebuilds the machine (and with it the far heap)
// sets it back to null.
extern crit_x* ini_lock;

inline constexpr size_t ini_line_buffer = 513;  // the line buffer of a read or a rewrite
inline constexpr int ini_read_size = 512;       // fgets' limit: at most 511 characters at a time
inline constexpr size_t ini_temp_name_buffer = 81;   // TCP.TMP's name
inline constexpr size_t ini_rename_buffer = 128;     // the new name of a rename

// A fresh kcalloc'd copy of the value of `key` in `section` of `file`
// (the caller frees it with kfree); `fallback` itself (not to be freed)
// when the key, the section or the file is missing or the line buffer
// cannot be had; null when the copy cannot be allocated. A caller tells a
// found value from the default by comparing the result with `fallback`.
char* ini_get_string(const char* file, const char* section, const char* key, const char* fallback);

// The value read as a decimal number the way atol does (optional sign,
// digits, stops at anything else, 0 without digits), or `fallback` when
// the key is not found.
int32_t ini_get_number(const char* file, const char* section, const char* key, int32_t fallback);

// Replaces or adds `key` in `section`: `value` is first cut at its first
// line break (in the caller's buffer), then the file is rewritten through
// TCP.TMP. 1 when the file was replaced; 0 when anything failed, and then
// the file is as it was and the console says why. Names and values that
// the format cannot carry back unchanged (a key with "=", a section with
// "]", either empty or starting with a comment or header mark, an entry
// line longer than a read can take) are refused, never cut.
int ini_put_string(const char* file, const char* section, const char* key, char* value);

// One key and its value for ini_put_strings.
struct ini_entry {
    const char* key;
    char* value;
};

// ini_put_string of several keys of one section in a single rewrite: the
// file gets all of them or, when any is refused or anything fails, none.
int ini_put_strings(const char* file, const char* section, ini_entry* entries, int count);

// ini_put_string of the value written with "%lu".
int ini_put_number(const char* file, const char* section, const char* key, uint32_t value);

// Removes white space (space, \t, \n, \v, \f, \r) at both ends, moving the
// text to the start of the buffer; returns `text`.
char* ini_trim(char* text);

// For a trimmed line: the section name (cut at the first "]" and trimmed,
// inside the line), or null when the line is not a header.
char* ini_section_name(char* line);

// For a trimmed line: the trimmed value (inside the line), the line itself
// then holding the trimmed key; null when the line is not an entry.
char* ini_key_value(char* line);

// Section names and keys: equal without regard to ASCII case.
bool ini_same_name(const char* a, const char* b);

// The "." that starts the extension of the last path component (after the
// last "\\", "/" or drive ":"), or the terminating NUL when there is none.
const char* file_ext_pos(const char* name);

// `name` with `extension` in place of its own ("." written first when the
// extension does not start with one), into `out` of `out_size` bytes. 1, or
// 0 with `out` empty when it does not fit (refused, never cut).
int file_change_ext(const char* name, const char* extension, char* out, size_t out_size);

// 1 when the file exists, else 0.
int file_exists(const char* name);

// Renames `name` to the same name with another extension, first deleting a
// file of the new name. 1 on success; 0 when the new name does not fit the
// rename buffer, the old file of that name cannot be deleted, or the rename
// fails.
int file_rename_ext(const char* name, const char* extension);
