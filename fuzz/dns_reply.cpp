// Fuzz target: DNS replies. The input (after one byte of choices) is a
// reply as it arrives from a name server, read three ways:
//   - by the reply parser, asking for the record type the choices give;
//     the record it hands over must lie inside the packet;
//   - by the name decoder at an offset and into a destination of a size
//     the choices give; what it reports must lie inside both;
//   - with choice bit 7, as the answer a station's name server gives to
//     the query for "host" (suffix "example.com") that dns_resolve sends,
//     with the query's identifier; every frame the station sends is
//     checked as in the receive path.
// The input read as text also goes through the name packer and back
// through the decoder, which must give the text back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness/packets.h"
#include "fuzz/harness/peer.h"
#include "fuzz/harness/station.h"
#include "net/config_vars.h"
#include "net/dns/dns.h"
#include "net/dns/message.h"
#include "net/wire.h"

namespace {

using namespace fuzz;

struct parse_context {
    const uint8_t* packet;
    int length;
    bool called;
};

int take_record(void* data, const uint8_t* record, uint16_t data_length, const uint8_t* packet) {
    auto& context = *static_cast<parse_context*>(data);
    context.called = true;
    if (packet != context.packet) finding("the DNS answer handler got another packet");
    const long at = record - packet;
    if (at < dns_field::header || at + dns_field::record_data + data_length > context.length)
        finding("a DNS answer record handed over beyond the reply");
    // Read all of it, so that a wrong length shows as an overflow.
    uint8_t sum = 0;
    for (int i = 0; i < dns_field::record_data + data_length; ++i) sum = uint8_t(sum + record[i]);
    return sum & 1 ? 1 : (data_length > 0);
}

void parse(const std::vector<uint8_t>& reply, uint8_t choices) {
    parse_context context{reply.data(), int(reply.size()), false};
    const uint8_t type = choices & 0x01 ? dns_type_address : uint8_t(choices >> 1 & 0x1F);
    const int result = dns_parse_reply(reply.data(), int(reply.size()), type, take_record, &context);
    if (result == 0 && !context.called) finding("a DNS reply taken without an answer handed over");
    if (reply.size() >= 12 && (wire_get16(reply.data() + dns_field::flags) & dns_rcode_mask) != 0 &&
        result != (wire_get16(reply.data() + dns_field::flags) & dns_rcode_mask))
        finding("a DNS reply's response code not returned");
}

void unpack(const std::vector<uint8_t>& reply, uint8_t choices, uint8_t where) {
    if (reply.empty()) return;
    const int offset = choices & 0x20 ? dns_field::header : where % int(reply.size());
    const int size = 1 + (choices & 0x40 ? where : dns_name_size - 1);
    std::vector<char> text(size_t(size), '\x7F');
    const int n = dns_unpack_name(text.data(), size, reply.data(), int(reply.size()), offset);
    if (n < 0) return;
    if (n == 0 || offset + n > int(reply.size())) finding("a DNS name said to occupy bytes outside the packet");
    if (std::memchr(text.data(), 0, size_t(size)) == nullptr) finding("a decoded DNS name without its terminator");
}

// Text through the packer and back: labels cannot hold a dot, so the
// decoder gives the text as it was (less a final dot, plus the suffix).
void round_trip(const uint8_t* data, size_t size, bool with_suffix) {
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const char* suffix = with_suffix ? "example.com" : nullptr;
    uint8_t packed[300];
    const int n = dns_pack_name(packed, sizeof packed, text.c_str(), suffix);
    if (n < 0) return;
    std::string want = text;
    if (!want.empty() && want.back() == '.') want.pop_back();
    if (suffix && text.find('.') == std::string::npos) want += want.empty() ? suffix : std::string(".") + suffix;
    char back[dns_name_size + 64];
    const int m = dns_unpack_name(back, sizeof back, packed, n, 0);
    if (m != n || want != back) {
        std::fprintf(stderr, "\npacked \"%s\" (%d bytes) read back as \"%s\" (%d)\n", text.c_str(), n,
                     m >= 0 ? back : "", m);
        finding("a packed DNS name does not read back as its text");
    }
}

// The station's own resolver meets the reply.
std::vector<uint8_t> served;

void name_server(const bytes& sent) {
    const uint8_t* udp = sent_udp(sent, dns_server_port);
    if (!udp || wire_get16(udp + udp_field::length) < udp_field::header + dns_field::header) return;
    std::vector<uint8_t> reply = served;
    // The answer to this query: its identifier, when the reply has room.
    if (reply.size() >= 2) std::memcpy(reply.data(), udp + udp_field::header, 2);
    const bytes datagram = udp_datagram(peer_ip, station_ip, dns_server_port, wire_get16(udp), reply.data(),
                                        int(reply.size()));
    station_inject_ip(datagram.data(), int(datagram.size()), false);
}

void resolve(const std::vector<uint8_t>& reply) {
    station_start({});
    cfg_nameservers[0] = peer_ip;
    cfg_nameserver_count = 1;
    cfg_dns_timeout = 4;  // seconds of virtual time the lookup may take at most
    static char suffix[] = "example.com";
    cfg_set_domains(suffix);
    served = reply;
    station_set_peer(name_server);
    char name[] = "host";
    dns_resolve(name);
    station_take_sent();
    station_stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choices = data[0];
    const uint8_t where = size > 1 ? data[1] : 0;
    // The reply exactly as long as it arrived, so a read past it shows.
    const std::vector<uint8_t> reply(data + 1, data + size);
    parse(reply, choices);
    unpack(reply, choices, where);
    round_trip(data + 1, size - 1, choices & 0x01);
    if (choices & 0x80) resolve(reply);
    return 0;
}
