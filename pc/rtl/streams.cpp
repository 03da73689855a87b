// The run-time library's buffered streams on DOS file handles.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/dos/dos.h"
#include "pc/rtl/format_text.h"
#include "pc/rtl/rtl.h"

namespace pc {

// Keeps, for each open file, a DOS handle, its mode flags and a 512-byte buffer that serves
// reading only. Reads take bytes from the buffer and refill it when it runs empty, while writes go
// to DOS at once. Reading ahead leaves the DOS file position beyond the program's, so writes and
// seeks first give the unread bytes back and ftell subtracts them. Text translation happens in
// fgetc, on which fgets and text-mode fread are built.
struct dos_stream {
    int handle = -1;
    bool text = true;
    bool readable = false, writable = false, append = false;
    bool at_end = false, failed = false;
    char buffer[512];
    size_t next = 0, filled = 0;  // unread bytes are buffer[next, filled)
};

namespace {

constexpr int end_of_file = -1;
constexpr char ctrl_z = 0x1A;  // the DOS end of a text file
constexpr size_t direct_read_most = 0x7FFF0000;  // one read's count, kept within its int result

// Call it only with an empty buffer, since it overwrites from the start. The end is remembered: no
// further DOS read is tried until fseek clears it. A read error counts as the end too, with failed
// set as well.
bool refill(dos_stream* s) {
    if (s->at_end) return false;
    int n = read(s->handle, s->buffer, sizeof s->buffer);
    if (n < 0) s->failed = true;
    if (n <= 0) {
        s->at_end = true;
        return false;
    }
    s->next = 0;
    s->filled = size_t(n);
    return true;
}

int raw_get(dos_stream* s) {
    if (s->next == s->filled && !refill(s)) return end_of_file;
    // The cast keeps a byte of 0xFF as 255, apart from end_of_file, which is -1.
    return static_cast<unsigned char>(s->buffer[s->next++]);
}

// Before a write or a seek, bytes read ahead are given back to the file.
void drop_read_ahead(dos_stream* s) {
    // With 2 of 10 buffered bytes consumed, this seeks back 8, so the next write lands at offset
    // 2.
    if (s->next < s->filled) lseek(s->handle, -long(s->filled - s->next), SEEK_CUR);
    s->next = s->filled = 0;
}

bool put_bytes(dos_stream* s, const char* data, size_t length) {
    // The null check here also covers fputs, fputc and fwrite, which pass their stream on
    // unchecked.
    if (!s || !s->writable) return false;
    drop_read_ahead(s);
    // Done before each write, so appended data goes to the end even after an fseek elsewhere.
    if (s->append) lseek(s->handle, 0, SEEK_END);
    int written = write(s->handle, data, unsigned(length));
    if (written < 0 || size_t(written) != length) {
        s->failed = true;
        return false;
    }
    return true;
}

// Binary bytes need no translation: they are copied a buffer at a time,
// and a request at least as large as the buffer is read straight into the
// caller's memory, in one DOS call instead of one per buffer and one
// function call per byte (a web page's file is read so).
size_t read_binary(dos_stream* s, char* out, size_t wanted) {
    if (!s->readable) return 0;
    size_t got = 0;
    while (got < wanted) {
        // Buffered bytes come first in the file, so they are handed out before DOS is asked for
        // more. With 112 left and 1100 wanted, 112 are copied and the other 988 are read directly.
        if (s->next == s->filled) {
            const size_t left = wanted - got;
            if (left < sizeof s->buffer) {
                if (!refill(s)) break;
            } else {
                // This path bypasses refill, so it has to honour and set the end and error flags
                // itself.
                if (s->at_end) break;
                const int n = read(s->handle, out + got, unsigned(std::min<size_t>(left, direct_read_most)));
                if (n < 0) s->failed = true;
                if (n <= 0) {
                    s->at_end = true;
                    break;
                }
                got += size_t(n);
                continue;
            }
        }
        const size_t n = std::min(wanted - got, s->filled - s->next);
        std::memcpy(out + got, s->buffer + s->next, n);
        s->next += n;
        got += n;
    }
    return got;
}

}  // namespace

dos_stream* fopen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    dos_stream s;
    bool plus = std::strchr(mode, '+') != nullptr;
    s.text = std::strchr(mode, 'b') == nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? o_rdwr : o_rdonly; s.readable = true; s.writable = plus; break;
    case 'w': flags = (plus ? o_rdwr : o_wronly) | o_creat | o_trunc; s.writable = true; s.readable = plus; break;
    case 'a': flags = (plus ? o_rdwr : o_wronly) | o_creat; s.writable = true; s.readable = plus; s.append = true; break;
    default: return nullptr;
    }
    // The handle is opened binary even for text streams, because fgetc does the CR LF and Ctrl-Z
    // handling itself.
    s.handle = open(path, flags | o_binary);
    if (s.handle < 0) return nullptr;
    // The stream moves to the heap only after the open succeeded, so the failing returns have
    // nothing to free. The caller owns it until fclose.
    return new dos_stream(s);
}

