#pragma once
// The stack's tunables, each defined here once with why it has its value:
// time-outs, lifetimes, limits and the header values of output. What
// differs between the programs' builds is in net/variant.h; the wire formats
// are in net/wire.h and net/tcp/segment.h.
#include <cstdint>

#include "net/tcp/segment.h"
#include "net/wire.h"

// ---- Configuration defaults (the values before the file or BOOTP/DHCP) ----

inline constexpr uint32_t cfg_default_netmask = 0xFFFFFE00;  // 255.255.254.0
inline constexpr int16_t cfg_default_mss = 576;              // the datagram every IP host must take
inline constexpr int16_t cfg_default_sockdelay = 30;         // seconds
inline constexpr uint32_t cfg_default_bootp_server = 0xFFFFFFFF;  // ask by broadcast
inline constexpr int16_t cfg_default_bootp_timeout = 30;     // seconds
inline constexpr int16_t cfg_default_data_timeout = 120;     // seconds

// ---- Sizes ----

// The largest datagram one Ethernet frame carries (pkt_tx_size less the
// 14-byte Ethernet header): the most cfg_mss can ask for.
inline constexpr int ip_largest_datagram = 1500;

// The largest TCP segment data (MSS) one Ethernet frame carries: the largest
// datagram less the IP and TCP headers without options.
inline constexpr int tcp_largest_mss = ip_largest_datagram - ip_field::min_header - tcp_field::header;

// The smallest cfg_mss that UDP output honours: room for 8 data bytes behind
// the IP and UDP headers, so that every fragment carries data.
inline constexpr int udp_smallest_mss = ip_field::min_header + udp_field::header + 8;

// The longest read, write or datagram of the socket interface: what its
// 16-bit signed lengths carry. Also the largest send window taken from a
// peer, so that window arithmetic stays within those lengths.
inline constexpr int net_largest_length = 32767;
inline constexpr uint16_t tcp_largest_window = 32767;

// ---- Output header values ----

inline constexpr uint8_t tcp_ttl = 254;
inline constexpr uint8_t udp_ttl = 254;
inline constexpr uint8_t icmp_ttl = 250;

// ---- Time-outs and lifetimes ----

// An active open gives up after this long without an answer to its SYN.
inline constexpr uint16_t tcp_open_timeout_seconds = 31;
// Each step of a handshake (SYN received, SYN sent, FIN exchanges) has this
// long to be answered.
inline constexpr uint16_t tcp_handshake_timeout_seconds = 13;
// TimeWait lasts this long before the record is dropped.
inline constexpr uint16_t tcp_time_wait_seconds = 2;

// Round-trip estimation, in ticks scaled as the fields that hold them: the
// smoothed round trip starts at half a tick (srtt8 = 4) and is kept below
// 180 ticks, its variation below 90; the congestion window grows to 255
// segments at most (it is a byte).
inline constexpr uint16_t tcp_srtt8_start = 4;
inline constexpr uint16_t tcp_srtt8_cap = 1440;
inline constexpr uint16_t tcp_rttvar4_cap = 360;
inline constexpr uint8_t tcp_cwnd_max = 255;

// A cached ARP answer is trusted this long, and reused by force only after
// 100 more ticks.
inline constexpr uint16_t arp_answer_lifetime_seconds = 300;
inline constexpr uint32_t arp_reuse_after_ticks = 100;
// A resolution asks for up to this long, in rounds of one second less 14
// ticks: 4 ticks, about 0.22 seconds, each.
inline constexpr uint16_t arp_resolve_seconds = 5;
inline constexpr uint32_t arp_round_shortening_ticks = 14;

// A name server is asked again after each of these waits in turn.
inline constexpr uint16_t dns_waits_seconds[] = {2, 4, 8, 16};

// A datagram being reassembled lives its TTL in seconds, at least this long.
inline constexpr uint16_t ip_reassembly_min_lifetime_seconds = 15;

// ---- The network heartbeat thread ----

inline constexpr uint16_t net_heartbeat_stack = 1024;   // bytes
inline constexpr uint8_t net_heartbeat_priority = 127;  // runs only when every other thread waits
