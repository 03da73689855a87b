#pragma once
// The socket record: caller-owned, passed by pointer, linked into the
// stack's UDP or TCP list while open. It has a UDP form and a longer TCP form
// whose first part is the UDP form; the stack never allocates one.
#include <cstdint>

#include "net/checksum.h"
#include "net/wire.h"

struct net_socket;

// Called while an operation waits on the socket; lets other threads use the
// stack meanwhile.
using net_yield_hook = void (*)();

// Receives incoming data instead of the receive buffer: the socket, the data
// and its length, the pseudo-header block of the checksum and the transport
// header. UDP ignores the result; TCP takes it as the number of bytes used.
using net_data_handler = int (*)(net_socket* socket, uint8_t* data, int16_t length,
                                 const net_pseudo_header* pseudo, const uint8_t* transport_header);

// Values of `kind`.
inline constexpr uint16_t net_kind_closed = 0;
inline constexpr uint16_t net_kind_tcp = 6;
inline constexpr uint16_t net_kind_udp = 17;

// Mode bits.
inline constexpr uint16_t net_mode_ascii = 0x0001;          // line mode
inline constexpr uint16_t net_mode_no_checksum = 0x0002;    // UDP: send without checksum
inline constexpr uint16_t net_mode_send_at_once = 0x0004;   // TCP: every write goes out at once
inline constexpr uint16_t net_mode_cr_pending = 0x2000;     // a line ended in CR at the end of the data
inline constexpr uint16_t net_mode_hold_next = 0x4000;      // TCP: hold the next write

inline constexpr uint16_t net_rx_capacity = 2048;
inline constexpr uint16_t net_tx_capacity = 2048;

// Guard words of a live record, checked while the lists are walked.
inline constexpr uint16_t udp_guard_a = 0x7A3C;
inline constexpr uint16_t udp_guard_b = 0xC3A5;
inline constexpr uint16_t tcp_guard_a = 0x5AE1;
inline constexpr uint16_t tcp_guard_b = 0xE15A;

// The UDP form, which is also the first part of every TCP record.
struct net_socket {
    net_socket* next;            // link in udp_list or tcp_list
    uint16_t kind;               // net_kind_*
    const char* message;         // why the socket ended or failed, null while none
    net_yield_hook yield_hook;   // copied from the stack's default at open
    uint8_t icmp_limit;          // ICMP errors tolerated; 0 after open
    uint8_t icmp_count;          // recent ICMP errors
    uint16_t mode;               // net_mode_* bits
    uint32_t user_deadline;      // deadline of the current wait, 0 = none
    net_data_handler data_handler;
    uint8_t peer_hw[ethernet_address_length];
    uint32_t peer_ip;
    uint16_t peer_port;          // 0 = any
    uint32_t own_ip;
    uint16_t own_port;
    uint16_t user_tx_len;        // TCP: length left of a caller-owned send buffer
    const uint8_t* user_tx_ptr;  // TCP: next byte of that buffer
    int16_t rx_count;            // bytes held in the receive buffer
    uint16_t rx_size;            // capacity of the receive buffer
    uint8_t* rx_ptr;             // the receive buffer (the record's own)
    uint8_t rx_buffer[net_rx_capacity + 1];
    uint16_t guard_a;
    uint16_t guard_b;
};

// TCP connection states, as stored in `state`.
inline constexpr uint16_t tcp_state_listen = 0;
inline constexpr uint16_t tcp_state_syn_sent = 1;
inline constexpr uint16_t tcp_state_syn_rcvd = 2;
inline constexpr uint16_t tcp_state_established = 3;
inline constexpr uint16_t tcp_state_est_closing = 4;
inline constexpr uint16_t tcp_state_fin_wait1 = 5;
inline constexpr uint16_t tcp_state_fin_wait2 = 6;
inline constexpr uint16_t tcp_state_close_wait = 7;
inline constexpr uint16_t tcp_state_closing = 8;
inline constexpr uint16_t tcp_state_last_ack = 9;
inline constexpr uint16_t tcp_state_time_wait = 10;
inline constexpr uint16_t tcp_state_close_msl = 11;
inline constexpr uint16_t tcp_state_closed = 12;

// The TCP form. Sequence numbers are host-order 32-bit values; times are
// tick deadlines, 0 = not running.
struct net_tcp_socket : net_socket {
    uint16_t state;
    uint32_t rcv_next;         // next sequence number expected from the peer
    uint32_t snd_una;          // sequence number of the first byte in the send buffer
    uint32_t conn_deadline;    // open, close and TIME-WAIT time-outs
    uint8_t unhappy;           // 1 while something waits to be sent or acknowledged
    uint8_t soon_sent;         // the last transmission was a send-soon
    uint16_t tx_flags;         // flags of the next segment
    uint16_t snd_window;       // the peer's window, at most 32767
    int16_t tx_count;          // bytes in the send buffer, sent or not
    int16_t tx_sent;           // bytes of the send buffer sent once
    uint8_t cwnd;              // congestion window in segments
    uint8_t cwnd_count;        // acknowledgements towards the next increase
    uint16_t srtt8;            // smoothed round-trip time x 8, ticks
    uint16_t rttvar4;          // round-trip deviation x 4, ticks
    uint32_t rtt_start;        // when the timed transmission went out
    uint16_t rto;              // retransmission time-out, ticks
    uint8_t karn;              // 0 timing, 1 send-soon scheduled, 2 retransmitting
    uint8_t tos;               // type of service used on output
    uint32_t resend_deadline;
    uint32_t rtx_deadline;     // retransmission / send-soon timer
    uint16_t mss;              // largest segment data length
    uint32_t idle_deadline;    // inactivity deadline
    uint8_t tx_buffer[net_tx_capacity + 1];
    uint32_t data_deadline;
    uint32_t ooo_start;        // the one out-of-order block held behind the in-order data
    uint32_t ooo_end;
    uint32_t snd_max;          // the sequence after the highest one sent
    uint32_t rtt_sequence;     // what an acknowledgement must reach to time rtt_start's transmission
    uint8_t sack_permitted;    // the peer's SYN offered selective acknowledgements and ours took them
    uint8_t dup_acks;          // acknowledgements in a row that repeated snd_una
    uint8_t recovering;        // the data at snd_una was sent again early, up to recover
    uint32_t recover;          // the end of that early resend
};
