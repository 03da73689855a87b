#pragma once
// BOOTP messages (RFC 951) with the DHCP options (RFC 2131, 2132) as the
// client builds and reads them: the fixed 236-byte header, the magic cookie
// and the options after it.
//
// Options are read only inside the bytes that arrived: an option whose
// length byte or data would lie past them ends the walk unread.
#include <cstdint>

namespace bootp_field {
inline constexpr int op = 0;
inline constexpr int htype = 1;
inline constexpr int hlen = 2;
inline constexpr int hops = 3;
inline constexpr int xid = 4;
inline constexpr int secs = 8;
inline constexpr int flags = 10;
inline constexpr int ciaddr = 12;
inline constexpr int yiaddr = 16;
inline constexpr int siaddr = 20;
inline constexpr int giaddr = 24;
inline constexpr int chaddr = 28;
inline constexpr int sname = 44;
inline constexpr int file = 108;
inline constexpr int magic = 236;
inline constexpr int options = 240;
}  // namespace bootp_field

inline constexpr int bootp_message_size = 548;  // as sent, and the most of a reply that is read
inline constexpr int bootp_min_reply = 300;     // shorter replies are ignored
inline constexpr uint16_t bootp_server_port = 67;
inline constexpr uint16_t bootp_client_port = 68;
inline constexpr uint8_t bootp_request = 1;

namespace dhcp_option {
inline constexpr uint8_t pad = 0;
inline constexpr uint8_t subnet_mask = 1;
inline constexpr uint8_t router = 3;
inline constexpr uint8_t name_server = 6;
inline constexpr uint8_t cookie_server = 8;
inline constexpr uint8_t host_name = 12;
inline constexpr uint8_t domain_name = 15;
inline constexpr uint8_t ntp_servers = 42;
inline constexpr uint8_t requested_address = 50;
inline constexpr uint8_t message_type = 53;
inline constexpr uint8_t server_id = 54;
inline constexpr uint8_t parameter_list = 55;
inline constexpr uint8_t rebinding_time = 59;
inline constexpr uint8_t end = 255;
}  // namespace dhcp_option

// Values of option 53.
inline constexpr uint8_t dhcp_discover = 1;
inline constexpr uint8_t dhcp_offer = 2;
inline constexpr uint8_t dhcp_request = 3;
inline constexpr uint8_t dhcp_ack = 5;
inline constexpr uint8_t dhcp_nak = 6;

// Zero-fills the 548-byte `message` and writes a request header: the link's
// class and hardware address, `xid` as its four bytes are given, secs 1,
// `ciaddr`, and the magic cookie. No options yet.
void bootp_build(uint8_t* message, const uint8_t xid[4], uint32_t ciaddr);

// Writes the options of a DHCPDISCOVER.
void dhcp_put_discover(uint8_t* message);

// Writes the options of a DHCPREQUEST for `address` from `server`: at
// start-up with the parameter request list, for a renewal without it.
enum class dhcp_request_kind { startup, renewal };
void dhcp_put_request(uint8_t* message, dhcp_request_kind kind, uint32_t address, uint32_t server);

// True when the `length` received bytes reach past the magic cookie and it
// is there.
bool bootp_has_magic(const uint8_t* message, int length);

// Hands each option after the magic cookie to `visit` (its code, data and
// length), in order, until option 255 or the end of the `length` bytes.
// Pad bytes are skipped singly and not handed on.
using dhcp_option_visitor = void (*)(void* context, uint8_t code, const uint8_t* data, uint8_t length);
void dhcp_walk_options(const uint8_t* message, int length, dhcp_option_visitor visit, void* context);
