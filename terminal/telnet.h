#pragma once
// Telnet sessions of the COM ports: listening on TCP port 23, the small
// telnet layer (ECHO offered once at connect, commands stripped from what
// the client sends, IAC IP passed on as Ctrl-C, AYT answered "[YES]", no
// option request ever answered) and the modem thread that joins one
// session at a time to its serial port.
#include <cstdint>

#include "net/net.h"

// Telnet bytes (RFC 854).
inline constexpr uint8_t telnet_iac = 255;
inline constexpr uint8_t telnet_dont = 254;
inline constexpr uint8_t telnet_do = 253;
inline constexpr uint8_t telnet_wont = 252;
inline constexpr uint8_t telnet_will = 251;
inline constexpr uint8_t telnet_sb = 250;
inline constexpr uint8_t telnet_ayt = 246;
inline constexpr uint8_t telnet_ip = 244;
inline constexpr uint8_t telnet_se = 240;
inline constexpr uint8_t telnet_option_echo = 1;
inline constexpr uint8_t telnet_option_terminal_type = 24;

// Decoder states kept in ts_state.
inline constexpr uint16_t telnet_state_new = 0;       // no byte taken yet
inline constexpr uint16_t telnet_state_data = 1;
inline constexpr uint16_t telnet_state_terminal_type = 24;  // after an option command about TERMINAL-TYPE
inline constexpr uint16_t telnet_state_iac = 255;     // after IAC; 250 to 254: waiting for an option byte

inline constexpr uint16_t telnet_default_port = 23;

// One connection, allocated zero-filled when listening starts and freed
// when it is closed.
struct telnet_session {
    net_tcp_socket ts_socket;
    uint16_t ts_connected;  // 1 from the open until a poll reports it closed
    uint16_t ts_state;      // the receive decoder's state
};

// Listens on `port` (0: 23) and returns once a client has connected, with
// IAC WILL ECHO sent; null when the record cannot be allocated.
telnet_session* telnet_listen(uint16_t port);

// Sends IAC, `command`, `option`; the result of net_write.
int telnet_send_option(telnet_session* ts, uint8_t command, uint8_t option);

// What telnet_decode found in one byte besides data.
inline constexpr int16_t telnet_answer_are_you_there = -1;

// The decoder: one received byte in state *state. A data byte 1 to 255, 0
// for nothing, or telnet_answer_are_you_there when "[YES]" is to be sent.
int16_t telnet_decode(uint16_t* state, uint8_t byte);

// Takes and decodes one received byte: 0 (nothing for the caller) or a
// data byte 1 to 255. Answers AYT itself.
int16_t telnet_input(telnet_session* ts);

// -1 once the connection is closed, 0 when nothing is there, else a data
// byte 1 to 255.
int16_t telnet_getc(telnet_session* ts);

// Queues `length` bytes as they are (a 255 is not doubled), waiting for
// room. 0 when not connected; else 1 if the socket is still open after.
int telnet_write(telnet_session* ts, const uint8_t* data, int length);
int telnet_write_string(telnet_session* ts, const char* text);

// Closes gracefully, waits until the stack lets the socket go, and frees
// the record. Null is allowed.
void telnet_close(telnet_session* ts);

// telnet_write_string, with the text's length added to byte_count.
void session_send_counted(telnet_session* ts, const char* text);

// The thread of COM port n (its argument): listens, greets, relays until
// the client leaves, and listens again, for ever.
void modem_thread(uintptr_t port);

// The greeting's second line for port n, into `out` of `size` bytes.
void telnet_banner_line(uint16_t port, char* out, int size);
