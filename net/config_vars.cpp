/*
 * Holds the configuration values that the rest of the stack shares, and answers questions about
 * addresses from them. The address tests read the current address, netmask and multihome count on
 * every call, so their answers change as soon as configuration does. Domain list and host name are
 * reached through pointers that an application may redirect to its own memory.
 */
#include "net/config_vars.h"

#include <cstring>

#include "net/defaults.h"

// Constant-initialised, so they hold their defaults before any code runs.
uint32_t cfg_my_ip = 0;
uint32_t cfg_netmask = cfg_default_netmask;
int16_t cfg_multihomes = 0;
int16_t cfg_mss = cfg_default_mss;
int16_t cfg_sockdelay = cfg_default_sockdelay;
uint32_t cfg_bootp_server = cfg_default_bootp_server;
int16_t cfg_bootp_timeout = cfg_default_bootp_timeout;
int16_t cfg_dns_timeout = 0;
int16_t cfg_inactive = 0;
int16_t cfg_data_timeout = cfg_default_data_timeout;

uint32_t cfg_nameservers[cfg_max_servers];
uint16_t cfg_nameserver_count = 0;
uint32_t cfg_cookie_servers[cfg_max_servers];
uint16_t cfg_cookie_count = 0;
char cfg_domain_buffer[cfg_domain_size];
const char* cfg_domains = nullptr;
char cfg_hostname_buffer[cfg_hostname_size];
char* cfg_hostname = cfg_hostname_buffer;
uint16_t cfg_use_bootp = 0;
cfg_hook cfg_user_hook = nullptr;
const char* cfg_file_name = "LUMBRA.CFG";
const char* const cfg_alt_file_name = "TCP.CFG";

volatile uint16_t net_break_watch = 0;
volatile uint16_t net_break_seen = 0;

void cfg_reset_defaults() {
    cfg_my_ip = 0;
    cfg_netmask = cfg_default_netmask;
    cfg_multihomes = 0;
    cfg_mss = cfg_default_mss;
    cfg_sockdelay = cfg_default_sockdelay;
    cfg_bootp_server = cfg_default_bootp_server;
    cfg_bootp_timeout = cfg_default_bootp_timeout;
    cfg_dns_timeout = 0;
    cfg_inactive = 0;
    cfg_data_timeout = cfg_default_data_timeout;
    // Must come before cfg_hostname is pointed back: it empties the buffer in use now, which may
    // be an application's. The station's own buffer is then emptied separately.
    cfg_clear_tables();
    cfg_domain_buffer[0] = 0;
    cfg_domains = nullptr;
    cfg_hostname = cfg_hostname_buffer;
    cfg_hostname_buffer[0] = 0;
    cfg_use_bootp = 0;
    cfg_user_hook = nullptr;
    cfg_file_name = "LUMBRA.CFG";
    net_break_watch = 0;
    net_break_seen = 0;
}

void cfg_clear_tables() {
    cfg_nameserver_count = 0;
    cfg_cookie_count = 0;
    std::memset(cfg_nameservers, 0, sizeof cfg_nameservers);
    std::memset(cfg_cookie_servers, 0, sizeof cfg_cookie_servers);
    if (cfg_hostname) cfg_hostname[0] = 0;
}

const char* cfg_domain_list(char* buffer, uint16_t size) {
    const bool none = !cfg_domains || !cfg_domains[0];
    if (size == 0) return none ? nullptr : cfg_domains;
    buffer[0] = 0;
    // The terminator counts: a 49-character list needs size 50, and with 49 the result is empty
    // rather than cut.
    if (!none && std::strlen(cfg_domains) + 1 <= size) std::strcpy(buffer, cfg_domains);
    return buffer;
}

// Keeps the pointer, not a copy, so the text must stay valid while it is set.
void cfg_set_domains(const char* text) { cfg_domains = text; }

void cfg_set_hostname_buffer(char* buffer) { cfg_hostname = buffer; }

int cfg_add_server(uint32_t* table, uint16_t* count, uint32_t address) {
    // Refusing 0 also keeps out a value that gave no address.
    if (address == 0 || *count >= cfg_max_servers) return 0;
    for (int i = 0; i < *count; ++i)
        if (table[i] == address) return 0;
    table[(*count)++] = address;
    return 1;
}

bool net_is_my_ip(uint32_t address) {
    uint32_t extra = cfg_multihomes > 0 ? uint32_t(cfg_multihomes) : 0;
    return address - cfg_my_ip <= extra;
}

bool net_is_broadcast(uint32_t address) { return (address | cfg_netmask) == 0xFFFFFFFF; }

bool net_is_local(uint32_t address) { return ((address ^ cfg_my_ip) & cfg_netmask) == 0; }

bool net_is_answerable_source(uint32_t address) {
    const uint8_t first = uint8_t(address >> 24);
    if (first == 0 || first == 127 || first >= 224) return false;
    if (net_is_my_ip(address)) return false;
    // The subnet's broadcast and its obsolete all-zeros form, where the
    // subnet has hosts besides them.
    const uint32_t host_bits = ~cfg_netmask;
    if (cfg_my_ip != 0 && host_bits > 1 && net_is_local(address)) {
        const uint32_t host = address & host_bits;
        if (host == host_bits || host == 0) return false;
    }
    return true;
}
