// The syslog client on the sim network: the datagram of each event, its
// priority field, hosts that cannot be resolved or reached, the caller's
// host text kept whole and never read again while a name resolves, and the
// facility and severity names.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/rtos.h"
#include "net/config_vars.h"
#include "net/dns/dns.h"
#include "net/udp.h"
#include "net/wire.h"
#include "terminal/mail/tests/mail_station.h"
#include "terminal/syslog.h"

namespace {

using namespace mail_test;
using station::bytes;

// Events are sent to a host given as text, and the tests read back the UDP datagrams from the
// frames the station put on the sim network. The fixture discards the frames of the start, so what
// datagrams() returns belongs to the send under test. Where a name has to resolve, serve_names
// answers the query from inside the send callback, which lets a test act while the lookup is still
// waiting. The facility and severity tables are tested directly, without a network.
constexpr uint32_t name_server = 0x0A000035;  // 10.0.0.53

// Addresses and ports are held as wire_get32 and wire_get16 return them, so they compare directly
// with constants such as 514.
struct datagram {
    uint32_t to;
    uint16_t from_port;
    uint16_t to_port;
    std::string payload;
};

class syslog_client : public mail_station {
protected:
    void SetUp() override {
        mail_station::SetUp();
        // The cache is global and could still hold a name from another test, which would then
        // resolve without a query.
        dns_cache_clear();
        // With the name server's hardware address known, a query goes out at once and no ARP
        // exchange is needed first.
        know(name_server, tcp_peer::peer_hw);
        sent();  // what the start left behind
    }

    // The UDP datagrams the station sent since the last look, other than
    // name queries.
    std::vector<datagram> datagrams() {
        // Byte 16 of the IP header is the destination address. The UDP header is 8 bytes, with the
        // source port at 0 and the destination port at 2, and the payload is the rest. Looking
        // empties the list of sent frames, so a second call returns only newer datagrams.
        std::vector<datagram> out;
        for (const station::sent_frame& f : sent()) {
            if (!f.is_ip(ip_proto_udp)) continue;
            const uint8_t* udp = f.payload();
            if (wire_get16(udp + 2) == 53) continue;
            out.push_back({wire_get32(f.ip() + 16), wire_get16(udp), wire_get16(udp + 2),
                           std::string(reinterpret_cast<const char*>(udp + 8), size_t(f.payload_length() - 8))});
        }
        return out;
    }

    // A name server at 10.0.0.53 that gives every name 10.0.0.1, after
    // `on_query` has run.
    void serve_names(std::function<void()> on_query) {
        cfg_add_server(cfg_nameservers, &cfg_nameserver_count, name_server);
        // The callback is held by the network after this function returns, so it keeps its own
        // copy of on_query.
        pc::nic_sim_on_send([on_query](const pc::frame_bytes& frame) {
            const station::sent_frame f{frame};
            if (!f.is_ip(ip_proto_udp) || wire_get16(f.payload() + 2) != 53) return;
            // Runs before the answer is injected, so it happens while the client is waiting for
            // the name.
            if (on_query) on_query();
            // Starting from a copy of the query keeps its identifier and question, which a
            // resolver matches against what it asked.
            bytes reply(f.payload() + 8, f.payload() + f.payload_length());
            wire_put16(&reply[2], 0x8180);  // a response, recursion available, no error
            wire_put16(&reply[6], 1);       // one answer
            // The answer's name is a pointer to offset 12, where the question begins right after
            // the DNS header, so the same bytes serve whatever name was asked for. The last four
            // are the address 10.0.0.1.
            const bytes answer = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 10, 0, 0, 1};
            reply.insert(reply.end(), answer.begin(), answer.end());
            station::ip_spec spec;
            // The reply has to come from the server that was asked and go to the port the query
            // left from.
            spec.source = name_server;
            pc::nic_sim_inject(station::ethernet(station::make_udp_ip(53, wire_get16(f.payload()), reply, spec)));
        });
    }
};

