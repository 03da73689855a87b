/*
 * Builds the client's outgoing BOOTP/DHCP messages in a caller's fixed-size buffer and steps
 * through the options of received ones. A message starts with bootp_build, which clears the buffer
 * and fills the header; one of the dhcp_put_ functions then writes the options behind the cookie.
 * A request may be written over earlier options, so one buffer can serve a whole exchange. For a
 * received message bootp_has_magic must hold before dhcp_walk_options is called, as the walk
 * starts behind the cookie without testing it.
 */
#include "net/dhcp/message.h"

#include <cstring>

#include "net/link.h"
#include "net/wire.h"

namespace {

constexpr uint8_t magic_cookie[4] = {99, 130, 83, 99};
constexpr uint16_t link_class_ethernet = 1;

// Returns the position after the option, so calls can be chained. The caller provides room for
// `length` + 2 bytes.
uint8_t* put_option(uint8_t* at, uint8_t code, const uint8_t* data, uint8_t length) {
    *at++ = code;
    *at++ = length;
    std::memcpy(at, data, length);
    return at + length;
}

uint8_t* put_address(uint8_t* at, uint8_t code, uint32_t address) {
    uint8_t bytes[4];
    wire_put32(bytes, address);
    return put_option(at, code, bytes, 4);
}

}  // namespace

void bootp_build(uint8_t* message, const uint8_t xid[4], uint32_t ciaddr) {
    std::memset(message, 0, bootp_message_size);
    message[bootp_field::op] = bootp_request;
    message[bootp_field::htype] = uint8_t(pkt_class);
    message[bootp_field::hlen] = pkt_class == link_class_ethernet ? ethernet_address_length : 0;
    std::memcpy(message + bootp_field::xid, xid, 4);
    wire_put16(message + bootp_field::secs, 1);
    wire_put32(message + bootp_field::ciaddr, ciaddr);
    std::memcpy(message + bootp_field::chaddr, pkt_my_hw, ethernet_address_length);
    std::memcpy(message + bootp_field::magic, magic_cookie, 4);
}

// Nothing is cleared here: the bytes after the end option are zero only because bootp_build has
// just run.
void dhcp_put_discover(uint8_t* message) {
    uint8_t* at = message + bootp_field::options;
    const uint8_t type = dhcp_discover;
    at = put_option(at, dhcp_option::message_type, &type, 1);
    *at = dhcp_option::end;
}

void dhcp_put_request(uint8_t* message, dhcp_request_kind kind, uint32_t address, uint32_t server) {
    uint8_t* at = message + bootp_field::options;
    // Options are rewritten in place of earlier ones; what lay beyond must
    // not show through after the end option.
    std::memset(at, 0, bootp_message_size - bootp_field::options);
    const uint8_t type = dhcp_request;
    at = put_option(at, dhcp_option::message_type, &type, 1);
    if (kind == dhcp_request_kind::startup) {
        static constexpr uint8_t wanted[] = {dhcp_option::subnet_mask, dhcp_option::router,
                                             dhcp_option::name_server, dhcp_option::ntp_servers,
                                             dhcp_option::host_name,   dhcp_option::domain_name};
        at = put_option(at, dhcp_option::parameter_list, wanted, sizeof wanted);
    }
    *at++ = dhcp_option::pad;
    at = put_address(at, dhcp_option::requested_address, address);
    at = put_address(at, dhcp_option::server_id, server);
    *at = dhcp_option::end;
}

// A length of exactly 240 passes: the cookie is there and the walk then finds no options.
bool bootp_has_magic(const uint8_t* message, int length) {
    return length >= bootp_field::options && std::memcmp(message + bootp_field::magic, magic_cookie, 4) == 0;
}

void dhcp_walk_options(const uint8_t* message, int length, dhcp_option_visitor visit, void* context) {
    int at = bootp_field::options;
    while (at < length && message[at] != dhcp_option::end) {
        const uint8_t code = message[at];
        if (code == dhcp_option::pad) {
            ++at;
            continue;
        }
        if (at + 1 >= length) return;  // no length byte
        const uint8_t option_length = message[at + 1];
        // In a 300-byte message, an option at 252 that claims 200 bytes would end at 454, so the
        // walk stops there.
        if (at + 2 + option_length > length) return;  // data past the bytes received
        // The data points into `message` and the length may be 0, so a visitor checks the length
        // before it reads.
        visit(context, code, message + at + 2, option_length);
        at += 2 + option_length;
    }
}
