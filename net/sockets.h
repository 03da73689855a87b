#pragma once
// The socket layer under the public interface: the operations that net.h's
// net_ functions run with net_lock held. Each chooses UDP or TCP by the
// record's kind; the blocking ones wait by polling the stack and calling the
// socket's yield hook, which lets other threads in meanwhile.
#include <cstdint>

#include "net/net.h"
#include "net/socket.h"

// Calls the socket's yield hook, if it has one.
void sock_yield(net_socket* socket);

// Bytes copied from what the socket holds, without waiting.
int sock_read_some(net_socket* socket, uint8_t* buffer, int max);
// TCP: bytes queued; UDP: bytes sent in one packet.
int sock_write_some(net_socket* socket, const uint8_t* data, int length);
// Waits until `length` bytes have arrived or the socket closes; the bytes
// read.
int sock_read(net_socket* socket, uint8_t* buffer, int length);
// Waits until all `length` bytes are queued (TCP) or sent (UDP); `length`,
// or 0 when the socket closed first (or a datagram piece could not be sent).
int sock_write(net_socket* socket, const uint8_t* data, int length);
// TCP: makes the caller's buffer the send buffer and sends from it; it must
// stay untouched until the peer has acknowledged it all. UDP: sends it as
// one datagram. `length`, or 0 when nothing could be taken.
int sock_send_buffer(net_socket* socket, const uint8_t* data, int length);
// Sends what is queued now, and pushes the next write.
void sock_push(net_socket* socket);
// Graceful close; the result of one stack poll for TCP, else 0.
int sock_close(net_socket* socket);
// TCP: reset and drop; UDP: close.
void sock_abort(net_socket* socket);
// Sets the ASCII and no-checksum bits to their values in `mode` and adds the
// other bits set there; returns the new mode.
uint16_t sock_set_mode(net_socket* socket, uint16_t mode);

// ---- lines and characters (socket_lines.cpp) -----------------------------

// Bytes ready to read; in ASCII mode only once a whole line is held (or no
// more can come).
int sock_ready(net_socket* socket);
// Writes `text`; in ASCII mode with "\r\n" behind it. Returns its length.
int sock_put_line(net_socket* socket, const char* text);
// Takes one line into `buffer` (at most `size` - 1 bytes and a
// terminator), without its line end; 0 when no whole line is held.
int sock_get_line(net_socket* socket, char* buffer, int size);
// Writes one byte; a CR or LF pushes it. Returns the byte.
int sock_put_char(net_socket* socket, uint8_t byte);
// Reads one byte (waiting); the byte, or -1 when the socket closed first.
int sock_get_char(net_socket* socket);
// Removes `count` bytes from the front of what the socket holds.
void sock_rx_remove(net_socket* socket, int count);

// ---- waits (socket_waits.cpp) ----------------------------------------------

// 0 once the connection is established (a UDP socket at once); -1 when it
// was refused ("Host refused connection") or timed out ("Open timed out",
// the socket then closed). `seconds` 0 waits without limit. The result is
// also stored through `status` when given.
int sock_wait_established(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);
// 0 when input is ready, 1 when the socket closed, -1 on time-out
// ("Connection timed out", the socket then closed).
int sock_wait_input(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);
// 1 once the socket has closed (held data is discarded meanwhile), -1 on
// time-out ("Connection timed out", the socket then aborted).
int sock_wait_closed(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);
