#pragma once
// The stack core's start and stop, and the start-up net_start runs.
#include <cstdint>

// Set once net_core_start has started the link layer.
extern uint8_t net_core_started;

// Starts the link layer (1 when it cannot start), empties the gateway
// table, the name server and cookie server tables and the host name, clears
// the receive pool and seeds the local port counters from
// the clock (1024 to 1535). 0 when ready.
int net_core_start();

// Aborts every TCP connection still open (each sends its reset) and
// releases the packet driver.
void net_core_stop();

// Empties what the stack learned and holds: the ARP cache and gateways,
// reassembly, ICMP's state, the socket lists, and the IP and ping
// identifications, so that a station starts again from nothing.
void net_clear_tables();

// What net_start runs with net_lock held to bring the stack into service:
// the configuration start-up, net_startup_or_exit, in the programs. Tests
// that configure the stack themselves put their own here (or null for
// nothing).
extern void (*net_start_startup)();

// The network heartbeat: polls the stack for ever at priority 127, so it
// runs whenever every other thread waits.
void netheartbeat(uintptr_t argument);

// The yield hook of every socket: lets go of net_lock and the processor
// while an operation waits, then takes the lock again.
void net_yield();
