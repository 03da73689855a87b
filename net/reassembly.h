#pragma once
// The link layer's view of IP reassembly: what pkt_received() calls when it
// meets a fragment. A fragment's receive slot either becomes the buffer of
// its datagram (status pkt_slot_held), is merged into one and freed, or is
// freed when the fragment is dropped; the slot is never left full.
#include <cstdint>

// Datagrams being reassembled; pkt_received() lets old ones expire first
// while it is not 0.
extern uint16_t ip_frag_count;

// Takes the fragment whose IP header lies in its receive slot. Returns the
// frame start (the header less pkt_hdr_len) of the datagram it completed,
// whose slot the caller frees like any other, or null.
uint8_t* ip_reassemble(uint8_t* ip_header);

// Gives up datagrams whose deadline has passed and frees their slots.
void ip_reassembly_expire();
