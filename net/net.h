#pragma once
// The TCP/IP stack: the public interface that the programs use.
//
// Layers, from the bottom: the link layer (net/link.h) binds the stack to
// the DOS packet driver and owns the receive pool and the transmit buffer;
// ARP, IP with ICMP and reassembly, UDP and TCP sit above it; the socket
// interface, configuration, name resolution, BOOTP/DHCP and ping on top.
// Every public operation holds net_lock for its whole run; the packet
// driver's receive entry point alone runs at interrupt time and touches
// only receive-slot status bytes.
//
// Time is stack time in BIOS ticks (net/ticks.h); IP addresses and ports are
// host-order numbers, converted to network order only in packets.
#include "net/ticks.h"
#include "net/variant.h"

#include <cstdint>

#include "net/socket.h"

struct crit_x;

// The stack-wide critical section that every public operation holds for
// its whole run; created by the first net_start.
extern crit_x* net_lock;

// ---- Start and poll ----------------------------------------------------

// Starts the stack once, from the main thread after rt_init: creates
// net_lock, runs the configuration start-up with it held (the program ends
// when the stack cannot start), installs the yield hook, starts the
// "network heartbeat" thread and puts back the kernel's Ctrl-Break handler.
void net_start();

// One stack poll. With a socket: its kind, 0 once it is closed; without: 1.
// 0 when the DHCP lease has expired.
int net_poll(net_socket* socket);

// ---- Opening -------------------------------------------------------------

// Opens a UDP socket from `local_port` (0 = any) to `peer` (0 = whoever
// sends first, 0xFFFFFFFF = broadcast) and `peer_port` (0 = any). 1 or 0.
int net_open_udp(net_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                 net_data_handler handler);
// Opens a TCP connection to `peer`:`peer_port` (the SYN goes at once;
// wait with net_wait_established). 1, or 0 when the peer cannot be reached.
int net_open_tcp(net_tcp_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                 net_data_handler handler);
// Listens on `local_port` for `peer` (0 = any) and `peer_port` (0 = any),
// giving up after `timeout` seconds (0 = never). 1.
int net_listen_tcp(net_tcp_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                   net_data_handler handler, uint16_t timeout);
// 1 once a TCP socket's handshake is over, else 0.
int net_is_established(net_socket* socket);

// ---- Reading and writing -------------------------------------------------

// Up to `max` bytes of what is held, without waiting.
int net_read_some(net_socket* socket, uint8_t* buffer, int max);
// TCP: the bytes queued now; UDP: the bytes sent in one packet.
int net_write_some(net_socket* socket, const uint8_t* data, int length);
// Waits for `length` bytes; fewer when the socket closes first.
int net_read(net_socket* socket, uint8_t* buffer, int length);
// Waits until all is queued (TCP) or sent (UDP); `length`, or 0 when the
// socket closed first.
int net_write(net_socket* socket, const uint8_t* data, int length);
// TCP: sends from the caller's buffer, which must stay untouched until the
// peer has acknowledged it all (net_tx_used back to 0); UDP: one datagram.
// `length`, or 0 when nothing could be sent.
int net_send_buffer(net_socket* socket, const uint8_t* data, int length);
// Sends what is queued now.
void net_push(net_socket* socket);
// Pushes the next write.
void net_push_next(net_socket* socket);

// Writes `text`, in ASCII mode followed by "\r\n". The text's length.
int net_put_line(net_socket* socket, const char* text);
// Takes one line (without its line end) into `buffer` of `size` bytes; its
// length, 0 when no whole line is held.
int net_get_line(net_socket* socket, char* buffer, int size);
// Writes one byte; the byte.
int net_put_char(net_socket* socket, uint8_t byte);
// Reads one byte, waiting; 0-255, or -1 when the socket closed.
int net_get_char(net_socket* socket);
// Bytes ready; in ASCII mode only once a whole line is held (or the buffer
// is full, or the peer has closed).
int net_ready(net_socket* socket);

// ---- Closing and modes ---------------------------------------------------

// Graceful close; TCP: the result of one stack poll after it.
int net_close(net_socket* socket);
// TCP: reset and drop at once; UDP: close.
void net_abort(net_socket* socket);
// Mode bits (net/socket.h): ASCII and no-checksum are set as given, the
// others only added. The new mode.
uint16_t net_set_mode(net_socket* socket, uint16_t mode);

// ---- Names ---------------------------------------------------------------

// The address of a host name or dotted text (net/dns.h), 0 when it has
// none. `name` is cut at its line end in place. A lookup keeps net_lock
// for its whole run, at most the name resolution's overall time-out.
uint32_t net_resolve(char* name);

// ---- Waits ---------------------------------------------------------------

// Called on every round of a wait with the socket; a non-zero result ends
// the wait with it.
using net_wait_fn = int (*)(net_socket* socket);

// Waits `seconds` (0 = no limit) for the connection to open: 0 open, -1
// refused or timed out (the message says which). The result is also stored
// through `status` when given.
int net_wait_established(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);
// Waits for input: 0 ready, 1 closed, -1 timed out ("Connection timed out").
int net_wait_input(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);
// Waits for the end of the connection, discarding what arrives: 1 closed,
// -1 timed out (the connection is then aborted).
int net_wait_closed(net_socket* socket, uint16_t seconds, net_wait_fn fn, int* status);

// The round trip in ticks of the echo reply last recorded from `host`,
// taking it (its data through `data` when given); -1 when none is held.
int32_t net_take_ping_reply(uint32_t host, uint32_t* data);

#if NET_HAS_NET_PING
// Sends one echo request (ping_send, net/ping.h) with net_lock held.
int net_ping(uint32_t host, uint32_t data, uint8_t ttl, uint8_t tos, uint32_t* stamp);
#endif

// ---- Without the lock ------------------------------------------------------

// 1 for a UDP socket and for a TCP socket while data can flow, else 0.
// Reads two fields only, so it needs no lock.
int net_is_open(const net_socket* socket);
// Cuts `text` at its first LF and at its first CR; returns it.
char* net_strip_eol(char* text);
