#pragma once
// The TCP/IP stack: the public interface that the programs use.
//
// Layers, from the bottom: the link layer (net/link.h) binds the stack to
// the DOS packet driver and owns the receive pool and the transmit buffer;
// ARP, IP with ICMP and reassembly, UDP and TCP sit above it; the socket
// interface, configuration, name resolution, BOOTP/DHCP and ping on top.
// Every public operation holds net_lock for its whole run; the packet
// driver's receive entry point alone runs at interrupt time and touches
// only receive-slot status bytes.
//
// Time is stack time in BIOS ticks (net/ticks.h); IP addresses and ports are
// host-order numbers, converted to network order only in packets.
#include "net/ticks.h"
#include "net/variant.h"
