#pragma once
// The BOOTP/DHCP client: obtains the station's address and network settings
// at start-up (DISCOVER, OFFER, REQUEST, ACK, or one plain BOOTP reply) and,
// for an address leased by DHCP, renews the lease from every stack poll
// until the server answers or the lease runs out, which disables the
// network for the rest of the run.
//
// Both operations run with net_lock held: dhcp_configure in the stack's
// start-up, dhcp_lease_check at the start of every stack poll.
#include <cstdint>

#include "net/dhcp/lease.h"
#include "net/socket.h"

extern net_socket dhcp_socket;        // local port 68, for all BOOTP/DHCP traffic
extern uint32_t dhcp_server_id;       // option 54; 255.255.255.255 until one came
extern uint32_t dhcp_lease;           // seconds still running; 0xFFFFFFFF infinite
extern uint32_t dhcp_half;            // seconds until the next renewal request
extern uint32_t dhcp_interval;        // length of the current check interval, at most 3600
extern uint32_t dhcp_next_check;      // tick deadline ending the current interval
extern uint8_t dhcp_request_sent;     // a DHCPREQUEST went out at start-up
extern uint8_t dhcp_acked;            // its DHCPACK was taken: the lease counts from there
extern uint8_t dhcp_got_type;         // the reply being handled carried option 53
extern uint8_t dhcp_taken_routers;    // options 3, 6 and 8 are applied once
extern uint8_t dhcp_taken_nameservers;
extern uint8_t dhcp_taken_cookies;
extern uint8_t dhcp_renewing;         // a renewal is outstanding; dhcp_socket is open for it
extern uint8_t dhcp_refused;          // the server refused the renewal; the lease ends at the next check
extern uint8_t dhcp_expired;          // the lease ran out; the network is disabled
extern uint8_t dhcp_busy;             // dhcp_lease_check is running
extern uint32_t dhcp_renew_xid;       // transaction identifier of renewals

inline constexpr uint32_t dhcp_infinite = 0xFFFFFFFF;
inline constexpr uint32_t dhcp_longest_interval = 3600;  // seconds between checks at most

// Obtains an address: 0 when cfg_my_ip was set, 1 when no server gave one
// within cfg_bootp_timeout seconds, -1 when dhcp_socket could not be opened
// or the stack reported it closed.
int dhcp_configure();

// dhcp_lease_check (net/lease.h), run first in every stack poll, counts the
// lease down and renews it: 0 normally, 1 once the lease has expired (then
// and on every later call).

// The module's state as at load (tests and a fresh start).
void dhcp_reset();
