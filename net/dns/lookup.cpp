// DNS lookups at the configured name servers: the passes with and without
// the domain suffix, the query schedule of each server and the reading of
// its reply.
#include <cstring>

#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/dns/dns.h"
#include "net/idle.h"
#include "net/poll.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "pc/random.h"

net_socket dns_socket;
uint8_t dns_packet[dns_packet_size];
const char* dns_domain = nullptr;

namespace {

// Deadline of the whole lookup, over every server and pass.
uint32_t dns_deadline;
// Length of the query that dns_packet holds while its reply is awaited.
int dns_query_length;

// The identifier of one server's queries, from the host's random source:
// a sender off the path must guess it to have a made-up reply taken. Its
// resends keep it, so a reply to an earlier send still counts.
uint16_t fresh_identifier() {
    static uint16_t fallback = 0xF001;  // only if the random source fails
    uint16_t identifier;
    if (pc::host_random(&identifier, sizeof identifier)) return identifier;
    return fallback++;
}

// Polls the stack until dns_socket holds a reply to the query in
// dns_packet (true), or the wait, the lookup's deadline or Ctrl-Break ends
// the wait (false). A datagram that does not answer the query (a late reply
// to an earlier one, or a forgery) is dropped and the wait goes on.
bool wait_for_reply(uint16_t seconds) {
    dns_socket.user_deadline = deadline_after_seconds(seconds);
    for (;;) {
        net_let_dos_see_the_keyboard();
        const uint64_t mark = net_activity_mark();
        stack_poll(&dns_socket);
        if (dns_socket.kind == net_kind_udp && dns_socket.rx_count > 0) {
            if (dns_reply_answers(dns_socket.rx_ptr, dns_socket.rx_count, dns_packet, dns_query_length)) return true;
            udp_read(&dns_socket, nullptr, -1);
            continue;
        }
        if (deadline_passed(dns_socket.user_deadline) || net_break_seen || deadline_passed(dns_deadline))
            return false;
        net_idle_since(mark);
    }
}

// The query text: the name, with the suffix in the passes that add one.
// False when it does not fit the text buffer.
bool query_text(char* text, const char* name, bool append) {
    const size_t n = std::strlen(name);
    if (n >= dns_text_size) return false;
    std::memcpy(text, name, n + 1);
    if (!append) return true;
    if (n > 0 && text[n - 1] == '.') {
        text[n - 1] = 0;  // written as complete
    } else if (dns_domain) {
        if (n + 1 + std::strlen(dns_domain) >= dns_text_size) return false;
        text[n] = '.';
        std::strcpy(text + n + 1, dns_domain);
    }
    return true;
}

}  // namespace

int dns_send_query(const char* text, uint32_t server, uint16_t identifier, uint8_t type) {
    const int length = dns_build_query(dns_packet, dns_packet_size, text, dns_domain, identifier, type);
    if (length < 0) return -1;
    dns_query_length = length;
    if (!udp_open(&dns_socket, dns_local_port, server, dns_server_port, nullptr)) return 0;
    return udp_write_datagram(&dns_socket, dns_packet, length) == length ? 1 : 0;
}

int dns_ask_server(const char* name, uint8_t type, dns_answer_handler handler, void* data, bool append,
                   uint32_t server, uint8_t* no_reply) {
    *no_reply = 1;
    if (server == 0) {
        scr_puts("No nameserver defined!\n\r");
        return 0;
    }
    while (*name && uint8_t(*name) < 33) ++name;
    if (!*name) return 0;
    static char text[dns_text_size];
    if (!query_text(text, name, append)) return 0;

    const uint16_t identifier = fresh_identifier();
    for (uint16_t wait : dns_waits_seconds) {
        const int sent = dns_send_query(text, server, identifier, type);
        if (sent < 0) break;  // no resend can help
        // A query that did not leave (no route, or no answer to ARP, which
        // has waited already) can draw no reply: the next attempt is made at
        // once.
        if (sent == 0) continue;
        if (wait_for_reply(wait)) {
            *no_reply = 0;
            break;
        }
    }
    int result = 0;
    if (!*no_reply) {
        const int length = udp_read(&dns_socket, dns_packet, dns_packet_size);
        result = length > 0 && dns_parse_reply(dns_packet, length, type, handler, data) == 0;
    }
    udp_close(&dns_socket);
    return result;
}

int dns_lookup(char* name, uint8_t type, dns_answer_handler handler, void* data) {
    if (!name) return 0;
    text_cut_line_end(name);
    // A station without an address cannot be answered: a reply would have to
    // come to 0.0.0.0. Waiting out every server's schedule for nothing would
    // hold up start-up for minutes at each host name in the configuration.
    if (cfg_my_ip == 0) return 0;
    if (cfg_dns_timeout == 0) cfg_dns_timeout = int16_t(4 * cfg_sockdelay);
    dns_deadline = deadline_after_seconds(uint16_t(cfg_dns_timeout));

    uint8_t no_reply[cfg_max_servers] = {};
    const uint16_t saved_watch = net_break_watch;
    net_break_watch = 1;
    net_break_seen = 0;

    int result = 0;
    for (int pass = 0;; ++pass) {
        dns_domain = pass == 0 ? cfg_domains : nullptr;
        const bool last = dns_domain == nullptr;
        for (int i = 0; i < cfg_nameserver_count && i < cfg_max_servers; ++i) {
            if (no_reply[i]) continue;
            result = dns_ask_server(name, type, handler, data, !last, cfg_nameservers[i], &no_reply[i]);
            if (result) break;
        }
        if (last || result) break;
    }
    dns_domain = nullptr;
    net_break_seen = 0;
    net_break_watch = saved_watch;
    return result;
}