TEST_F(syslog_client, the_start_event_is_one_20_byte_datagram_to_port_514) {
    // Facility values already have the severity's three bits left free, so the priority is their
    // sum: 24 + 3 = 27. "<27>" and the 16 characters of text make the 20 bytes.
    EXPECT_EQ(syslog_send("10.0.0.1", syslog_daemon, syslog_err, "cordwell started"), 0);
    const std::vector<datagram> d = datagrams();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].to, tcp_peer::peer_ip);
    EXPECT_EQ(d[0].to_port, 514);
    EXPECT_NE(d[0].from_port, 0);
    EXPECT_EQ(d[0].payload, "<27>cordwell started");
    EXPECT_EQ(d[0].payload.size(), 20u);
    EXPECT_EQ(udp_list, nullptr) << "the socket is closed again";
}

// The payload is written out in full, not computed from the other fields, so that an error in the
// sum cannot hide in the test as well.
struct event_case {
    int facility;
    int severity;
    std::string text;
    std::string payload;
};
// Cut at 40 characters so that the 500-character case does not flood the output.
void PrintTo(const event_case& c, std::ostream* out) { *out << c.payload.substr(0, 40); }

class syslog_events : public syslog_client, public ::testing::WithParamInterface<event_case> {};

TEST_P(syslog_events, the_payload_is_the_priority_field_and_the_text_and_nothing_else) {
    // Measured before the send and required to be exactly equal after it, so even one small block
    // left behind fails the case.
    const uint32_t free_before = kcorefree();
    ASSERT_EQ(syslog_send("10.0.0.1", GetParam().facility, GetParam().severity, GetParam().text.c_str()), 0);
    const std::vector<datagram> d = datagrams();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].payload, GetParam().payload);
    EXPECT_EQ(kcorefree(), free_before) << "both buffers are freed";
}

// The priority has no leading zeros: 0 + 0 gives "<0>", 184 + 7 gives "<191>". An empty text still
// sends its field, and 500 characters go out uncut in one datagram.
INSTANTIATE_TEST_SUITE_P(
    cases, syslog_events,
    ::testing::Values(event_case{24, 3, "connection arrived", "<27>connection arrived"},
                      event_case{24, 3, "connection closed", "<27>connection closed"},
                      event_case{0, 0, "kernel", "<0>kernel"},
                      event_case{184, 7, "x", "<191>x"},
                      event_case{152, 6, "", "<158>"},
                      event_case{8, 5, std::string(500, 'm'), "<13>" + std::string(500, 'm')}));

// No name server is added in this test, so the name has nobody to answer for it.
TEST_F(syslog_client, a_host_that_does_not_resolve_gets_nothing_and_gives_minus_1) {
    EXPECT_EQ(syslog_send("logs.example.org", 24, 3, "cordwell started"), -1);
    EXPECT_TRUE(datagrams().empty());
}

TEST_F(syslog_client, a_host_on_the_local_network_that_does_not_answer_arp_gives_minus_1) {
    EXPECT_EQ(syslog_send("10.0.0.77", 24, 3, "cordwell started"), -1);
    EXPECT_TRUE(datagrams().empty());
    // The socket has to be closed on the failing path too.
    EXPECT_EQ(udp_list, nullptr);
}

TEST_F(syslog_client, refused_arguments_give_minus_1) {
    EXPECT_EQ(syslog_send(nullptr, 24, 3, "x"), -1);
    EXPECT_EQ(syslog_send("10.0.0.1", 24, 3, nullptr), -1);
    // A host text of 300 characters is refused, not cut to fit.
    EXPECT_EQ(syslog_send(std::string(300, 'h').c_str(), 24, 3, "x"), -1);
    EXPECT_TRUE(datagrams().empty());
}

