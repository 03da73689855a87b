// The start-up exchange of the BOOTP/DHCP client and the options it takes.
#include <cstring>

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/dhcp/dhcp.h"
#include "net/dhcp/message.h"
#include "net/idle.h"
#include "net/poll.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "net/variant.h"
#include "net/wire.h"

net_socket dhcp_socket;
uint32_t dhcp_server_id = 0xFFFFFFFF;
uint32_t dhcp_lease = 0;
uint32_t dhcp_half = 0;
uint32_t dhcp_interval = 0;
uint32_t dhcp_next_check = 0;
uint8_t dhcp_request_sent = 0;
uint8_t dhcp_acked = 0;
uint8_t dhcp_got_type = 0;
uint8_t dhcp_taken_routers = 0;
uint8_t dhcp_taken_nameservers = 0;
uint8_t dhcp_taken_cookies = 0;
uint8_t dhcp_renewing = 0;
uint8_t dhcp_refused = 0;
uint8_t dhcp_expired = 0;
uint8_t dhcp_busy = 0;
uint32_t dhcp_renew_xid = 0;

namespace {

uint8_t sent[bootp_message_size];      // the message resent until answered
uint8_t received[bootp_message_size];  // the reply being handled

// Copies the option text up to `stop` (or its end, or a NUL) into
// `destination`, at most `max` characters; returns the characters read.
size_t copy_text(char* destination, const uint8_t* data, size_t length, char stop, size_t max) {
    // The scan goes on to the stop character even past `max`, so the returned count still tells a
    // caller where the rest of the text begins when the copy was cut short.
    size_t n = 0;
    while (n < length && data[n] != 0 && char(data[n]) != stop) ++n;
    const size_t kept = n < max ? n : max;
    std::memcpy(destination, data, kept);
    // The NUL follows the kept characters, so `destination` needs room for `max` + 1; both callers
    // pass a size less one.
    destination[kept] = 0;
    return n;
}

bool no_domains() { return cfg_domain_list(nullptr, 0) == nullptr; }

void set_domains(const uint8_t* data, size_t length) {
    copy_text(cfg_domain_buffer, data, length, 0, cfg_domain_size - 1);
    cfg_set_domains(cfg_domain_buffer);
}

// `taken` refers to a flag that outlives the reply, so a list from the offer stands and the ACK's
// is passed over. Bytes after the last whole address are dropped: a length of 10 gives the
// addresses at 0 and 4.
void add_servers(uint32_t* table, uint16_t* count, uint8_t& taken, const uint8_t* data, uint8_t length) {
    if (taken) return;
    for (int at = 0; at + 4 <= length; at += 4) cfg_add_server(table, count, wire_get32(data + at));
    taken = 1;
}

void take_startup_option(void*, uint8_t code, const uint8_t* data, uint8_t length) {
    switch (code) {
    case dhcp_option::subnet_mask:
        // There is no taken flag here, so a mask in the ACK replaces the one from the offer.
        if (length >= 4) cfg_netmask = wire_get32(data);
        break;
    case dhcp_option::router:
        // Only the first router of the list becomes a gateway, and only from the first reply that
        // carries one.
        if (!dhcp_taken_routers && length >= 4) {
            arp_add_gateway(nullptr, wire_get32(data));
            dhcp_taken_routers = 1;
        }
        break;
    case dhcp_option::name_server:
        add_servers(cfg_nameservers, &cfg_nameserver_count, dhcp_taken_nameservers, data, length);
        break;
    case dhcp_option::cookie_server:
        add_servers(cfg_cookie_servers, &cfg_cookie_count, dhcp_taken_cookies, data, length);
        break;
    case dhcp_option::host_name: {
        const size_t n = copy_text(cfg_hostname, data, length, '.', cfg_hostname_max - 1);
        // "pc7.lab.example" stops at n = 3: the host is "pc7", and the 15 - 3 - 1 = 11 characters
        // after the dot become the domain. The scan may also have stopped at the end or at a NUL,
        // so `n` is checked before data[n] is read.
        if (n < length && data[n] == '.' && no_domains()) set_domains(data + n + 1, length - n - 1);
        break;
    }
    case dhcp_option::domain_name:
        if (no_domains()) set_domains(data, length);
        break;
    case dhcp_option::message_type:
        dhcp_got_type = 1;
        // A type that does not fit the stage of the exchange clears the address that take_reply
        // stored before the walk; take_reply sees the zero afterwards and ignores the reply.
        if (length < 1 || data[0] != (dhcp_request_sent ? dhcp_ack : dhcp_offer)) cfg_my_ip = 0;
        break;
    case dhcp_option::server_id:
        // The request names this server, and lease renewals are later sent to it.
        if (length >= 4) dhcp_server_id = wire_get32(data);
        break;
    case dhcp_option::rebinding_time:
        if (length >= 4) dhcp_lease = wire_get32(data);
        break;
    default: break;
    }
}

enum class reply { none, offer, address };

// Takes one received datagram: whether it ends the exchange, calls for the
// request, or is to be ignored.
reply take_reply(const uint8_t xid[4]) {
    const int length = udp_read(&dhcp_socket, received, bootp_message_size);
    // The length is tested first: `received` keeps the bytes of earlier replies, so a short
    // datagram could otherwise be matched against an old xid.
    if (length < bootp_min_reply || std::memcmp(received + bootp_field::xid, xid, 4) != 0) return reply::none;
    // Stored before the options are walked, because the message type option may have to clear it
    // again.
    cfg_my_ip = wire_get32(received + bootp_field::yiaddr);
    if (cfg_my_ip == 0) {
        scr_puts("Rejecting zero address\r\n");
        return reply::none;
    }
    // Both belong to the reply in hand. Without this an ACK that carries no lease time would
    // inherit the offer's.
    dhcp_got_type = 0;
    dhcp_lease = 0;
    if (bootp_has_magic(received, length)) dhcp_walk_options(received, length, take_startup_option, nullptr);
    if (dhcp_got_type && cfg_my_ip == 0) return reply::none;
    // Without option 53 this is plain BOOTP and the address is final at once. After a request it
    // must be the ACK, since other types have cleared the address above.
    if (!dhcp_got_type || dhcp_request_sent) return reply::address;
    return reply::offer;
}

}  // namespace

