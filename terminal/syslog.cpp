// The syslog client: the name tables and the sending of one event.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kernel/rtos.h"
#include "net/net.h"
#include "terminal/syslog.h"

const syslog_name syslog_severities[] = {
    {"alert", 1}, {"crit", 2},   {"debug", 7}, {"emerg", 0}, {"err", 3},     {"error", 3},
    {"info", 6},  {"notice", 5}, {"panic", 0}, {"warn", 4},  {"warning", 4}, {nullptr, -1},
};

const syslog_name syslog_facilities[] = {
    {"auth", 32},     {"authpriv", 80}, {"cron", 72},     {"daemon", 24},  {"ftp", 88},     {"kern", 0},
    {"lpr", 48},      {"mail", 16},     {"news", 56},     {"security", 32}, {"syslog", 40},  {"user", 8},
    {"uucp", 64},     {"local0", 128},  {"local1", 136},  {"local2", 144}, {"local3", 152}, {"local4", 160},
    {"local5", 168},  {"local6", 176},  {"local7", 184},  {nullptr, -1},
};

namespace {

// A host name has at most 253 characters; longer text names no host.
constexpr int host_size = 256;

int value_of(const syslog_name* table, const char* name) {
    if (!name) return -1;
    for (; table->name; ++table)
        if (strcasecmp(table->name, name) == 0) return table->value;
    return -1;
}

// Copies `host` into `copy` with no thread switch possible meanwhile: the
// settings form may free the caller's text as soon as another thread runs.
bool copy_host(char* copy, const char* host) {
    kblock();
    const bool fits = host && std::strlen(host) < size_t(host_size);
    if (fits) std::strcpy(copy, host);
    kunblock();
    return fits;
}

}  // namespace

int syslog_severity_value(const char* name) { return value_of(syslog_severities, name); }
int syslog_facility_value(const char* name) { return value_of(syslog_facilities, name); }

int syslog_send(const char* host, int facility, int severity, const char* text) {
    char host_copy[host_size];
    if (!copy_host(host_copy, host) || !text) return -1;
    const size_t text_length = std::strlen(text);
    if (text_length + 8 > 0xFFFF) return -1;
    const uint16_t message_size = uint16_t(text_length + 8);
    auto* socket = static_cast<net_socket*>(kcalloc(1, sizeof(net_socket)));
    auto* message = static_cast<char*>(kcalloc(1, message_size));
    int result = -1;
    if (socket && message) {
        const int length = std::snprintf(message, message_size, "<%d>%s", facility + severity, text);
        // A priority too wide for the room left would cut the text.
        const bool built = length > 0 && length < int(message_size);
        const uint32_t address = built ? net_resolve(host_copy) : 0;
        if (address != 0 && net_open_udp(socket, 0, address, syslog_port, nullptr)) {
            if (net_write(socket, reinterpret_cast<const uint8_t*>(message), length) == length) result = 0;
            net_close(socket);
        }
    }
    if (message) kfree(message);
    if (socket) kfree(socket);
    return result;
}
