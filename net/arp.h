#pragma once
// ARP: turns IP addresses into Ethernet hardware addresses.
//
// A small cache of answers, requests sent while the rest of the stack keeps
// running, answers for every one of the station's own addresses, and the
// table of gateways through which addresses off the local subnet are
// reached. On a SLIP link there are no hardware addresses and every
// resolution succeeds at once. Everything here runs with net_lock held.
#include <cstdint>

#include "net/wire.h"

struct arp_entry {
    uint32_t ip;      // address the entry is for; 0 = unused
    uint8_t hw[ethernet_address_length];    // valid only when `valid` is 1
    uint8_t valid;    // 1 once an answer filled `hw`
    uint32_t expiry;  // tick deadline after which the entry may be reused
};

inline constexpr int arp_cache_size = 40;
extern arp_entry arp_cache[arp_cache_size];
extern uint16_t arp_next_victim;   // index of the last entry taken by force
extern arp_entry* arp_resolving;   // the entry the latest resolution works on

struct arp_gateway {
    uint32_t gateway;  // the router
    uint32_t subnet;   // destination network reached through it; 0 for a default route
    uint32_t mask;     // applied to the destination before comparing; 0 for a default route
};

inline constexpr int arp_max_gateways = 12;
extern arp_gateway arp_gateways[arp_max_gateways];  // sorted by mask, most specific first
extern uint16_t arp_gateway_count;

// Finds the hardware address of `ip`, through a gateway when it is off the
// local subnet, asking the network for up to 5 seconds (one round of about a
// fifth of a second when `single` is set) while the stack keeps polling.
// Stores the address through `out` when given. 1 resolved, 0 not (no
// answer, no usable gateway, or Ctrl-Break).
int arp_resolve(uint32_t ip, uint8_t* out, int single);

// Handles a received ARP packet in its receive slot: refreshes a cached
// sender and answers requests for the station's own addresses. 0 when it is
// not IPv4 over Ethernet or shorter than 28 bytes, else 1.
int arp_input(uint8_t* packet);

// Broadcasts a request for `ip`; the result of pkt_send.
int arp_request(uint32_t ip);

// The cache entry for `ip`, or with `create` a reusable one (unused, long
// expired, or else the next in round-robin order). Null when there is none
// and `create` is 0. The caller fills the entry.
arp_entry* arp_lookup(uint32_t ip, int create);

// Adds a gateway from the text gateway[,subnet[,mask]] in dotted decimal, or
// with a null text the default route through `ip`. A 13th is ignored.
void arp_add_gateway(const char* text, uint32_t ip);

// Empties the gateway table (the stack's start).
void arp_clear_gateways();

// Forgets every cached answer as at program load (the stack's start, tests).
void arp_clear_cache();
