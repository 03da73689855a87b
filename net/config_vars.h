#pragma once
// The network configuration variables: program-wide values with their
// defaults, set from the configuration file and by BOOTP/DHCP and read by
// the protocol code. This is their one definition; the configuration reader
// assigns them, it does not define them again.
//
// Addresses are 32-bit numbers in host order (the first dotted part in the
// most significant byte).
#include <cstdint>

extern uint32_t cfg_my_ip;          // the station's first address; 0 until configured
extern uint32_t cfg_netmask;        // 255.255.254.0 by default
extern int16_t cfg_multihomes;      // further addresses cfg_my_ip+1 .. cfg_my_ip+cfg_multihomes
extern int16_t cfg_mss;             // largest IP datagram the stack sends, 576 by default
extern int16_t cfg_sockdelay;       // seconds, 30
extern uint32_t cfg_bootp_server;   // 255.255.255.255
extern int16_t cfg_bootp_timeout;   // seconds, 30
extern int16_t cfg_dns_timeout;     // seconds, 0 = four times cfg_sockdelay
extern int16_t cfg_inactive;        // seconds, 0 = no inactivity limit
extern int16_t cfg_data_timeout;    // seconds, 120

// Name servers (NAMESERVER, BOOTP/DHCP) and cookie servers (COOKIE,
// BOOTP/DHCP): unique non-zero addresses in the order they were given.
inline constexpr int cfg_max_servers = 10;
extern uint32_t cfg_nameservers[cfg_max_servers];
extern uint16_t cfg_nameserver_count;
extern uint32_t cfg_cookie_servers[cfg_max_servers];
extern uint16_t cfg_cookie_count;

// The domain suffix that name resolution appends: null or the text of
// cfg_domain_buffer (DOMAINSLIST, BOOTP/DHCP), or text an application owns.
inline constexpr int cfg_domain_size = 50;  // 49 characters and the terminator
extern char cfg_domain_buffer[cfg_domain_size];
extern const char* cfg_domains;

// The station's host name (HOSTNAME, BOOTP/DHCP), at most 50 characters, in
// cfg_hostname_buffer unless an application pointed it elsewhere.
inline constexpr int cfg_hostname_max = 50;
inline constexpr int cfg_hostname_size = 52;  // 51 characters and the terminator
extern char cfg_hostname_buffer[cfg_hostname_size];
extern char* cfg_hostname;

// 1 when the address is to come from BOOTP/DHCP: MY_IP or IP said so, or no
// configuration file was found.
extern uint16_t cfg_use_bootp;

// Receives every keyword the configuration reader does not know, already
// in upper case, with its value. An application saves the hook it finds,
// installs its own and passes on what it does not handle itself.
using cfg_hook = void (*)(const char* keyword, const char* value);
extern cfg_hook cfg_user_hook;

// The configuration file searched for first ("LUMBRA.CFG"; null: none) and
// the one tried after it ("TCP.CFG").
extern const char* cfg_file_name;
extern const char* const cfg_alt_file_name;

// Ctrl-Break during the stack's long waits. A waiting operation sets
// net_break_watch (restoring the value it found when it ends); the break
// handler then sets net_break_seen instead of ending the program, and the
// wait gives up.
extern volatile uint16_t net_break_watch;
extern volatile uint16_t net_break_seen;

// Puts every variable above back to its default (tests, and a fresh start).
void cfg_reset_defaults();

// Empties the name server and cookie server tables and the host name, as the
// stack's start does.
void cfg_clear_tables();

// The domain list: with `size` 0 a pointer to its text, or null when there
// is none or it is empty; otherwise the text copied into `buffer` when it
// fits in `size` bytes with its terminator, else an empty string (and
// `buffer` is returned).
const char* cfg_domain_list(char* buffer, uint16_t size);

// Points cfg_domains at `text` (null: no domain list).
void cfg_set_domains(const char* text);

// Points cfg_hostname at `buffer`, which must hold cfg_hostname_max
// characters and a terminator.
void cfg_set_hostname_buffer(char* buffer);

// Appends `address` to a server table of cfg_max_servers entries unless it
// is 0, the table is full or the address is already in it. 1 when added.
int cfg_add_server(uint32_t* table, uint16_t* count, uint32_t address);

// True when `address` is one of the station's own addresses, cfg_my_ip to
// cfg_my_ip + cfg_multihomes inclusive. A negative cfg_multihomes counts as 0.
bool net_is_my_ip(uint32_t address);

// True when the host part of `address` is all ones under cfg_netmask (a
// subnet broadcast; 255.255.255.255 is one too).
bool net_is_broadcast(uint32_t address);

// True when `address` lies on the station's own subnet.
bool net_is_local(uint32_t address);

// True when `address` names one host other than the station, so that a
// datagram from it may be answered with an ICMP error, an echo reply or a
// TCP reset. False for 0.0.0.0 and the rest of 0/8 (this network), the
// broadcast address, the broadcast and the all-zeros host of the station's
// own subnet, 127/8 (loopback), 224/4 (multicast), 240/4 (reserved) and
// the station's own addresses: an answer to those would go to many hosts,
// to none, or back to the station itself (RFC 1122, 3.2.2 and 4.2.2.12).
bool net_is_answerable_source(uint32_t address);
