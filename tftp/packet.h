#pragma once
// TFTP packets as TFTPXFER builds and reads them, in the one buffer that
// holds the packet to send and the packet received. All 16-bit fields are
// big-endian.
#include <cstdint>

// Opcodes; a received packet is known by the opcode's low byte alone.
inline constexpr uint8_t tftp_op_rrq = 1;
inline constexpr uint8_t tftp_op_wrq = 2;
inline constexpr uint8_t tftp_op_data = 3;
inline constexpr uint8_t tftp_op_ack = 4;
inline constexpr uint8_t tftp_op_error = 5;

// Byte offsets.
inline constexpr int tftp_opcode_low = 1;  // the byte that names the packet
inline constexpr int tftp_block_field = 2;  // DATA and ACK: the block number
inline constexpr int tftp_data_field = 4;   // DATA: the data

inline constexpr int tftp_block_bytes = 512;
// The packet buffer: the largest DATA packet and a little room.
inline constexpr int tftp_buffer_bytes = 520;
// Every packet a server sends has an opcode and two more bytes.
inline constexpr int tftp_shortest_reply = 4;
inline constexpr int tftp_ack_bytes = 4;
inline constexpr int tftp_error_bytes = 5;  // opcode, code 0, empty message

// Builds a read or write request for `name` in octet mode: its length, or
// 0 when the name does not fit the buffer.
uint16_t tftp_build_request(uint8_t* buffer, uint8_t opcode, const char* name);
// Builds an ERROR packet with code 0 and an empty message: its length.
uint16_t tftp_build_error(uint8_t* buffer);
// Makes the buffer a DATA or ACK packet of block `block` (the data area is
// left as it is).
void tftp_set_header(uint8_t* buffer, uint8_t opcode, uint16_t block);
uint8_t tftp_opcode(const uint8_t* buffer);
uint16_t tftp_block(const uint8_t* buffer);

// The file offset of block n: (n - 1) x 512, with n - 1 taken as a signed
// 16-bit number; negative for block 0 and for blocks beyond 32768.
int32_t tftp_block_offset(uint16_t n);
