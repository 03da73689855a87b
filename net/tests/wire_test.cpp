// The checked views of IP, UDP, ICMP and ARP: parsing and building in
// pairs against byte vectors laid out as the RFCs give them, and the length
// checks every view makes before its accessors may be used.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/checksum.h"
#include "net/ip.h"
#include "net/wire.h"

namespace {

using bytes = std::vector<uint8_t>;

// An IPv4 header (RFC 791 layout): UDP, 115 bytes in all, Don't Fragment,
// TTL 64, 192.168.0.1 to 192.168.0.199, with its correct checksum b861.
const bytes ip_header_vector = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};

TEST(IpView, ReadsTheFieldsOfAHeaderAndIpFillHeaderBuildsTheSameBytes) {
    bytes datagram = ip_header_vector;
    datagram.resize(0x73);
    ip_view view;
    ASSERT_TRUE(view.take(datagram.data(), int(datagram.size())));
    EXPECT_EQ(view.header, 20);
    EXPECT_EQ(view.total, 115);
    EXPECT_EQ(view.payload_length(), 95);
    EXPECT_EQ(view.payload(), datagram.data() + 20);
    EXPECT_EQ(view.tos(), 0);
    EXPECT_EQ(view.ttl(), 64);
    EXPECT_EQ(view.protocol(), ip_proto_udp);
    EXPECT_EQ(view.identification(), 0);
    EXPECT_EQ(view.fragment_offset(), 0);
    EXPECT_FALSE(view.more_fragments());
    EXPECT_FALSE(ip_is_fragment(datagram.data()));
    EXPECT_EQ(view.source(), 0xC0A80001u);
    EXPECT_EQ(view.destination(), 0xC0A800C7u);
    EXPECT_EQ(inet_checksum(datagram.data(), 20), 0xFFFF);

    uint8_t built[20];
    std::memset(built, 0xEE, sizeof built);
    ip_fill_header(built, 0x73,
                   {.source = 0xC0A80001,
                    .destination = 0xC0A800C7,
                    .protocol = ip_proto_udp,
                    .ttl = 64,
                    .identification = 0,
                    .fragment = ip_flag_dont_fragment});
    EXPECT_EQ(bytes(built, built + 20), ip_header_vector);
}

TEST(IpView, TakesADatagramOnlyWhenItsLengthsAreSound) {
    struct length_case {
        uint8_t version_ihl;
        uint16_t total;
        int available;
        bool taken;
    };
    const length_case cases[] = {
        {0x45, 20, 20, true},    // a bare header
        {0x4F, 60, 60, true},    // the longest header
        {0x44, 20, 20, false},   // a header of four words
        {0x46, 23, 40, false},   // a total length shorter than the header
        {0x45, 41, 40, false},   // more than arrived
        {0x45, 20, 19, false},   // not even the fixed header arrived
    };
    for (const length_case& c : cases) {
        bytes datagram(64, 0);
        datagram[ip_field::version_ihl] = c.version_ihl;
        wire_put16(&datagram[ip_field::total_length], c.total);
        ip_view view;
        EXPECT_EQ(view.take(datagram.data(), c.available), c.taken)
            << "IHL byte " << int(c.version_ihl) << ", total " << c.total << ", available " << c.available;
    }
}

TEST(IpView, ReadsFragmentsAndTellsThemFromWholeDatagrams) {
    struct fragment_case {
        uint16_t field;
        bool fragment;
        int offset;
        bool more;
    };
    const fragment_case cases[] = {
        {0x0000, false, 0, false},
        {0x4000, false, 0, false},        // Don't Fragment alone
        {0x2000, true, 0, true},          // the first fragment
        {0x00B9, true, 185 * 8, false},   // the last fragment, at 1480 bytes
        {0x6001, true, 8, true},          // Don't Fragment does not hide the rest
        {0x8000, true, 0, false},         // a reserved flag is sent to reassembly too
    };
    for (const fragment_case& c : cases) {
        bytes datagram = ip_header_vector;
        wire_put16(&datagram[ip_field::fragment], c.field);
        datagram.resize(0x73);
        ip_view view;
        ASSERT_TRUE(view.take(datagram.data(), int(datagram.size())));
        EXPECT_EQ(ip_is_fragment(datagram.data()), c.fragment) << std::hex << c.field;
        EXPECT_EQ(view.fragment_offset(), c.offset) << std::hex << c.field;
        EXPECT_EQ(view.more_fragments(), c.more) << std::hex << c.field;
    }
}

// An IP datagram carrying `payload`, as ip_view takes it.
struct carried {
    bytes datagram;
    ip_view view;

    explicit carried(const bytes& payload) {
        datagram = ip_header_vector;
        wire_put16(&datagram[ip_field::total_length], uint16_t(20 + payload.size()));
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        EXPECT_TRUE(view.take(datagram.data(), int(datagram.size())));
    }
};

