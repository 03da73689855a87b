// The resolver's front: dotted text, the cache of recent answers, and the
// address record handler.
#include <cstring>
#include <strings.h>

#include "net/dns/dns.h"
#include "net/dotted.h"
#include "net/ticks.h"
#include "net/wire.h"

dns_cache_entry dns_cache[dns_cache_entries];
uint8_t dns_cache_next = 0;

namespace {

int take_address(void* data, const uint8_t* record, uint16_t data_length, const uint8_t*) {
    if (data_length < 4) return 0;  // too short to hold an address
    *static_cast<uint32_t*>(data) = wire_get32(record + dns_field::record_data);
    return 1;
}

const dns_cache_entry* cached(const char* name) {
    for (dns_cache_entry& e : dns_cache) {
        if (e.expiry != 0 && deadline_passed(e.expiry)) e.expiry = 0;
        if (e.expiry != 0 && strcasecmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

void remember(const char* name, uint32_t address) {
    // A longer name would be kept cut and then pass for the shorter name
    // that its first 31 characters spell.
    if (std::strlen(name) >= dns_cache_name_size) return;
    dns_cache_entry& e = dns_cache[dns_cache_next];
    std::strcpy(e.name, name);
    e.address = address;
    e.expiry = deadline_after_seconds(dns_cache_seconds);
    if (e.expiry == 0) e.expiry = 1;  // 0 would mark the entry free
    dns_cache_next = uint8_t((dns_cache_next + 1) % dns_cache_entries);
}

}  // namespace

char* text_cut_line_end(char* text) {
    if (char* lf = std::strchr(text, '\n')) *lf = 0;
    if (char* cr = std::strchr(text, '\r')) *cr = 0;
    return text;
}

uint32_t dns_resolve(char* name) {
    if (!name) return 0;
    text_cut_line_end(name);
    if (ip_is_dotted(name)) return ip_from_text(name);
    if (const dns_cache_entry* e = cached(name)) return e->address;
    uint32_t address = 0;
    if (!dns_lookup(name, dns_type_address, take_address, &address)) return 0;
    remember(name, address);
    return address;
}

void dns_cache_clear() {
    std::memset(dns_cache, 0, sizeof dns_cache);
    dns_cache_next = 0;
}
