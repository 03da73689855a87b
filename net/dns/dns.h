#pragma once
// Host name resolution: dotted text converted directly, any other name
// asked of the name servers of cfg_nameservers with DNS over UDP, first
// with the configured domain suffix and then as given, under one overall
// time-out; answers are kept two minutes in a small cache.
//
// Runs with net_lock held (net_resolve, or the configuration reader during
// the stack's start-up). A lookup busy-polls the stack and keeps the lock
// while it waits; Ctrl-Break (net_break_seen) ends its waits.
#include <cstdint>

#include "net/dns/message.h"
#include "net/socket.h"

inline constexpr int dns_cache_entries = 4;
inline constexpr int dns_cache_name_size = 32;  // 31 characters and the terminator
inline constexpr uint16_t dns_cache_seconds = 120;

struct dns_cache_entry {
    char name[dns_cache_name_size];
    uint32_t address;  // host order
    uint32_t expiry;   // tick deadline; 0 = free
};
extern dns_cache_entry dns_cache[dns_cache_entries];
extern uint8_t dns_cache_next;  // the entry the next answer overwrites

inline constexpr uint16_t dns_local_port = 997;
inline constexpr uint16_t dns_server_port = 53;
inline constexpr int dns_text_size = 512;    // a name with its suffix, and the terminator

// The lookup's work area, static rather than on the caller's stack: a
// socket record and the packet buffer are larger than the stacks some
// threads that resolve names have. net_lock keeps lookups one at a time.
extern net_socket dns_socket;
extern uint8_t dns_packet[dns_packet_size];
// The suffix of the current pass, null in the last one.
extern const char* dns_domain;

// Cuts `text` at its first LF and at its first CR; returns it.
char* text_cut_line_end(char* text);

// The address of `name` in host order, 0 when it has none: dotted text
// directly (no cache, no query), then the cache, then DNS. `name` is cut at
// its line end in place. Only successful answers are cached.
uint32_t dns_resolve(char* name);

// Asks the name servers for a record of `type` for `name` and hands the
// first answer to `handler`. 1 when it took an answer, else 0.
int dns_lookup(char* name, uint8_t type, dns_answer_handler handler, void* data);

// One server of the lookup: up to four queries with waits of 2, 4, 8 and 16
// seconds, each cut short by the overall deadline or Ctrl-Break. `no_reply`
// is set while the server has not answered. 1 when the reply's answer went
// to `handler`, else 0.
int dns_ask_server(const char* name, uint8_t type, dns_answer_handler handler, void* data, bool append,
                   uint32_t server, uint8_t* no_reply);

// Packs `text` (with dns_domain as dns_pack_name adds it) into the query in
// dns_packet and sends it from port 997 to port 53 of `server` on a freshly
// opened dns_socket. 1 sent; 0 when the server could not be reached (its
// hardware address is unknown); -1 when the name cannot be packed (a label
// over 63 characters, or too long for the packet).
int dns_send_query(const char* text, uint32_t server, uint16_t identifier, uint8_t type);

// Empties the cache (tests and a fresh start).
void dns_cache_clear();
