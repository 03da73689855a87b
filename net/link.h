#pragma once
// The link layer: binds the stack to the DOS packet driver.
//
// pkt_init() finds the driver by its "PKT DRVR" signature on interrupts 0x60
// to 0x80, accepts Ethernet (class 1) or SLIP (class 6), registers the IP and
// ARP types and reads the station's hardware address. The driver then puts
// each received frame, at interrupt time, into a free slot of pkt_rx_pool
// through pkt_upcall(); the stack takes them out with pkt_received() and
// gives them back with pkt_free(). Every outgoing packet is built in the one
// pkt_tx_frame (pkt_format) and handed to the driver by pkt_send().
//
// All of it except pkt_upcall runs with net_lock held. The upcall changes a
// slot's status only from free to full and the stack only from full to free
// (or held), so plain byte stores suffice between them.
#include <cstdint>

#include "net/variant.h"
#include "net/wire.h"
#include "pc/cpu.h"

// Slot status bytes.
inline constexpr uint8_t pkt_slot_free = 0;
inline constexpr uint8_t pkt_slot_full = 1;  // the driver has filled it
inline constexpr uint8_t pkt_slot_held = 2;  // IP reassembly builds a datagram in it
// Handed out by pkt_received() and not yet freed. A handler that polls the
// stack itself (ARP resolution waits so) must not be given its own packet
// again, nor have its slot freed and refilled under it.
inline constexpr uint8_t pkt_slot_taken = 3;

inline constexpr uint16_t pkt_slots = net_variant::rx_slots;
inline constexpr uint16_t pkt_frame_size = 1600;               // largest frame a slot takes
inline constexpr uint16_t pkt_slot_stride = pkt_frame_size + 2; // status byte, spare byte, frame
inline constexpr uint16_t pkt_tx_size = 1514;                   // largest Ethernet frame without checksum
inline constexpr uint16_t pkt_min_frame = 60;                   // shortest Ethernet frame without checksum
inline constexpr uint16_t pkt_send_attempts = 5;

// Ethernet types as little-endian words of their two wire bytes, as
// pkt_received() reports them and pkt_format() takes them.
inline constexpr uint16_t pkt_word_ip = 0x0008;   // wire 08 00
inline constexpr uint16_t pkt_word_arp = 0x0608;  // wire 08 06

// Link state.
extern uint16_t pkt_class;       // 1 Ethernet, 6 SLIP; 1 until pkt_init has run
extern uint16_t pkt_hdr_len;     // 14 on Ethernet, 0 on SLIP; 0 until pkt_init finds Ethernet
extern uint16_t pkt_int;         // the driver's software interrupt
extern uint16_t pkt_ip_handle;
extern uint16_t pkt_arp_handle;  // Ethernet only
extern uint8_t pkt_my_hw[ethernet_address_length];
extern uint8_t pkt_bcast_hw[ethernet_address_length];
extern const uint8_t pkt_type_ip[2];
extern const uint8_t pkt_type_arp[2];

// The receive pool and the transmit buffer.
extern uint8_t pkt_rx_pool[pkt_slots * pkt_slot_stride];
extern uint8_t pkt_tx_frame[pkt_tx_size];

// Finds and opens the packet driver. 0 when ready; 1 when it failed, after
// printing why.
int pkt_init();

// Releases the ARP handle (Ethernet) and the IP handle, printing a line for
// each release the driver refuses.
void pkt_release();

// Tells the receive entry point where the pool is: `slots` slots of
// `frame_size` bytes, each behind a status byte and a spare byte.
void pkt_set_pool(uint8_t* pool, uint16_t slots, uint16_t frame_size);

// The receiver given to the driver. With AX = 0 and CX = length it returns
// (and puts in ES:DI) the frame area of the first free slot, or null when
// the frame is too long or no slot is free; with AX = 1 it marks the slot of
// the buffer in DS:SI full. Runs with interrupts off.
void* pkt_upcall(pc::registers& regs);

// The next network-layer packet to handle, or null; `type` receives its
// Ethernet type word (pkt_word_ip or pkt_word_arp; always IP on SLIP).
// Fragments go to IP reassembly first. The packet's slot stays out of the
// pool, and is not chosen again, until pkt_free().
uint8_t* pkt_received(uint16_t* type);

// Frees the slot of a packet that pkt_received() returned; null frees every
// slot.
void pkt_free(uint8_t* packet);

// Keeps the slot of a received packet out of the free pool (status
// pkt_slot_held) while IP reassembly builds a datagram in it; pkt_free()
// gives it back. A packet outside the pool is left alone.
void pkt_hold(uint8_t* packet);

// Bytes of a received packet as they arrived: its frame's length less the
// link header (on Ethernet, padding of short frames included). IP reads no
// further than this; 0 for an address outside the pool.
uint16_t pkt_packet_length(const uint8_t* packet);

// Records the length of a datagram that IP reassembly has rebuilt in the
// slot of `packet`.
void pkt_set_packet_length(const uint8_t* packet, uint16_t length);

// Clears pkt_tx_frame, writes the Ethernet header (to `destination_hw`, of
// `type_word`) on Ethernet, and returns where the network-layer packet goes.
uint8_t* pkt_format(const uint8_t* destination_hw, uint16_t type_word);

// Sends the frame in pkt_tx_frame holding a `length`-byte network-layer
// packet, padded to 60 bytes on Ethernet; up to five attempts. 0 sent, 1 not.
int pkt_send(uint16_t length);

// The sender's hardware address in the frame of a received packet (on SLIP,
// which has none, the broadcast address).
const uint8_t* pkt_sender_hw(const uint8_t* packet);
