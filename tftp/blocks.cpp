// The local file, one block at a time. Each access opens and closes the
// file with task switching stopped, so that no other thread runs while DOS
// is inside a file call.
#include <cstdio>

#include "kernel/rtos.h"
#include "pc/dos/dos.h"
#include "pc/rtl/rtl.h"
#include "tftp/packet.h"
#include "tftp/tftp.h"

namespace {

// Task switching stays off for the life of the object.
struct switching_stopped {
    switching_stopped() { kblock(); }
    ~switching_stopped() { kunblock(); }
    switching_stopped(const switching_stopped&) = delete;
    switching_stopped& operator=(const switching_stopped&) = delete;
};

int read_at(const char* name, int32_t offset, uint8_t* buffer) {
    pc::dos_stream* file = pc::fopen(name, "rb");
    if (!file) return 0;
    int n = 0;
    if (offset >= 0 && pc::fseek(file, offset, SEEK_SET) == 0)
        n = int(pc::fread(buffer, 1, tftp_block_bytes, file));
    pc::fclose(file);
    return n;
}

int write_at(const char* name, int32_t offset, const uint8_t* data, int length) {
    // A block that has no place in the file is refused before the file is
    // touched: written anywhere else it would be lost or overwrite another.
    if (offset < 0 || length < 0) return 3;
    pc::dos_stream* file = pc::fopen(name, "r+b");
    if (!file) file = pc::fopen(name, "w+b");
    if (!file) return 3;
    bool written = pc::fseek(file, offset, SEEK_SET) == 0 &&
                   pc::fwrite(data, 1, size_t(length), file) == size_t(length);
    // A close that fails may have lost what was written.
    if (pc::fclose(file) != 0) written = false;
    return written ? 0 : 3;
}

}  // namespace

int tftp_read_block(const char* name, uint16_t n, uint8_t* buffer) {
    switching_stopped stopped;
    return read_at(name, tftp_block_offset(n), buffer);
}

int tftp_write_block(const char* name, uint16_t n, const uint8_t* data, int length) {
    switching_stopped stopped;
    return write_at(name, tftp_block_offset(n), data, length);
}

int tftp_file_size(const char* name, uint32_t* size) {
    switching_stopped stopped;
    pc::ffblk entry{};
    if (pc::findfirst(name, &entry, 0) != 0) return 0;
    *size = entry.ff_fsize;
    return 1;
}

void tftp_remove_file(const char* name) {
    switching_stopped stopped;
    pc::unlink(name);
}