int dhcp_configure() {
    // The seed must be read before the address is cleared below, as the previous address may be
    // its source.
    uint32_t seed = cfg_my_ip;
    if constexpr (net_variant::dhcp_seed_from_clock) seed = deadline_after_seconds(1);
    cfg_my_ip = 0;
    dhcp_got_type = 0;
    dhcp_request_sent = 0;
    dhcp_acked = 0;
    dhcp_taken_routers = dhcp_taken_nameservers = dhcp_taken_cookies = 0;

    if (!udp_open(&dhcp_socket, bootp_client_port, cfg_bootp_server, bootp_server_port, nullptr)) {
        scr_puts("\n\rUnable to resolve bootp server\n\r");
        return -1;
    }
    const uint32_t overall = deadline_after_seconds(uint16_t(cfg_bootp_timeout));
    // The seed's low bits set the first step (7 to 14) and its growth (0 to 7). Seed 75 gives step
    // 10 and growth 2, so sends go out at 0, 12 and 26 seconds with secs 1, 11 and 23: secs takes
    // the step before it grows, the wait takes it after.
    uint32_t step = (seed & 7) + 7;
    const uint32_t growth = (seed >> 5) & 7;
    const uint8_t xid[4] = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
    bootp_build(sent, xid, 0);
    dhcp_put_discover(sent);
    uint16_t secs = 1;

    for (;;) {
        wire_put16(sent + bootp_field::secs, secs);
        udp_write_datagram(&dhcp_socket, sent, bootp_message_size);
        secs = uint16_t(secs + step);
        step += growth;
        const uint32_t retry = deadline_after_seconds(uint16_t(step));
        bool send_now = false;
        while (!send_now && !deadline_passed(retry)) {
            // Tested inside the wait, so the overall limit holds even when the next resend lies
            // beyond it. It covers DISCOVER and REQUEST together.
            if (deadline_passed(overall)) {
                udp_close(&dhcp_socket);
                return cfg_my_ip == 0 ? 1 : 0;
            }
            net_let_dos_see_the_keyboard();
            const uint64_t mark = net_activity_mark();
            if (stack_poll(&dhcp_socket) == 0) {
                udp_close(&dhcp_socket);
                return -1;
            }
            if (dhcp_socket.rx_count <= 0) {
                net_idle_since(mark);
                continue;
            }
            switch (take_reply(xid)) {
            case reply::none: break;
            case reply::address:
                // The lease is the ACK's and counts from now: the polls
                // above ran no lease check while the offer's lease time
                // stood in dhcp_lease.
                dhcp_acked = dhcp_request_sent;
                udp_close(&dhcp_socket);
                return 0;
            case reply::offer:
                dhcp_request_sent = 1;
                // Only the options of `sent` change; the header and its xid stay, and from here on
                // it is the REQUEST that is resent.
                dhcp_put_request(sent, dhcp_request_kind::startup, cfg_my_ip, dhcp_server_id);
                // Cleared only after the request has been built from it: the address is merely
                // offered, and a timeout before the ACK must report failure.
                cfg_my_ip = 0;
                send_now = true;
                break;
            }
        }
    }
}

void dhcp_reset() {
    // The socket is closed while its contents are still intact; the memset wipes them. The cfg_
    // settings taken from replies are left as they are.
    udp_close(&dhcp_socket);
    std::memset(&dhcp_socket, 0, sizeof dhcp_socket);
    dhcp_server_id = 0xFFFFFFFF;
    dhcp_lease = dhcp_half = dhcp_interval = dhcp_next_check = 0;
    dhcp_request_sent = dhcp_acked = dhcp_got_type = 0;
    dhcp_taken_routers = dhcp_taken_nameservers = dhcp_taken_cookies = 0;
    dhcp_renewing = dhcp_refused = dhcp_expired = dhcp_busy = 0;
    dhcp_renew_xid = 0;
}
