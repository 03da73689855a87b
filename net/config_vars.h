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

// Ctrl-Break during the stack's long waits. A waiting operation sets
// net_break_watch (restoring the value it found when it ends); the break
// handler then sets net_break_seen instead of ending the program, and the
// wait gives up.
extern volatile uint16_t net_break_watch;
extern volatile uint16_t net_break_seen;

// Puts every variable above back to its default (the stack's start and tests).
void cfg_reset_defaults();

// True when `address` is one of the station's own addresses, cfg_my_ip to
// cfg_my_ip + cfg_multihomes inclusive. A negative cfg_multihomes counts as 0.
bool net_is_my_ip(uint32_t address);

// True when the host part of `address` is all ones under cfg_netmask (a
// subnet broadcast; 255.255.255.255 is one too).
bool net_is_broadcast(uint32_t address);

// True when `address` lies on the station's own subnet.
bool net_is_local(uint32_t address);
