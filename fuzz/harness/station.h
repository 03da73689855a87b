#pragma once
// The station a fuzz target talks to: the machine on the virtual clock with
// the packet driver on the sim network, the stack's state as at load, and
// the means to put frames on the wire, run the stack and collect what it
// sent. Every frame it sends is checked as it goes out (reply_check.h). Rebuilt from scratch for every input, so each run is deterministic
// and a finding replays alone.
#include <cstdint>
#include <vector>

namespace fuzz {

using bytes = std::vector<uint8_t>;

inline constexpr uint32_t station_ip = 0x0A000002;  // 10.0.0.2
inline constexpr uint32_t peer_ip = 0x0A000001;     // 10.0.0.1
inline constexpr uint32_t station_netmask = 0xFFFFFF00;
inline constexpr uint8_t peer_hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint16_t ethernet_header = 14;

struct station_setup {
    bool slip = false;        // SLIP driver (bare IP frames) instead of Ethernet
    bool configured = true;   // false: the station has no address yet (cfg_my_ip 0)
    int16_t multihomes = 0;   // further addresses behind station_ip
    bool debug = false;       // the stack's console diagnostics on
    int16_t mss = 576;        // largest datagram the stack sends
    bool gateway = false;     // a default gateway, station_gateway
};

inline constexpr uint32_t station_gateway = 0x0A0000FE;  // 10.0.0.254

// Builds the machine and opens the driver; the peer's hardware address is
// known to ARP.
void station_start(const station_setup& setup);
// Closes the driver and forgets every socket.
void station_stop();

// The peer puts a frame on the wire; it lands in the receive pool at the next
// interrupt point (a full pool drops it, as a real card would).
void station_inject(const uint8_t* frame, int length);
// An IP datagram from the peer, behind the link header: to the station's
// hardware address, or to the broadcast address.
void station_inject_ip(const uint8_t* datagram, int length, bool link_broadcast);
// A frame the peer sends as soon as the station next sends anything (an
// answer to an ARP request, a reply to a query); answers go out in the order
// they were queued, one per frame the station sends.
void station_queue_answer(const uint8_t* frame, int length);
// A peer that sees every frame the station sends (after the queued answers)
// and may answer it with station_inject; null for none.
using station_peer = void (*)(const bytes& sent);
void station_set_peer(station_peer peer);
// One stack poll, and another as long as answers arrived during the last.
void station_poll();
// Moves stack time on by `ticks`.
void station_advance(uint16_t ticks);
// Frames the station sent since the last call (shown on stderr when
// FUZZ_TRACE is set).
std::vector<bytes> station_take_sent();

// Consistency of the receive pool once a poll has handled everything: no
// slot left full, and exactly one held slot per datagram in reassembly.
// Aborts with a description when it does not hold.
void station_check_pool();

// Reports a finding on stderr and aborts, which libFuzzer records with the
// input that caused it.
[[noreturn]] void finding(const char* what, const uint8_t* data = nullptr, int length = 0);

}  // namespace fuzz