TEST_F(syslog_client, the_callers_host_text_is_not_cut_at_its_line_end) {
    // A writable array, not a literal, so that a client which ended the text in place at the CR
    // would be seen to have changed it. The line end must still be ignored when the address is
    // read, or the send would not return 0.
    char host[] = "10.0.0.1\r\n";
    EXPECT_EQ(syslog_send(host, 24, 3, "cordwell started"), 0);
    EXPECT_STREQ(host, "10.0.0.1\r\n");
    EXPECT_EQ(datagrams().size(), 1u);
}

TEST_F(syslog_client, a_host_text_replaced_while_its_name_resolves_is_not_read_again) {
    // The settings form frees the text the caller passed while the lookup
    // waits for its answer.
    char* host = kstrdup("logs.example.org");
    // The test's pointer is captured by reference and set to null, so a repeated query does not
    // free the text twice. Overwriting it with X first makes any later read give a wrong name
    // instead of one that happens to be intact.
    serve_names([&host] {
        if (!host) return;
        std::memset(host, 'X', std::strlen(host));
        kfree(host);
        host = nullptr;
    });
    // The call receives the pointer's value, so it still holds the address after the text is
    // freed; it can only succeed by working from its own copy.
    EXPECT_EQ(syslog_send(host, 24, 3, "connection arrived"), 0);
    EXPECT_EQ(host, nullptr) << "the name was asked for";
    const std::vector<datagram> d = datagrams();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].to, tcp_peer::peer_ip);
    EXPECT_EQ(d[0].payload, "<27>connection arrived");
    // A client that went back to the caller's text when storing the answer would have filed it
    // under X's or whatever then lay there.
    EXPECT_STREQ(dns_cache[0].name, "logs.example.org") << "the answer is kept under the name asked for";
}

// Each name is tried in both tables; -1 means that the table does not have it.
struct name_case {
    const char* name;
    int facility;
    int severity;
};
void PrintTo(const name_case& c, std::ostream* out) { *out << (c.name ? c.name : "(null)"); }

class syslog_names : public ::testing::TestWithParam<name_case> {};

TEST_P(syslog_names, names_are_looked_up_without_regard_to_case) {
    EXPECT_EQ(syslog_facility_value(GetParam().name), GetParam().facility);
    EXPECT_EQ(syslog_severity_value(GetParam().name), GetParam().severity);
}

// Some values have two names, such as err and error, or panic and emerg. "loca" shows that a
// prefix is not enough, "local8" that the numbers stop at 7, and an empty or null name gives -1
// from both lookups.
INSTANTIATE_TEST_SUITE_P(cases, syslog_names,
                         ::testing::Values(name_case{"LOCAL3", 152, -1}, name_case{"local7", 184, -1},
                                           name_case{"Daemon", 24, -1}, name_case{"kern", 0, -1},
                                           name_case{"security", 32, -1}, name_case{"authpriv", 80, -1},
                                           name_case{"ERR", -1, 3}, name_case{"error", -1, 3},
                                           name_case{"Warning", -1, 4}, name_case{"panic", -1, 0},
                                           name_case{"emerg", -1, 0}, name_case{"debug", -1, 7},
                                           name_case{"local8", -1, -1}, name_case{"", -1, -1},
                                           name_case{"loca", -1, -1}, name_case{nullptr, -1, -1}));

// The loops rely on the null name to stop, as would any other code that walks the tables. The
// counts are fixed, so adding or removing a name means changing them here.
TEST(syslog_tables, each_table_ends_with_a_null_name_and_minus_1) {
    int facilities = 0;
    while (syslog_facilities[facilities].name) ++facilities;
    int severities = 0;
    while (syslog_severities[severities].name) ++severities;
    EXPECT_EQ(facilities, 21);
    EXPECT_EQ(syslog_facilities[facilities].value, -1);
    EXPECT_EQ(severities, 11);
    EXPECT_EQ(syslog_severities[severities].value, -1);
}

}  // namespace
