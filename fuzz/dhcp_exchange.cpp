// Fuzz target: BOOTP/DHCP replies, at start-up and at renewal. A station
// without an address runs its BOOTP/DHCP client against a server that
// answers each request the station sends with the next reply of the input;
// once configured with a lease, stack time jumps from check to check so the
// lease is renewed (or refused, or runs out) with the replies that remain.
// The server also answers every ARP request, so a renewal reaches it
// wherever the replies placed it.
//
// Input: one byte of choices, then replies as length16 and bytes, each a
// BOOTP message from its op field on (cut to 548 bytes):
//   choices  bit 0 the transaction identifier is the input's own (else the
//            request's), bit 1 the magic cookie is the input's own (else
//            made right), bit 2 replies go to the broadcast address (else
//            to the address the reply gives)
// Every frame the station sends is checked as in the receive path, and
// each BOOTP request for its fixed header and an option list that ends
// inside the message; the settings the replies made must lie within their
// tables and buffers.
#include <cstring>
#include <deque>

#include "fuzz/harness/input.h"
#include "fuzz/harness/packets.h"
#include "fuzz/harness/peer.h"
#include "fuzz/harness/settings_check.h"
#include "fuzz/harness/station.h"
#include "net/config_vars.h"
#include "net/dhcp/dhcp.h"
#include "net/dhcp/message.h"
#include "net/link.h"
#include "net/ticks.h"
#include "net/wire.h"

namespace {

using namespace fuzz;

constexpr uint8_t server_hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x43};
constexpr int renewal_rounds = 8;

std::deque<bytes> replies;
uint8_t choices;

void check_request(const uint8_t* message, int length) {
    if (length != bootp_message_size) finding("a BOOTP request of the wrong size", message, length);
    if (message[bootp_field::op] != bootp_request || message[bootp_field::htype] != 1 ||
        message[bootp_field::hlen] != 6 || std::memcmp(message + bootp_field::chaddr, pkt_my_hw, 6) != 0)
        finding("a BOOTP request with a wrong fixed header", message, length);
    if (!bootp_has_magic(message, length)) finding("a BOOTP request without the magic cookie", message, length);
    int at = bootp_field::options;
    while (at + 1 < length && message[at] != dhcp_option::end)
        at += message[at] == dhcp_option::pad ? 1 : 2 + message[at + 1];
    if (at >= length) finding("a BOOTP request whose options do not end inside it", message, length);
}

void server(const bytes& sent) {
    answer_arp_request(sent, server_hw);
    const uint8_t* ip = nullptr;
    const uint8_t* udp = sent_udp(sent, bootp_server_port, &ip);
    if (!udp) return;
    const uint8_t* request = udp + udp_field::header;
    check_request(request, int(sent.size()) - int(request - sent.data()));
    if (replies.empty()) return;
    bytes reply = std::move(replies.front());
    replies.pop_front();
    if (!(choices & 0x01) && reply.size() >= bootp_field::xid + 4)
        std::memcpy(&reply[bootp_field::xid], request + bootp_field::xid, 4);
    if (!(choices & 0x02) && reply.size() >= bootp_field::options)
        std::memcpy(&reply[bootp_field::magic], request + bootp_field::magic, 4);
    // From the server the station asked (broadcast: any), to the address
    // the reply hands out or to everyone.
    const uint32_t asked = ip_destination(ip);
    const uint32_t from = asked == 0xFFFFFFFF || asked == 0 ? peer_ip : asked;
    uint32_t to = 0xFFFFFFFF;
    if (!(choices & 0x04) && reply.size() >= bootp_field::yiaddr + 4) to = wire_get32(&reply[bootp_field::yiaddr]);
    const bytes datagram = udp_datagram(from, to, bootp_server_port, bootp_client_port, reply.data(), int(reply.size()));
    station_inject_ip(datagram.data(), int(datagram.size()), to == 0xFFFFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in(data, size);
    choices = in.byte();
    replies.clear();
    while (!in.done()) {
        int length = 0;
        const uint8_t* reply = in.block(bootp_message_size, length);
        replies.emplace_back(reply, reply + length);
    }
    station_setup setup;
    setup.configured = false;
    station_start(setup);
    cfg_bootp_timeout = 4;  // seconds of virtual time without an answer
    station_set_peer(server);
    const int result = dhcp_configure();
    station_take_sent();
    check_settings();
    if (result == 0) {
        for (int round = 0; round < renewal_rounds && !dhcp_expired; ++round) {
            // To the next check of the lease, and a poll there.
            const int32_t ahead = int32_t(dhcp_next_check - deadline_after_ticks(0)) + 1;
            station_advance(uint16_t(ahead > 0 && ahead < 0xFFFF ? ahead : 1));
            station_poll();
            station_take_sent();
        }
        check_settings();
    }
    station_stop();
    return 0;
}
