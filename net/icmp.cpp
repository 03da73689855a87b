/*
 * Checks each received ICMP message and then acts on its type: an echo request is answered, an
 * echo reply is recorded, and an error is printed and handed to the transport it quotes. A reply
 * is built in the transmit frame, starting with ip_output_begin and ending in icmp_send, which
 * completes the checksum and passes the frame to ip_output_send. Ping replies go through a single
 * global record that icmp_input fills and icmp_take_ping_reply empties, so a newer reply replaces
 * one not yet taken.
 */
#include "net/icmp.h"

#include <cstring>
#include <iterator>

#include "net/checksum.h"
#include "net/config_vars.h"
#include "net/defaults.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "net/wire.h"

uint16_t icmp_id;
uint32_t ping_reply_from = 0xFFFFFFFF;
uint32_t ping_reply_ticks;
uint32_t ping_reply_data;
// Set and cleared by tcp_notify around its arp_resolve call; while it is 1, further redirects are
// ignored.
uint16_t icmp_redirect_busy;

namespace {


// Indexed directly by the ICMP code, so the order matters; the bound checks in icmp_input follow
// the table's size.
constexpr const char* unreachable_texts[] = {
    "Network Unreachable",          "Host Unreachable",
    "Protocol Unreachable",         "Port Unreachable",
    "Fragmentation Needed and DF set", "Source Route Failed",
    "Destination Network Unknown",  "Destination Host Unknown",
    "Source Host Isolated",         "Destination Network Prohibited",
    "Destination Host Prohibited",  "Network TOS Unreachable",
    "Host TOS Unreachable",
};
constexpr const char* time_exceeded_texts[] = {"TTL Exceeded in Transit", "Fragment Reassembly Time Exceeded"};
constexpr const char* redirect_texts[] = {"Redirect for Network", "Redirect for Host",
                                          "Redirect for TOS and Network", "Redirect for TOS and Host"};
constexpr const char* info_texts[] = {"Timestamp Request", "Timestamp Reply", "Info Request", "Info Reply"};

void console_line(const char* text) {
    scr_puts("\n\rICMP: ");
    scr_puts(text);
    scr_puts("\n\r");
}

void debug_line(const char* text) {
    if (net_debug > 0) console_line(text);
}

void answer_echo(const ip_view& datagram, const icmp_view& message) {
    // The reply swaps the two addresses, so the destination must be one the station may use as its
    // own source.
    if (!net_is_my_ip(datagram.destination()) || !net_is_answerable_source(datagram.source())) return;
    // The reply must fit the one transmit frame.
    if (pkt_hdr_len + ip_field::min_header + message.length > pkt_tx_size) return;
    uint8_t* out = ip_output_begin(pkt_sender_hw(datagram.ip));
    std::memcpy(out + ip_field::min_header, message.icmp, size_t(message.length));
    // Only the type changes; identifier, sequence and data go back as received, and icmp_send
    // recomputes the checksum.
    out[ip_field::min_header + icmp_field::type] = icmp_echo_reply;
    icmp_send(out, datagram.destination_as_stored(), datagram.source_as_stored(), uint16_t(message.length));
}

void record_echo_reply(const ip_view& datagram, const icmp_view& message) {
    uint32_t stamp, data;
    if (!message.echo_words(stamp, data)) return;
    ping_reply_from = datagram.source();
    // The subtraction cancels the extra second if the request was stamped with the same one-second
    // deadline: with S ticks a second, sent at T and answered at T+3, it gives (T+3+S) - (T+S) =
    // 3.
    ping_reply_ticks = deadline_after_seconds(1) - stamp;
    ping_reply_data = data;
}

}  // namespace

