#pragma once
// The services of the TCP test station, each a kernel thread on the socket
// interface: echo (port 7), discard (port 9) and a source (port 19) that
// sends a fixed number of bytes and then closes; and a client that connects
// out, sends a pattern and checks what comes back.
#include <cstdint>

inline constexpr uint16_t echo_port = 7;
inline constexpr uint16_t discard_port = 9;
inline constexpr uint16_t source_port = 19;

// Starts `echo_threads` echo servers, one discard server and one source
// that sends `source_bytes` per connection.
void start_services(int echo_threads, uint32_t source_bytes);

// Connects to `host`:`port`, sends `bytes` bytes of a pattern while taking
// what comes back, and closes. 0 when the same bytes came back in order,
// 1 otherwise (a message says why).
int run_echo_client(uint32_t host, uint16_t port, uint32_t bytes);

// Byte `index` of the pattern the client and the source send.
inline uint8_t pattern_byte(uint32_t index) { return uint8_t((index * 7u + (index >> 11)) & 0xFF); }
