#pragma once
// ICMP: answers echo requests, records echo replies for ping, reports errors
// on the console and passes unreachable, source-quench and redirect messages
// on to the sockets they concern. Runs with net_lock held.
#include <cstdint>

#include "net/wire.h"

extern uint16_t icmp_id;  // identification of ICMP output; the first message carries 0

// The last echo reply: who sent it (0xFFFFFFFF = none kept), its round trip
// in ticks, and the first four data bytes as they stand in the message.
extern uint32_t ping_reply_from;
extern uint32_t ping_reply_ticks;
extern uint32_t ping_reply_data;

extern uint16_t icmp_redirect_busy;  // keeps redirect handling from re-entering itself

// Handles a received ICMP datagram. Always 1.
int icmp_input(const ip_view& datagram);

// Fills the checksum of the ICMP message of `length` bytes at `icmp`.
void icmp_fill_checksum(uint8_t* icmp, uint16_t length);

// Sends the ICMP message of `length` bytes that stands behind the 20-byte
// header area `ip` in the transmit frame: fills its checksum and the header
// (source and destination given in network order). The result of pkt_send.
int icmp_send(uint8_t* ip, uint32_t source_net, uint32_t destination_net, uint16_t length);

// Answers a datagram that found no socket with Port Unreachable, quoting its
// header and the first 8 bytes behind it (it carries at least those). The
// result of pkt_send; 0, and nothing sent, when the datagram's source is
// not another host (net_is_answerable_source).
int icmp_port_unreachable(const ip_view& datagram);

// What an ICMP error tells the TCP connections it quotes.
enum class icmp_notice : int {
    unreachable = 1,  // the second before any segment arrives gives the connection up
    quench = 2,       // source quench: back off
    redirect = 5,     // use another gateway
};

// Tells the TCP connections that an ICMP error quotes of `kind`: `text` is
// the message an unreachable connection is given up with, `gateway` the
// router of a redirect.
void tcp_notify(const ip_quote_view& quoted, icmp_notice kind, const char* text, uint32_t gateway);

// Takes the recorded echo reply when it came from `host`: stores its data
// through `out` and returns the round trip in ticks; else -1.
int32_t icmp_take_ping_reply(uint32_t host, uint32_t* out);

// Puts the counters and the reply record back to their state at load.
void icmp_reset();
