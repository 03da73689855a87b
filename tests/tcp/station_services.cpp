// The station's services and its echo client, written as an application of
// the stack would be: only the public net_ operations, every wait through
// the socket interface, so the heartbeat and the other threads run beside.
#include "tests/tcp/station_services.h"

#include <cstdio>

#include "kernel/rtos.h"
#include "net/net.h"
#include "net/ticks.h"

namespace {

constexpr uint16_t service_stack = 8192;  // a window's piece on the stack and the socket calls below it
constexpr uint8_t service_priority = 64;
constexpr uint16_t close_wait_seconds = 20;
constexpr uint16_t open_wait_seconds = 10;
constexpr int most_echo_threads = 4;
// The pieces read and written. The discard service reads and the source
// writes a whole socket buffer at a time: a read that empties the receive
// buffer sends the window update at once (a part left behind only asks for
// an update soon), and a window written at once goes out in whole
// segments. Echoing, half a window at a time lets one half go back while
// the other comes in; the client alternates the same halves.
constexpr int window_piece = 2048;
constexpr int half_piece = 1024;

// The socket records belong to the services, one each.
net_tcp_socket echo_sockets[most_echo_threads];
net_tcp_socket discard_socket;
net_tcp_socket source_socket;
net_tcp_socket client_socket;
uint32_t source_length;

void say(const char* format, unsigned a = 0, unsigned b = 0) {
    char line[120];
    std::snprintf(line, sizeof line, format, a, b);
    scr_puts(line);
}

// Waits for a connection on `port`, for ever.
void accept_on(net_tcp_socket& s, uint16_t port) {
    for (;;) {
        net_listen_tcp(&s, port, 0, 0, nullptr, 0);
        if (net_wait_established(&s, 0, nullptr, nullptr) == 0) return;
    }
}

// Ends a connection the peer or the service is done with.
void finish(net_tcp_socket& s) {
    net_close(&s);
    net_wait_closed(&s, close_wait_seconds, nullptr, nullptr);
}

// Fills `buffer` with the pattern from byte `offset` on, `piece` bytes at
// most and at most `left` bytes; how many it filled.
int pattern_chunk(uint8_t* buffer, uint32_t offset, uint32_t left, int piece) {
    const int n = int(left < uint32_t(piece) ? left : uint32_t(piece));
    for (int i = 0; i < n; ++i) buffer[i] = pattern_byte(offset + uint32_t(i));
    return n;
}

enum class answer { echo, none };

// Takes everything that arrives until the peer closes (or, echoing, until
// the echo cannot be sent); the bytes taken.
uint32_t take_until_closed(net_tcp_socket& s, answer what) {
    uint8_t buffer[window_piece];
    const int piece = what == answer::echo ? half_piece : window_piece;
    uint32_t total = 0;
    while (net_wait_input(&s, 0, nullptr, nullptr) == 0) {
        const int n = net_read_some(&s, buffer, piece);
        total += uint32_t(n > 0 ? n : 0);
        // A write reports 0 when the poll after it finds the connection
        // reset, even with the echo queued (and sent): what was taken
        // still counts.
        if (n > 0 && what == answer::echo && net_write(&s, buffer, n) != n) break;
    }
    return total;
}

// Sends back everything that arrives until the peer closes.
void echo_thread(uintptr_t index) {
    net_tcp_socket& s = echo_sockets[index];
    for (;;) {
        accept_on(s, echo_port);
        const uint32_t total = take_until_closed(s, answer::echo);
        say("echo: %u bytes (", total);
        scr_puts(s.message ? s.message : "open");
        scr_puts(")\r\n");
        finish(s);
    }
}

// Takes everything that arrives and counts it.
void discard_thread(uintptr_t) {
    net_tcp_socket& s = discard_socket;
    for (;;) {
        accept_on(s, discard_port);
        say("discard: %u bytes\r\n", take_until_closed(s, answer::none));
        finish(s);
    }
}

// Sends source_length bytes of the pattern, then closes first.
void source_thread(uintptr_t) {
    net_tcp_socket& s = source_socket;
    uint8_t buffer[window_piece];
    for (;;) {
        accept_on(s, source_port);
        uint32_t sent = 0;
        while (sent < source_length) {
            const int n = pattern_chunk(buffer, sent, source_length - sent, window_piece);
            if (net_write(&s, buffer, n) != n) break;
            sent += uint32_t(n);
        }
        say("source: %u bytes sent\r\n", sent);
        finish(s);
    }
}

}  // namespace

void start_services(int echo_threads, uint32_t source_bytes) {
    source_length = source_bytes;
    if (echo_threads > most_echo_threads) echo_threads = most_echo_threads;
    for (int i = 0; i < echo_threads; ++i) rt_newthread(echo_thread, uintptr_t(i), service_stack, service_priority, "echo");
    rt_newthread(discard_thread, 0, service_stack, service_priority, "discard");
    rt_newthread(source_thread, 0, service_stack, service_priority, "source");
}

int run_echo_client(uint32_t host, uint16_t port, uint32_t bytes) {
    net_tcp_socket& s = client_socket;
    if (!net_open_tcp(&s, 0, host, port, nullptr)) {
        say("client: cannot reach the host\r\n");
        return 1;
    }
    if (net_wait_established(&s, open_wait_seconds, nullptr, nullptr) != 0) {
        scr_puts("client: ");
        scr_puts(s.message ? s.message : "not opened");
        scr_puts("\r\n");
        return 1;
    }
    uint8_t out[half_piece];
    uint8_t in[half_piece];
    uint32_t sent = 0;
    uint32_t received = 0;
    // Sending and taking the echo in turns: the peer's window and ours
    // fill up unless both go on together.
    while (received < bytes) {
        if (sent < bytes) {
            const int n = pattern_chunk(out, sent, bytes - sent, half_piece);
            const int queued = net_write_some(&s, out, n);
            if (queued > 0) sent += uint32_t(queued);
        }
        const int n = net_read_some(&s, in, half_piece);
        for (int i = 0; i < n; ++i)
            if (in[i] != pattern_byte(received + uint32_t(i))) {
                say("client: byte %u differs\r\n", received + unsigned(i));
                net_abort(&s);
                return 1;
            }
        if (n > 0) {
            received += uint32_t(n);
            continue;
        }
        // Nothing to take: wait for the echo of what is on its way.
        if (received < sent && net_wait_input(&s, open_wait_seconds, nullptr, nullptr) != 0) break;
    }
    finish(s);
    say("client: %u of %u bytes came back\r\n", received, bytes);
    return received == bytes ? 0 : 1;
}
