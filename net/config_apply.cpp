// The keywords of the configuration file and what each one sets.
#include <cstring>

#include "net/arp.h"
#include "net/config_file.h"
#include "net/config_vars.h"
#include "net/dns/dns.h"
#include "net/dotted.h"
#include "net/link.h"
#include "net/ticks.h"

namespace {

// Changes only a to z and returns every other character as it is, whatever the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Copies at most `max` characters of `text` and a terminator.
void copy_cut(char* destination, const char* text, size_t max) {
    size_t n = std::strlen(text);
    if (n > max) n = max;
    std::memcpy(destination, text, n);
    // n can equal max here, so the destination needs max + 1 bytes.
    destination[n] = 0;
}

// An address value: dotted text is read directly; anything else is asked of
// the name servers configured so far (none: 0, without a query).
uint32_t address_value(char* value) { return dns_resolve(value); }

void set_my_ip(char* value) {
    // The first letter alone decides, in either case: BOOTP and DHCP both set cfg_use_bootp and
    // leave cfg_my_ip as it was.
    const char first = upper(value[0]);
    if (first == 'B' || first == 'D')
        cfg_use_bootp = 1;
    else
        cfg_my_ip = address_value(value);
}

// Expects letters already in upper case, which is why apply_ethip converts each character first.
uint8_t hex_digit(char c) { return uint8_t(c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10); }

// ETHIP=hardware,address: the address is this station's when the hardware
// address is its own.
void apply_ethip(const char* value) {
    uint8_t hw[ethernet_address_length] = {};
    int digits = 0;
    const char* p = value;
    // Stopping at 12 digits keeps the index digits / 2 within the six bytes of hw; colons are
    // skipped without being counted.
    while (*p && *p != ',' && digits < 12) {
        const char c = upper(*p++);
        if (c == ':') continue;
        // The first digit of a pair moves up when the second arrives: for "1A" the byte is 0x01,
        // then 0x01 << 4 | 10 = 0x1A.
        hw[digits / 2] = uint8_t(hw[digits / 2] << 4 | hex_digit(c));
        ++digits;
    }
    if (*p == ',') ++p;
    // A line for another station's hardware address changes nothing, so one file can list several
    // stations.
    if (std::memcmp(hw, pkt_my_hw, ethernet_address_length) == 0) cfg_my_ip = ip_from_dotted(p);
}

using keyword_action = void (*)(char* value);

struct keyword_entry {
    const char* keyword;
    keyword_action action;
};

// Searched from the top by cfg_apply with an exact comparison, so the names must be in upper case.
// Actions take effect as lines are read: a value given as a host name needs its NAMESERVER line
// earlier in the file.
const keyword_entry keywords[] = {
    {"MY_IP", set_my_ip},
    {"IP", set_my_ip},
    {"NETMASK", [](char* v) { cfg_netmask = address_value(v); }},
    {"GATEWAY", [](char* v) { arp_add_gateway(v, 0); }},
    {"NAMESERVER", [](char* v) { cfg_add_server(cfg_nameservers, &cfg_nameserver_count, address_value(v)); }},
    {"COOKIE", [](char* v) { cfg_add_server(cfg_cookie_servers, &cfg_cookie_count, address_value(v)); }},
    {"DOMAINSLIST",
     [](char* v) {
         // The value sits in the line reader's buffer, which the next line overwrites, so
         // cfg_domains must point at a lasting copy.
         copy_cut(cfg_domain_buffer, v, cfg_domain_size - 1);
         cfg_domains = cfg_domain_buffer;
     }},
    {"HOSTNAME", [](char* v) { copy_cut(cfg_hostname, v, cfg_hostname_max); }},
    {"SOCKDELAY", [](char* v) { cfg_sockdelay = cfg_number(v); }},
    {"ETHIP", [](char* v) { apply_ethip(v); }},
    {"MSS", [](char* v) { cfg_mss = cfg_number(v); }},
    {"BOOTP", [](char* v) { cfg_bootp_server = address_value(v); }},
    {"BOOTPTO", [](char* v) { cfg_bootp_timeout = cfg_number(v); }},
    {"DOMAINTO", [](char* v) { cfg_dns_timeout = cfg_number(v); }},
    {"INACTIVE", [](char* v) { cfg_inactive = cfg_number(v); }},
    {"MULTIHOMES", [](char* v) { cfg_multihomes = cfg_number(v); }},
    {"DATATIMEOUT", [](char* v) { cfg_data_timeout = cfg_number(v); }},
    {"PRINT",
     [](char* v) {
         scr_puts(v);
         scr_puts("\n\r");
     }},
    {"INCLUDE", [](char* v) { cfg_include(v); }},
};

}  // namespace

int16_t cfg_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // For example, 70000 leaves 70000 - 65536 = 4464.
    uint16_t value = 0;  // wraps as the 16-bit store does
    while (*p >= '0' && *p <= '9') value = uint16_t(value * 10 + (*p++ - '0'));
    return int16_t(negative ? uint16_t(-value) : value);
}

void cfg_apply(char* keyword, char* value) {
    // Done before the search so that keywords match in any case and the hook also receives upper
    // case.
    for (char* p = keyword; *p; ++p) *p = upper(*p);
    for (const keyword_entry& k : keywords) {
        if (std::strcmp(keyword, k.keyword) == 0) {
            k.action(value);
            return;
        }
    }
    if (cfg_user_hook) cfg_user_hook(keyword, value);
}
