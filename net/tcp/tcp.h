#pragma once
// TCP: the connection engine, its output and timers, and the two buffer
// operations the socket layer uses.
//
// A connection is a caller-owned net_tcp_socket (net/socket.h). Opening
// links it at the head of tcp_list; the stack unlinks it when the
// connection is over. tcp_input runs the state machine for every received
// segment; tcp_send builds up to cwnd segments from the send buffer;
// tcp_tick, run by every stack poll at most once per clock tick, drives
// retransmission, the send-soon timer and the connection time-outs. Time is
// stack time in BIOS ticks; a deadline of 0 is not running.
//
// Everything here runs with net_lock held, in whichever thread polls.
#include <cstdint>

#include "net/socket.h"

extern net_socket* tcp_list;       // open TCP records, newest first
extern uint16_t tcp_port_counter;  // where the next free-port search starts
extern uint32_t tcp_tick_deadline;   // the timer walk runs once this has passed
extern uint32_t tcp_reset_deadline;  // at most one reset reply per tick

// ---- Connections (tcp_connection.cpp) ---------------------------------

// Opens a connection to `peer`:`peer_port` from `local_port` (0 = next
// free) and sends the SYN. 1 when the SYN went out; 0 when the peer is one
// of the station's own addresses or its hardware address could not be
// resolved (the record is then zeroed and unlinked).
int tcp_open(net_tcp_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port,
             net_data_handler handler);

// Waits on `local_port` for a connection from `peer` (0 = any) and
// `peer_port` (0 = any); gives up after `timeout` seconds (0 = never).
// Nothing is sent. Always 1.
int tcp_listen(net_tcp_socket* socket, uint16_t local_port, uint32_t peer, uint16_t peer_port,
               net_data_handler handler, uint16_t timeout);

// Graceful close: the FIN follows the data still queued. Ignores records
// that are not TCP.
void tcp_close(net_tcp_socket* socket);

// Ends the connection at once: a reset unless it is listening or closed,
// message "TCP_ABORT" unless one is set, state Closed, unlinked.
void tcp_abort(net_tcp_socket* socket);

// State Closed and off tcp_list; the kind stays TCP only while received
// data can still be read.
void tcp_unthread(net_tcp_socket* socket);

// 1 once the handshake is over (states Established to Closed), else 0.
int tcp_is_established(const net_tcp_socket* socket);

// ---- Input (tcp_input.cpp, tcp_receive.cpp) ----------------------------

// Handles a received TCP segment.
void tcp_input(const struct ip_view& datagram);

// Takes a segment's window, MSS option and data into the connection: in
// order into the receive buffer (or the data handler), or after a gap into
// the one out-of-order block.
void tcp_take_data(net_tcp_socket* socket, const struct tcp_segment_view& segment);

// Applies an acknowledgement for sent data: acknowledged bytes leave the
// front of the send buffer; an acknowledgement outside it makes the whole
// buffer go out again. Returns the bytes acknowledged (negative for an old
// acknowledgement).
int32_t tcp_apply_ack(net_tcp_socket* socket, uint32_t acknowledgement);

// ---- Output (tcp_output.cpp) --------------------------------------------

// Sends up to cwnd segments from the send buffer, at least one (a bare
// acknowledgement when nothing is to be sent), and restarts the
// retransmission timer. `line` names the caller for tracing.
void tcp_send(net_tcp_socket* socket, int line = 0);

// Sends the first `length` bytes of the send buffer again, at once and on
// their own, leaving what else is in flight alone. 0 sent, 1 refused.
int tcp_resend_front(net_tcp_socket* socket, int length);

// Segments tcp_send has put on the wire since start-up; input compares it
// before and after a segment to tell whether the segment was answered.
extern uint32_t tcp_segments_sent;

// Schedules a transmission a little later instead of sending now.
// Ignores records that are not TCP.
void tcp_send_soon(net_tcp_socket* socket);

// Answers a segment that found no connection with a reset, at most one per
// tick, never to a reset, and never to a source that is not another host
// (net_is_answerable_source).
void tcp_reset_reply(const struct tcp_segment_view& segment);

// ---- Timers (tcp_timers.cpp) ---------------------------------------------

// The round-trip and congestion rules for every accepted segment: times the
// timed transmission once an acknowledgement covers it (never one sent
// twice), derives rto and opens the congestion window.
void tcp_measure(net_tcp_socket* socket, const struct tcp_segment_view& segment);

// The periodic work of every stack poll, once per clock tick:
// retransmission and send-soon, data, inactivity and connection time-outs.
void tcp_tick();

// ---- Early loss recovery (recovery.cpp) ------------------------------------

// True when a SYN offers selective acknowledgements.
bool tcp_offers_sack(const struct tcp_segment_view& segment);

// The lowest left edge of the segment's SACK blocks that lie between
// snd_una and snd_max: where the first hole in what the peer holds ends.
// False when it reports none.
bool tcp_sack_hole_end(const net_tcp_socket* socket, const struct tcp_segment_view& segment, uint32_t& end);

// After an acknowledgement that moved snd_una on by `acked` (0 or less: it
// did not): when selective or duplicate acknowledgements show the segment
// at snd_una lost, sends it again now rather than at the time-out.
void tcp_recover_loss(net_tcp_socket* socket, const struct tcp_segment_view& segment, int32_t acked);

// ---- Buffers (tcp_buffers.cpp) --------------------------------------------

// Queues up to `length` bytes (negative = 32767) for sending; only in
// Established. Returns the bytes queued.
int tcp_write(net_tcp_socket* socket, const uint8_t* data, int length);

// Takes up to `max` received bytes (negative = 32767) into `buffer` (null
// discards them) and tells the peer of the room made. Returns the bytes
// taken.
int tcp_read(net_tcp_socket* socket, uint8_t* buffer, int max);

// Removes `count` bytes from the front of the receive buffer; the rest and
// a held out-of-order block move down with them.
void tcp_rx_remove(net_tcp_socket* socket, int count);

// Pushes the queued data: sent now when none of it has gone yet. These
// three ignore records that are not TCP.
void tcp_flush(net_socket* socket);
// The next write waits (line output holds the text for its line end).
void tcp_hold_next(net_socket* socket);
// The next write is pushed.
void tcp_push_next(net_socket* socket);

// ---- Helpers shared by the TCP files --------------------------------------

// The TCP form of a record, or null when it is not an open TCP record.
inline net_tcp_socket* as_tcp_socket(net_socket* socket) {
    return socket && socket->kind == net_kind_tcp ? static_cast<net_tcp_socket*>(socket) : nullptr;
}

// True while an out-of-order block is held behind the in-order data.
inline bool tcp_holds_block(const net_tcp_socket* socket) { return socket->ooo_start != 0 || socket->ooo_end != 0; }

// Stack time now.
uint32_t tcp_now();
