#pragma once
// TFTPXFER's one transfer: a file fetched from or sent to a TFTP server
// (RFC 1350, octet mode, 512-byte blocks, each acknowledged before the
// next goes). The transfer runs in the calling thread, polling the stack
// and sleeping 20 ms between polls; every packet that goes unanswered is
// sent again once a second, six times in all.
#include <cstdint>

struct net_socket;

// Kinds of transfer.
inline constexpr uint16_t tftp_kind_read = 1;   // download
inline constexpr uint16_t tftp_kind_write = 2;  // upload

// The client's port for the request and for the transfer; the server's
// request port.
inline constexpr uint16_t tftp_client_port = 10069;
inline constexpr uint16_t tftp_server_port = 69;

// Runs one transfer of `name` (the same name locally and on the server)
// with the server at `server`. 0 success, -1 failure.
int tftp_transfer(uint32_t server, uint16_t kind, const char* name);

// Sends the `*length` bytes of `buffer` on the request socket, or on the
// transfer socket once `request` is null, and waits for the reply, sending
// again after each second of silence. A reply of 4 to 520 bytes lands in
// `buffer` with its length in `*length`: 0 when it came to the transfer
// socket, 1 when it came to the request socket (a server that answers from
// its request port). -1 after the sixth send went unanswered.
int tftp_exchange(net_socket* request, net_socket* transfer, uint8_t* buffer, uint16_t* length);

// Reads block `n` (offset (n - 1) x 512, see tftp_block_offset)
// of the local file into `buffer`: the bytes read, 0 to 512; 0 when the file
// cannot be opened or the block cannot be positioned.
int tftp_read_block(const char* name, uint16_t n, uint8_t* buffer);

// Writes `length` bytes as block `n` of the local file, creating the file
// when it is missing: 0 written, 3 when the file cannot be opened, the block
// cannot be positioned or the data was not written whole.
int tftp_write_block(const char* name, uint16_t n, const uint8_t* data, int length);

// The local file's size from its directory entry: 1 found, 0 when there is
// no such file.
int tftp_file_size(const char* name, uint32_t* size);
// Deletes the local file; a missing file is no error.
void tftp_remove_file(const char* name);
