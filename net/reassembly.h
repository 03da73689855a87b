#pragma once
// Reassembly of fragmented IP datagrams (the hole list of RFC 815), as the
// link layer's pkt_received() calls it for every fragment.
//
// A datagram is rebuilt inside the receive slot of the fragment that came
// first, which is held out of the free pool meanwhile (status
// pkt_slot_held); the descriptions of the missing parts are kept inside
// those parts themselves, so nothing is allocated. A later fragment's slot is
// merged into the datagram and freed, or freed when the fragment is dropped;
// no fragment's slot is left full. At most four datagrams are rebuilt at
// once; one that would not fit its slot is dropped whole.
#include <cstdint>

struct ip_frag_entry {
    uint8_t busy;        // 1 while in use
    uint8_t key[7];      // source address, protocol, identification, as on the wire
    int16_t holes;       // payload offset of the first hole's record, -1 when nothing is missing
    uint32_t deadline;   // when the datagram is given up
    uint8_t* header;     // IP header of the datagram being built, in its receive slot
    uint8_t* data;       // where payload offset 0 lies
};

inline constexpr int ip_frag_max = 4;
// Datagrams being reassembled; pkt_received() lets old ones expire first
// while it is not 0.
extern uint16_t ip_frag_count;
extern ip_frag_entry ip_frag_slots[ip_frag_max];

// Takes the fragment whose IP header lies in its receive slot. Returns the
// frame start (the header less pkt_hdr_len) of the datagram it completed,
// whose slot the caller frees like any other, or null.
uint8_t* ip_reassemble(uint8_t* ip_header);

// Gives up datagrams whose deadline has passed and frees their slots.
void ip_reassembly_expire();

// Forgets every datagram without touching the slots (the pool is cleared
// with them at the stack's start, and in tests).
void ip_reassembly_clear();
