#pragma once
// Inside the network card: the narrow interface between the packet driver
// and the backend that carries its frames to a network, and the pieces the
// backends share. Only pc/nic_*.cpp include this.
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "pc/nic/nic.h"

namespace pc {

// A backend moves whole frames between the card and a network. It receives
// by calling nic_frame_arrived() from an fd watch, a timer event or (slirp)
// from inside transmit(); it never runs a host thread.
class nic_backend {
public:
    virtual ~nic_backend() = default;
    // Interface class the driver reports: 1 Ethernet or 6 SLIP.
    virtual uint8_t link_class() const = 0;
    // Interface type the driver reports in DX and accepts in BX.
    virtual uint16_t if_type() const { return 1; }
    // Short name returned by driver information in DS:SI.
    virtual const char* name() const = 0;
    // Puts one frame on the network; false when it cannot be sent now.
    virtual bool transmit(const uint8_t* frame, int length) = 0;
};

// Hands a frame from the network to the card. The card filters it (station
// address, registered types), queues it and raises its interrupt line.
void nic_frame_arrived(const uint8_t* frame, int length);

// The station's hardware address as the card was started with.
const uint8_t* nic_station_address();

// Makes the next `count` calls of `function` (count < 0: every call) fail
// with `error` in DH, after letting `after` calls succeed first.
void nic_refuse(uint8_t function, uint8_t error, int count, int after);
void nic_clear_refusals();

// The backend the card runs on, or null.
nic_backend* nic_current_backend();

// One slirp host forward.
struct hostfwd_rule {
    bool udp = false;
    in_addr host_address{};
    uint16_t host_port = 0;
    in_addr guest_address{};
    uint16_t guest_port = 0;
};
// Parses PC_HOSTFWD's form; on a malformed item returns false and says why.
bool parse_hostfwd(const std::string& text, std::vector<hostfwd_rule>& rules, std::string& why);
// How a user reaches the guest port from the host, as printed at start:
// "Port 23 (telnet): telnet localhost 2323", "Port 80 (web):
// http://localhost:8080", "Port 21 (FTP): ftp localhost 2121", else
// "Port 25: tcp localhost:2525". A forward from 0.0.0.0 or a loopback
// address is reached at localhost, any other at its address.
std::string describe_hostfwd(const hostfwd_rule& rule);

// The backends. Each ends the program through bad_setting() when it cannot
// open what the settings name.
std::unique_ptr<nic_backend> make_slirp_backend(const nic_options& options);
std::unique_ptr<nic_backend> make_tap_backend(const std::string& interface_name);
std::unique_ptr<nic_backend> make_slip_backend(const std::string& device_and_speed);
std::unique_ptr<nic_backend> make_sim_backend();

}  // namespace pc
