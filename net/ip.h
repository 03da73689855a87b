#pragma once
// IP input and the conventions of IP output.
//
// Every received datagram is checked and handed to ICMP, TCP or UDP; the
// transports check its destination themselves. There is no routing and no
// forwarding, and output never carries options. Everything here runs with
// net_lock held.
#include <cstdint>

extern uint16_t ip_id;      // identification of TCP and UDP output; the first datagram carries 1
extern uint16_t net_debug;  // console diagnostics: 0 none, above 0 protocol messages

// Sets the debug level; returns it.
int16_t net_set_debug(int16_t level);

// Largest IP datagram that fits a receive slot behind the link header.
int ip_slot_capacity();

// True when the header's length fields are sane for a datagram held in a
// receive slot: header length at least 5 words, total length at least the
// header and within what arrived (and so within the slot). Every receive path checks this first, so the
// handlers behind it may trust both lengths.
bool ip_lengths_sound(const uint8_t* ip);

// One step of the receive loop for a packet of link type IP: checks the
// lengths and the header checksum, dispatches on the protocol, and frees the
// packet's receive slot in every case.
void ip_input(uint8_t* ip);

// Fills a 20-byte header without options (version 4) and its checksum.
// Addresses in host order.
void ip_fill_header(uint8_t* ip, uint8_t tos, uint16_t total_length, uint16_t identification,
                    uint16_t fragment, uint8_t ttl, uint8_t protocol, uint32_t source, uint32_t destination);