int icmp_input(const ip_view& datagram) {
    icmp_view message;
    if (!message.take(datagram)) return 1;
    // The sum runs over the stored checksum too, so an intact message adds up to 0xFFFF.
    if (inet_checksum(message.icmp, uint16_t(message.length)) != 0xFFFF) {
        debug_line("Bad Checksum");
        return 1;
    }
    const uint8_t type = message.type();
    const uint8_t code = message.code();
    // An error is acted on only when it quotes the offending header whole.
    ip_quote_view quoted;
    const bool quotes = type == icmp_unreachable || type == icmp_source_quench || type == icmp_redirect ||
                        type == icmp_time_exceeded;
    if (quotes && !message.take_quote(quoted)) return 1;
    // 0 matches neither TCP nor UDP, so without a quote nothing is notified.
    const uint8_t quoted_protocol = quotes ? quoted.protocol() : 0;
    switch (type) {
    case icmp_echo_reply:
        debug_line("Echo Reply");
        record_echo_reply(datagram, message);
        break;
    case icmp_unreachable:
        // A code beyond the table is neither printed nor passed on: with 13 texts, code 12 is the
        // last one handled.
        if (code < std::size(unreachable_texts)) {
            console_line(unreachable_texts[code]);
            if (quoted_protocol == ip_proto_tcp) tcp_notify(quoted, icmp_notice::unreachable, unreachable_texts[code], 0);
            if (quoted_protocol == ip_proto_udp) udp_notify(quoted);
        }
        break;
    case icmp_source_quench:
        debug_line("Source Quench");
        if (quoted_protocol == ip_proto_tcp) tcp_notify(quoted, icmp_notice::quench, nullptr, 0);
        break;
    case icmp_redirect:
        if (code < std::size(redirect_texts)) {
            debug_line(redirect_texts[code]);
            if (quoted_protocol == ip_proto_tcp) tcp_notify(quoted, icmp_notice::redirect, nullptr, message.gateway());
        }
        break;
    case icmp_echo_request:
        debug_line("Echo Request");
        answer_echo(datagram, message);
        break;
    case icmp_time_exceeded:
        if (code < std::size(time_exceeded_texts)) {
            console_line(time_exceeded_texts[code]);
            // Only code 0, the expired TTL, reaches TCP, where it counts as unreachable; with no
            // text given, tcp_notify supplies its own closing message.
            if (quoted_protocol == ip_proto_tcp && code == 0) tcp_notify(quoted, icmp_notice::unreachable, nullptr, 0);
        }
        break;
    case icmp_parameter_problem: console_line("IP Parameter Problem"); break;
    case icmp_timestamp_request:
    case icmp_timestamp_reply:
    case icmp_info_request:
    // The index relies on these four types being consecutive: type 15 less 13 picks entry 2, "Info
    // Request".
    case icmp_info_reply: debug_line(info_texts[type - icmp_timestamp_request]); break;
    default: debug_line("Unknown Type"); break;
    }
    return 1;
}

void icmp_fill_checksum(uint8_t* icmp, uint16_t length) {
    // The field must be zero while the sum is taken, or its old content would be counted in.
    host_put16(icmp + icmp_field::checksum, 0);
    host_put16(icmp + icmp_field::checksum, uint16_t(~inet_checksum(icmp, length)));
}

int icmp_send(uint8_t* ip, uint32_t source_net, uint32_t destination_net, uint16_t length) {
    icmp_fill_checksum(ip + ip_field::min_header, length);
    uint8_t source[4], destination[4];
    host_put32(source, source_net);
    host_put32(destination, destination_net);
    return ip_output_send(ip, length,
                          {.source = wire_get32(source),
                           .destination = wire_get32(destination),
                           .protocol = ip_proto_icmp,
                           .ttl = icmp_ttl,
                           .identification = icmp_id++});
}

int icmp_port_unreachable(const ip_view& datagram) {
    if (!net_is_answerable_source(datagram.source())) return 0;
    // The header length includes options, so a plain 20-byte header gives 28 quoted bytes and one
    // with full options 68.
    const int quoted = datagram.header + icmp_quoted_payload;
    uint8_t* out = ip_output_begin(pkt_sender_hw(datagram.ip));
    uint8_t* icmp = out + ip_field::min_header;
    icmp[icmp_field::type] = icmp_unreachable;
    icmp[icmp_field::code] = icmp_port_unreachable_code;
    std::memcpy(icmp + icmp_field::data, datagram.ip, size_t(quoted));
    return icmp_send(out, datagram.destination_as_stored(), datagram.source_as_stored(),
                     uint16_t(icmp_field::data + quoted));
}

int32_t icmp_take_ping_reply(uint32_t host, uint32_t* out) {
    if (ping_reply_from != host) return -1;
    // Emptying the record makes each reply count once; a second call for the same host gives -1
    // until another reply arrives.
    ping_reply_from = 0xFFFFFFFF;
    if (out) *out = ping_reply_data;
    return int32_t(ping_reply_ticks);
}

void icmp_reset() {
    icmp_id = 0;
    ping_reply_from = 0xFFFFFFFF;
    ping_reply_ticks = 0;
    ping_reply_data = 0;
    icmp_redirect_busy = 0;
}