int fclose(dos_stream* stream) {
    if (!stream) return end_of_file;
    int result = close(stream->handle);
    // Freed even when the close failed, so the pointer must not be used after either result.
    delete stream;
    return result == 0 ? 0 : end_of_file;
}

int fgetc(dos_stream* stream) {
    if (!stream || !stream->readable) return end_of_file;
    int ch = raw_get(stream);
    if (!stream->text) return ch;
    // Dropping the rest of the buffer makes feof true and keeps later reads from going past the
    // Ctrl-Z.
    if (ch == ctrl_z) {
        stream->at_end = true;
        stream->next = stream->filled;
        return end_of_file;
    }
    if (ch == '\r') {
        int after = raw_get(stream);
        if (after == '\n') return '\n';
        // Gives back the byte after a lone CR. raw_get has just stepped over it, so next is at
        // least 1 even when that call refilled the buffer.
        if (after != end_of_file) --stream->next;
    }
    return ch;
}

char* fgets(char* line, int size, dos_stream* stream) {
    if (!line || size <= 0 || !stream) return nullptr;
    int used = 0;
    while (used < size - 1) {
        int ch = fgetc(stream);
        if (ch == end_of_file) break;
        line[used++] = char(ch);
        if (ch == '\n') break;
    }
    // One byte was kept for this terminator. At the end of the file the line becomes empty and the
    // result is null.
    line[used] = 0;
    return used > 0 ? line : nullptr;
}

size_t fread(void* buffer, size_t size, size_t count, dos_stream* stream) {
    if (!buffer || !stream || size == 0) return 0;
    char* out = static_cast<char*>(buffer);
    size_t wanted = size * count, got = 0;
    // The division counts whole items only, but the bytes of a partial last item are in the
    // caller's memory and consumed all the same.
    if (!stream->text) return read_binary(stream, out, wanted) / size;
    while (got < wanted) {
        int ch = fgetc(stream);
        if (ch == end_of_file) break;
        out[got++] = char(ch);
    }
    return got / size;
}

int fputs(const char* text, dos_stream* stream) {
    if (!text) return end_of_file;
    return put_bytes(stream, text, std::strlen(text)) ? 0 : end_of_file;
}

int fputc(int ch, dos_stream* stream) {
    char byte = char(ch);
    return put_bytes(stream, &byte, 1) ? static_cast<unsigned char>(byte) : end_of_file;
}

size_t fwrite(const void* buffer, size_t size, size_t count, dos_stream* stream) {
    if (!buffer || size == 0 || count == 0) return 0;
    return put_bytes(stream, static_cast<const char*>(buffer), size * count) ? count : 0;
}

int fprintf(dos_stream* stream, const char* format, ...) {
    if (!stream) return -1;
    va_list args;
    va_start(args, format);
    std::string text;
    bool ok = format_text(format, args, text);
    va_end(args);
    if (!ok || !put_bytes(stream, text.data(), text.size())) return -1;
    return int(text.size());
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    bool ok = format_text(format, args, text);
    va_end(args);
    if (!ok) return -1;
    // Standard output is a text stream: each line feed goes out as the
    // carriage return and line feed the console needs.
    std::string console;
    for (char ch : text) {
        if (ch == '\n') console += '\r';
        console += ch;
    }
    if (write(1, console.data(), unsigned(console.size())) != int(console.size())) return -1;
    // The result counts the formatted text without the added carriage returns: "x\n" gives 2
    // although 3 bytes are written.
    return int(text.size());
}

// True only once a read has met the end; taking exactly the last byte does not set it yet.
int feof(dos_stream* stream) { return stream && stream->at_end && stream->next == stream->filled; }
int ferror(dos_stream* stream) { return stream && stream->failed; }

int fseek(dos_stream* stream, long offset, int whence) {
    if (!stream) return -1;
    // Must come before the seek, or an offset from SEEK_CUR would count from the read-ahead
    // position. The failed flag stays set.
    drop_read_ahead(stream);
    stream->at_end = false;
    return lseek(stream->handle, offset, whence) < 0 ? -1 : 0;
}

long ftell(dos_stream* stream) {
    if (!stream) return -1;
    long here = lseek(stream->handle, 0, SEEK_CUR);
    // After 2 bytes read from a 10-byte file DOS stands at 10 with 8 unread, which gives 2.
    return here < 0 ? -1 : here - long(stream->filled - stream->next);
}

}  // namespace pc
