#pragma once
// IP input and the conventions of IP output.
//
// Every received datagram is checked and handed to ICMP, TCP or UDP; the
// transports check its destination themselves. There is no routing and no
// forwarding, and output never carries options. Everything here runs with
// net_lock held.
#include <cstdint>

#include "net/wire.h"

extern uint16_t ip_id;      // identification of TCP and UDP output; the first datagram carries 1
extern uint16_t net_debug;  // console diagnostics: 0 none, above 0 protocol messages

// Sets the debug level; returns it.
int16_t net_set_debug(int16_t level);

// Largest IP datagram that fits a receive slot behind the link header.
int ip_slot_capacity();

// Takes the datagram held in a receive slot at `ip` into `view`: false when
// its header's lengths are not sound (header length at least 5 words, total
// length at least the header and within what arrived, and so within the
// slot). Every receive path takes its datagram so first, and the handlers
// behind it read through the view.
bool ip_take_received(ip_view& view, uint8_t* ip);

// One step of the receive loop for a packet of link type IP: checks the
// lengths and the header checksum, dispatches on the protocol, and frees the
// packet's receive slot in every case.
void ip_input(uint8_t* ip);

// The fields of an outgoing IP header that differ between datagrams; the
// version is 4 and the header 20 bytes without options. Addresses in host
// order.
struct ip_header_fields {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint8_t protocol = 0;
    uint8_t ttl = 0;
    uint8_t tos = 0;
    uint16_t identification = 0;
    uint16_t fragment = 0;  // flags and offset in 8-byte units
};

// Fills the 20-byte header of a datagram of `total_length` bytes, the
// checksum last.
void ip_fill_header(uint8_t* ip, uint16_t total_length, const ip_header_fields& fields);

// Starts a datagram to `destination_hw`: clears the transmit frame, writes
// the link header and returns where the IP header goes; the payload is
// built behind it (ip_field::min_header bytes on).
uint8_t* ip_output_begin(const uint8_t* destination_hw);

// Fills the header at `ip` (from ip_output_begin) for the `payload_length`
// bytes behind it and sends the datagram. The result of pkt_send.
int ip_output_send(uint8_t* ip, uint16_t payload_length, const ip_header_fields& fields);
