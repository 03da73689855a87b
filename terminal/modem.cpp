// The modem thread of one COM port: it listens for a telnet client, greets
// it, relays bytes both ways until the client leaves, and listens again.
#include <cstdio>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/cordwell.h"
#include "terminal/serial.h"
#include "terminal/syslog.h"
#include "terminal/telnet.h"

namespace {

constexpr uint32_t settle_ms = 1000;       // between the greeting and the first relay round
constexpr uint32_t no_memory_retry_ms = 1000;
constexpr int relay_buffer_size = 128;     // serial to network, per round

// A session record, waiting while the heap has no room for one: without it
// the port cannot serve anybody, and a later try may find the room.
telnet_session* listen_for_client(uint16_t port) {
    bool said = false;
    for (;;) {
        if (telnet_session* ts = telnet_listen(0)) return ts;
        if (!said) pc::cprintf("No memory for a session on com%u, trying again\r\n", unsigned(port));
        said = true;
        xrt_sleep(no_memory_retry_ms);
    }
}

void relay(telnet_session* ts, uint16_t port) {
    uint8_t buffer[relay_buffer_size];
    for (;;) {
        if (pc::kbhit()) pc::exit(0);
        const int16_t c = telnet_getc(ts);
        if (c == -1) return;
        if (c != 0) {
            sio_putc(port, uint16_t(c));
            ++byte_count;
        }
        int held = 0;
        while (sio_rx_count(port) != 0 && held < relay_buffer_size) buffer[held++] = sio_getc(port);
        if (held > 0) {
            telnet_write(ts, buffer, held);
            byte_count += uint32_t(held);
        }
        xrt_yield();
    }
}

}  // namespace

void telnet_banner_line(uint16_t port, char* out, int size) {
    std::snprintf(out, size_t(size), "You are on COM%u at %lu baud; close your telnet session to leave.\r\n",
                  unsigned(port), static_cast<unsigned long>(port <= cordwell_ports ? port_speed[port] : 0));
}

void modem_thread(uintptr_t argument) {
    const uint16_t port = uint16_t(argument);
    for (;;) {
        port_in_use[port] = 0;
        pc::cprintf("Listenning... com%u\r\n", unsigned(port));
        telnet_session* ts = listen_for_client(port);
        pc::cprintf("connection arrived... assigned to com%u\r\n", unsigned(port));
        if (syslog_host) syslog_send(syslog_host, syslog_daemon, syslog_err, "connection arrived");
        port_in_use[port] = 1;
        char banner[96];
        telnet_banner_line(port, banner, sizeof banner);
        session_send_counted(ts, "DEMO CORDWELL\r\n");
        session_send_counted(ts, banner);
        xrt_sleep(settle_ms);
        relay(ts, port);
        telnet_close(ts);
        pc::cprintf("Connection closed... com%u\r\n", unsigned(port));
        if (syslog_host) syslog_send(syslog_host, syslog_daemon, syslog_err, "connection closed");
    }
}
