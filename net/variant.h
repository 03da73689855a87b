#pragma once
// Where the stack inside CORDWELL differs from the stack inside TFTPXFER.
// The library is built once per program from the same sources, with
// NET_VARIANT_CORDWELL or NET_VARIANT_TFTPXFER defined; every difference is
// a named constant here so the code reads `if constexpr (...)` and a reader
// finds them all in one place.
#include <cstdint>

#if defined(NET_VARIANT_CORDWELL) == defined(NET_VARIANT_TFTPXFER)
#error "define exactly one of NET_VARIANT_CORDWELL and NET_VARIANT_TFTPXFER"
#endif

// The TFTP client's build offers ping as a locked public operation,
// net_ping; CORDWELL's pings only from inside the stack. (A macro because it
// decides whether a declaration exists.)
#if defined(NET_VARIANT_TFTPXFER)
#define NET_HAS_NET_PING 1
#else
#define NET_HAS_NET_PING 0
#endif

namespace net_variant {

#if defined(NET_VARIANT_CORDWELL)
inline constexpr const char* name = "cordwell";
// Receive slots in the link layer's pool (40050 bytes): a server with many
// connections at once needs room for bursts.
inline constexpr uint16_t rx_slots = 25;
// A UDP socket opened to any peer sends to the broadcast hardware address
// until closed, also after it has adopted its first sender.
inline constexpr bool udp_adopted_peer_resolved_at_send = false;
// A datagram that arrives before the held one was read replaces it.
inline constexpr bool udp_keeps_unread_datagram = false;
// net_is_open reports a TCP socket open only while data can still flow
// (Established, EstClosing, CloseWait).
inline constexpr bool tcp_open_through_closing = false;
// BOOTP/DHCP seeds its transaction identifier and retry schedule with the
// address the station had before (usually 0).
inline constexpr bool dhcp_seed_from_clock = false;
#else
inline constexpr const char* name = "tftpxfer";
// One transfer at a time: 10 slots (16020 bytes) are enough.
inline constexpr uint16_t rx_slots = 10;
// A UDP socket opened to any peer leaves the peer's hardware address unset,
// so that the first send after adopting the server's transfer port asks ARP
// for the server itself.
inline constexpr bool udp_adopted_peer_resolved_at_send = true;
// A datagram that arrives while the held one is unread is dropped (and a
// data handler is not called): the transfer reads each block before the
// next may come, so a stray duplicate must not replace it.
inline constexpr bool udp_keeps_unread_datagram = true;
// net_is_open reports a TCP socket open in every state from Established on,
// so the closing states count as open too.
inline constexpr bool tcp_open_through_closing = true;
// BOOTP/DHCP seeds its transaction identifier and retry schedule with a
// tick deadline one second ahead, so that two stations started together
// still differ.
inline constexpr bool dhcp_seed_from_clock = true;
#endif

}  // namespace net_variant