TEST(UdpView, ReadsTheHeaderOfRfc768AndChecksItsLengthAgainstWhatIpCarries) {
    // Port 1024 to 53, length 12, no checksum, four data bytes.
    const bytes udp = {0x04, 0x00, 0x00, 0x35, 0x00, 0x0C, 0x00, 0x00, 'a', 'b', 'c', 'd'};
    carried whole(udp);
    udp_view view;
    ASSERT_TRUE(view.take(whole.view));
    EXPECT_EQ(view.source_port(), 1024);
    EXPECT_EQ(view.destination_port(), 53);
    EXPECT_FALSE(view.has_checksum());
    EXPECT_EQ(view.data_length(), 4);
    EXPECT_EQ(std::memcmp(view.data(), "abcd", 4), 0);

    struct length_case {
        uint16_t length_field;
        size_t carried_bytes;
        bool taken;
    };
    const length_case cases[] = {
        {8, 12, true},    // IP may carry more than the datagram (padding)
        {7, 12, false},   // shorter than the header
        {13, 12, false},  // longer than what IP carries
        {8, 7, false},    // not even a header
    };
    for (const length_case& c : cases) {
        bytes changed = udp;
        wire_put16(&changed[udp_field::length], c.length_field);
        changed.resize(c.carried_bytes);
        carried datagram(changed);
        udp_view cut;
        EXPECT_EQ(cut.take(datagram.view), c.taken) << "length " << c.length_field << ", carried " << c.carried_bytes;
    }
}

TEST(IcmpView, TakesTheQuotedHeaderOfAnErrorOnlyWithTheEightBytesBehindIt) {
    // Port Unreachable (RFC 792) quoting a 24-byte header (one option word)
    // and the start of the UDP header behind it: port 1024 to 69.
    bytes quoted(24 + icmp_quoted_payload, 0);
    quoted[ip_field::version_ihl] = 0x46;
    quoted[ip_field::protocol] = ip_proto_udp;
    wire_put32(&quoted[ip_field::destination], 0x0A000202);
    wire_put16(&quoted[24 + udp_field::source_port], 1024);
    wire_put16(&quoted[24 + udp_field::destination_port], 69);
    bytes message = {icmp_unreachable, icmp_port_unreachable_code, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), quoted.begin(), quoted.end());

    carried whole(message);
    icmp_view view;
    ASSERT_TRUE(view.take(whole.view));
    EXPECT_EQ(view.type(), icmp_unreachable);
    EXPECT_EQ(view.code(), icmp_port_unreachable_code);
    ip_quote_view quote;
    ASSERT_TRUE(view.take_quote(quote));
    EXPECT_EQ(quote.header, 24);
    EXPECT_EQ(quote.protocol(), ip_proto_udp);
    EXPECT_EQ(quote.destination(), 0x0A000202u);
    EXPECT_EQ(quote.source_port(), 1024);
    EXPECT_EQ(quote.destination_port(), 69);

    message.pop_back();
    carried short_by_one(message);
    icmp_view cut;
    ASSERT_TRUE(cut.take(short_by_one.view));
    EXPECT_FALSE(cut.take_quote(quote));

    carried header_only(bytes(message.begin(), message.begin() + 7));
    EXPECT_FALSE(cut.take(header_only.view));
}

TEST(ArpView, ReadsTheRequestOfRfc826AndArpWriteBuildsTheSameBytes) {
    const uint8_t sender_hw[ethernet_address_length] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    // Who has 10.0.2.2? Tell 10.0.2.15: Ethernet, IPv4, 6- and 4-byte
    // addresses, request, the target's hardware address unknown (zero).
    const bytes request = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56,
                           0x0A, 0x00, 0x02, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x02};
    arp_view view;
    ASSERT_TRUE(view.take(request.data(), int(request.size())));
    EXPECT_TRUE(view.ipv4_over_ethernet());
    EXPECT_EQ(view.opcode(), arp_op_request);
    EXPECT_EQ(std::memcmp(view.sender_hw(), sender_hw, ethernet_address_length), 0);
    EXPECT_EQ(view.sender_ip(), 0x0A00020Fu);
    EXPECT_EQ(view.target_ip(), 0x0A000202u);

    bytes built(arp_field::packet, 0);
    arp_write(built.data(), arp_op_request, sender_hw, 0x0A00020F, nullptr, 0x0A000202);
    EXPECT_EQ(built, request);

    EXPECT_FALSE(view.take(request.data(), arp_field::packet - 1));
    for (const int field : {arp_field::hardware_type + 1, arp_field::protocol_type, arp_field::hardware_length,
                            arp_field::protocol_length}) {
        bytes other = request;
        ++other[size_t(field)];
        ASSERT_TRUE(view.take(other.data(), int(other.size())));
        EXPECT_FALSE(view.ipv4_over_ethernet()) << "field at " << field;
    }
}

}  // namespace
