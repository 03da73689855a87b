#pragma once
// The serial port driver: up to three 8250 UARTs, each with a receive and a
// transmit byte queue, fed and drained by one interrupt handler shared by
// every port. Threads read and write through the queues; a thread that
// writes into a full transmit queue or reads an empty receive queue waits
// until the handler has moved a byte. The chips' FIFOs are not switched on.
//
// Every operation takes port numbers 1 to 3; any other number halts the
// program with "SIO call with com port out of range". A port is closed
// (base address 0, no queues), open after sio_open (queues made, its line
// hooked and unmasked, the chip's interrupts off) and running after
// sio_setup. On a closed port the counts are 0, sio_getc gives 0 at once
// and sio_putc drops the byte.
#include <cstdint>

#include "pc/cpu.h"

struct bq_str;

// One entry of the port table; base address 0 means not open.
struct sio_port {
    uint16_t base;              // I/O address of the chip's first register
    int16_t irq;                // its interrupt line, 3 to 7
    pc::far_address previous;   // the handler found on the line's vector at open
    bq_str* receive;            // filled by the handler, emptied by sio_getc
    bq_str* transmit;           // filled by sio_putc, emptied by the handler
};

inline constexpr int sio_ports = 4;  // the table's entries; 4 is never opened

// Installs port n at `base` on interrupt line `irq`, with queues of the
// given sizes (a queue of size s holds s - 1 bytes), and hooks and unmasks
// the line. The first call also registers sio_close_all as an exit routine
// (priority 255, before the timer is put back). A line the driver cannot
// serve (outside 3 to 7: the timer, keyboard and cascade lines and the
// second controller's) or queues that cannot be made leave the port closed.
void sio_open(uint16_t port, uint16_t base, int16_t irq, uint16_t receive_size, uint16_t transmit_size);

// Programs the line: divisor 115200 / speed (a speed of 0 leaves the line as
// it is, a speed above 115200 gives 115200), data bits 5 to 8 (others: 8),
// parity 0 none, 1 odd, 2 even, stop bits 1 or 2; then raises DTR, RTS and
// OUT2 and turns the chip's interrupts on.
void sio_setup(uint16_t port, uint32_t speed, uint16_t data_bits, uint16_t parity, uint16_t stop_bits);

// Bytes waiting in the receive queue / in the transmit queue.
uint16_t sio_rx_count(uint16_t port);
uint16_t sio_tx_count(uint16_t port);

// Takes one received byte, waiting while none is there.
uint8_t sio_getc(uint16_t port);

// Queues the low byte of `byte`, waiting while the queue is full, and
// starts the transmitter when it is idle.
void sio_putc(uint16_t port, uint16_t byte);

// Switches the port off (interrupts off, the line masked and its previous
// handler put back, DTR, RTS and OUT2 dropped) and frees its queues.
void sio_close(uint16_t port);

// The exit routine: closes ports 1 to 3 if any port was ever opened.
void sio_close_all();

// Makes the calling thread the one told by message when space comes free in
// the transmit queue (value 2) and/or when data arrives (value 1); each
// registration reports the present state at once.
void sio_wait(uint16_t port, uint16_t transmit, uint16_t receive);

// The standard interrupt line of the COM port at `base` (4 for 0x3F8 and
// 0x3E8, 3 for 0x2F8 and 0x2E8), 0 for another address.
int16_t sio_standard_irq(uint16_t base);

// The table entry of port n (1 to 4), for the status of a port.
const sio_port& sio_port_entry(uint16_t port);

// Test fixtures only: forgets the table and the exit registration, as at
// load, without touching the hardware (the machine is rebuilt next).
void sio_forget();
