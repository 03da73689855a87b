#include "tftp/packet.h"

#include <cstring>

#include "net/wire.h"

namespace {

constexpr char octet_mode[] = "octet";

}  // namespace

uint16_t tftp_build_request(uint8_t* buffer, uint8_t opcode, const char* name) {
    const size_t name_length = std::strlen(name);
    const size_t length = 2 + name_length + 1 + sizeof octet_mode;
    if (length > size_t(tftp_buffer_bytes)) return 0;
    buffer[0] = 0;
    buffer[tftp_opcode_low] = opcode;
    std::memcpy(buffer + 2, name, name_length + 1);
    std::memcpy(buffer + 2 + name_length + 1, octet_mode, sizeof octet_mode);
    return uint16_t(length);
}

uint16_t tftp_build_error(uint8_t* buffer) {
    buffer[0] = 0;
    buffer[tftp_opcode_low] = tftp_op_error;
    wire_put16(buffer + 2, 0);
    buffer[4] = 0;
    return tftp_error_bytes;
}

void tftp_set_header(uint8_t* buffer, uint8_t opcode, uint16_t block) {
    buffer[0] = 0;
    buffer[tftp_opcode_low] = opcode;
    wire_put16(buffer + tftp_block_field, block);
}

uint8_t tftp_opcode(const uint8_t* buffer) { return buffer[tftp_opcode_low]; }

uint16_t tftp_block(const uint8_t* buffer) { return wire_get16(buffer + tftp_block_field); }

// The count of blocks before n is a signed 16-bit number, as the block
// arithmetic of the 16-bit original was: block 32768 is the last one with a
// place in the file.
int32_t tftp_block_offset(uint16_t n) { return int32_t(int16_t(uint16_t(n - 1))) * tftp_block_bytes; }
