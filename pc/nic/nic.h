#pragma once
// The network card and its DOS packet driver.
//
// The driver sits on a software interrupt (0x60 by default, PC_NET_INT) whose
// code bytes carry a short jump and the "PKT DRVR" signature at offset 3, as
// resident packet drivers do, and answers functions 1 (driver information),
// 2 (access type), 3 (release type), 4 (send packet) and 6 (get address) in
// the published register conventions: the function in AH, carry set and the
// error code in DH on failure.
//
// Received frames come from a backend (libslirp, a TAP device, SLIP on a
// tty, or the in-process sim peer of the tests). The card queues them and
// raises its interrupt line; its interrupt handler hands each frame to the
// receiver registered for the frame's type with the two-call upcall: AX = 0
// and CX = length ask for a buffer (returned in ES:DI, null to drop), AX = 1
// and DS:SI = that buffer hand it over. So frames reach the program only at
// interrupt time, as on a real card, and a halted CPU wakes for them.
#include <cstdint>
#include <string>

namespace pc {

// Packet driver functions (AH).
inline constexpr uint8_t pkt_fn_driver_info = 1;
inline constexpr uint8_t pkt_fn_access_type = 2;
inline constexpr uint8_t pkt_fn_release_type = 3;
inline constexpr uint8_t pkt_fn_send_pkt = 4;
inline constexpr uint8_t pkt_fn_get_address = 6;

// Error codes returned in DH with the carry flag set.
inline constexpr uint8_t pkt_err_bad_handle = 1;   // no such handle
inline constexpr uint8_t pkt_err_no_class = 2;     // interface class not supported
inline constexpr uint8_t pkt_err_no_type = 3;      // interface type not supported
inline constexpr uint8_t pkt_err_no_number = 4;    // interface number not supported
inline constexpr uint8_t pkt_err_bad_type = 5;     // bad packet type template
inline constexpr uint8_t pkt_err_no_space = 9;     // no handle free, or address buffer too small
inline constexpr uint8_t pkt_err_type_inuse = 10;  // that packet type is taken
inline constexpr uint8_t pkt_err_bad_command = 11; // function not supported
inline constexpr uint8_t pkt_err_cant_send = 12;   // the frame could not be sent

// Interface classes (returned in CH by function 1, passed in AL to function 2).
inline constexpr uint8_t pkt_class_ethernet = 1;  // DIX Ethernet II frames
inline constexpr uint8_t pkt_class_slip = 6;      // bare IP datagrams, no link header

// Interface type asked for by "any type" (BX of function 2).
inline constexpr uint16_t pkt_any_type = 0xFFFF;

// The card's hardware interrupt: IRQ 10 on the slave controller, clear of
// the COM ports' lines 3 and 4 that the serial driver hooks.
inline constexpr int nic_irq = 10;
inline constexpr uint8_t nic_irq_vector = 0x72;

inline constexpr uint8_t nic_default_interrupt = 0x60;
inline constexpr uint8_t nic_lowest_interrupt = 0x60;
inline constexpr uint8_t nic_highest_interrupt = 0x80;

// The largest frame the card takes from a backend; longer ones are counted
// and dropped. It is above the 1600 bytes a receiver may accept so that a
// receiver's own length check can be exercised.
inline constexpr int nic_max_frame = 2048;
// Frames the card holds between arrival and its interrupt; more are dropped.
inline constexpr int nic_queue_frames = 64;

// What the network settings select.
struct nic_options {
    // "slirp", "tap:NAME", "slip:DEVICE[,SPEED]", "sim" or "none".
    std::string net = "none";
    // slirp host forwards: "tcp:HOSTADDR:HOSTPORT-:GUESTPORT" (or udp:),
    // comma-separated; "none" or empty for none.
    std::string hostfwd;
    std::string tftp_root;   // directory served by slirp's TFTP server
    std::string pcap_path;   // capture file, empty for none
    uint8_t interrupt = nic_default_interrupt;
    uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
};

// Reads PC_NET, PC_HOSTFWD, PC_TFTP, PC_PCAP, PC_NET_INT and PC_NET_MAC. A
// malformed value ends the program through bad_setting(). The default host
// forwards are CORDWELL's (127.0.0.1:2323 to 23, 8080 to 80, 2121 to 21)
// when `program` is "cordwell", none otherwise.
nic_options nic_options_from_settings(const std::string& program);

// Starts the card with its backend and installs the driver on its
// interrupt. A backend that cannot be opened ends the program with a message
// naming the setting (exit status 2). With net "none" no driver is
// installed at all.
void nic_start(const nic_options& options);

// Closes the backend, the capture file and every handle, and takes the
// driver off its vectors. Safe to call when the card was never started.
void nic_stop();

// Counters for tests and diagnostics.
struct nic_counters {
    uint64_t frames_in = 0;        // frames from the backend that a handle took
    uint64_t frames_out = 0;       // frames handed to the backend
    uint64_t dropped_filter = 0;   // not for this station, or no handle for the type
    uint64_t dropped_queue = 0;    // the card's queue was full
    uint64_t dropped_size = 0;     // runts and frames beyond nic_max_frame
    uint64_t dropped_receiver = 0; // the receiver gave no buffer
};
nic_counters nic_get_counters();

}  // namespace pc
