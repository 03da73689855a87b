// Name resolution against a name server on the sim network: dotted text,
// the cache, the passes with and without the suffix, the query schedule
// under the overall deadline, and replies that must be refused.
#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "net/config_file.h"
#include "net/dns/dns.h"
#include "net/tests/dos_console_watch.h"
#include "net/tests/station.h"
#include "net/tests/teletype_capture.h"
#include "pc/clock.h"

namespace {

using namespace station;

constexpr uint32_t server_ip = 0x0A000035;   // 10.0.0.53
constexpr uint32_t server2_ip = 0x0A000036;  // 10.0.0.54

// The name a query asks for, as dotted text.
std::string query_name(const uint8_t* query) {
    std::string name;
    for (const uint8_t* p = query + 12; *p; p += *p + 1) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(p + 1), *p);
    }
    return name;
}

// A reply to `query` (its header and question copied) with `rcode` and the
// given answer records, each written after a pointer to the question name.
struct record {
    uint16_t type = 1;
    bytes data = {10, 0, 7, 7};
};
bytes make_reply(const bytes& query, uint8_t rcode, const std::vector<record>& answers) {
    bytes r = query;
    wire_put16(&r[2], uint16_t(0x8180 | rcode));
    wire_put16(&r[6], uint16_t(answers.size()));
    for (const record& a : answers) {
        const size_t at = r.size();
        r.resize(at + 12 + a.data.size());
        r[at] = 0xC0;
        r[at + 1] = 12;
        wire_put16(&r[at + 2], a.type);
        wire_put16(&r[at + 4], 1);
        wire_put32(&r[at + 6], 3600);
        wire_put16(&r[at + 10], uint16_t(a.data.size()));
        std::copy(a.data.begin(), a.data.end(), r.begin() + long(at + 12));
    }
    return r;
}

struct asked {
    std::string name;
    uint32_t server;
    double seconds;  // since the test's start
    uint16_t identifier;
};

class Dns : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        teletype_capture::install();
        dns_cache_clear();
        know(server_ip, peer_hw);
        know(server2_ip, peer_hw);
        cfg_add_server(cfg_nameservers, &cfg_nameserver_count, server_ip);
        start_ns = pc::now_ns();
        pc::nic_sim_on_send([this](const pc::frame_bytes& f) {
            sent_frame s{f};
            if (!s.is_ip(ip_proto_udp) || wire_get16(s.payload() + 2) != 53) return;
            const bytes query(s.payload() + 8, s.payload() + s.payload_length());
            const uint32_t to = wire_get32(s.ip() + 16);
            queries.push_back(
                {query_name(query.data()), to, double(pc::now_ns() - start_ns) / 1e9, wire_get16(query.data())});
            if (!answer) return;
            const bytes reply = answer(query, to);
            if (reply.empty()) return;
            ip_spec spec;
            spec.source = to;
            pc::nic_sim_inject(ethernet(make_udp_ip(53, wire_get16(s.payload()), reply, spec)));
        });
    }
    void TearDown() override {
        pc::nic_sim_on_send(nullptr);
        fixture::TearDown();
    }

    uint32_t resolve(const char* text) {
        std::string copy = text;
        return dns_resolve(copy.data());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const asked& q : queries) n.push_back(q.name);
        return n;
    }
    // Lets stack time move on by `seconds`, one timer tick at a time.
    void wait_seconds(uint16_t seconds) {
        const uint32_t until = deadline_after_seconds(seconds);
        while (now() < until) {
            pc::advance_ns(10'000'000);
            pc::enable();
        }
    }

    // Every name has the address 10.0.7.N, N its length.
    static bytes answer_all(const bytes& query, uint32_t) {
        return make_reply(query, 0, {{1, {10, 0, 7, uint8_t(query_name(query.data()).size())}}});
    }

    std::function<bytes(const bytes&, uint32_t)> answer = answer_all;
    std::vector<asked> queries;
    uint64_t start_ns = 0;
};

TEST_F(Dns, DottedTextResolvesWithoutAQuery) {
    EXPECT_EQ(resolve("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(resolve("[10.0.0.1]"), 0x0A000001u);
    EXPECT_EQ(resolve("10.0.0"), 0u);
    EXPECT_EQ(resolve("10.0.0.9\r\n"), 0x0A000009u);
    EXPECT_EQ(dns_resolve(nullptr), 0u);
    EXPECT_TRUE(queries.empty());
}

TEST_F(Dns, TheQueryIsOneDatagramFromPort997AndTheAnswerIsCachedWithoutRegardToCase) {
    EXPECT_EQ(resolve("pc1"), 0x0A000703u);
    auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    const uint8_t* udp = frames[0].payload();
    EXPECT_EQ(wire_get16(udp), 997);
    EXPECT_EQ(wire_get32(frames[0].ip() + 16), server_ip);
    const uint8_t id_high = uint8_t(queries[0].identifier >> 8), id_low = uint8_t(queries[0].identifier);
    const bytes expected = {id_high, id_low, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'p', 'c', '1', 0, 0, 1, 0, 1};
    ASSERT_EQ(wire_get16(udp + 4), 8 + expected.size());
    EXPECT_EQ(bytes(udp + 8, udp + 8 + expected.size()), expected);

    EXPECT_EQ(resolve("PC1"), 0x0A000703u);
    EXPECT_EQ(queries.size(), 1u);
    EXPECT_EQ(udp_list, nullptr) << "the lookup's socket is closed";
}

// The identifier is what keeps a sender that did not see the query from
// having an answer taken: it comes from the host's random source for each
// server asked, and stays the same over that server's resends, so that a
// slow reply to the first send still counts.
TEST_F(Dns, EachServerAskedGetsAnUnpredictableIdentifierThatItsResendsKeep) {
    std::set<uint16_t> identifiers;
    for (const char* name : {"a", "bb", "ccc", "dddd", "eeeee", "ffffff", "ggggggg", "hhhhhhhh"}) resolve(name);
    for (const asked& q : queries) identifiers.insert(q.identifier);
    EXPECT_GT(identifiers.size(), 1u) << "eight lookups, one identifier";

    queries.clear();
    answer = nullptr;
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, server2_ip);
    EXPECT_EQ(resolve("silent"), 0u);
    ASSERT_EQ(queries.size(), 8u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(queries[i].identifier, queries[0].identifier) << i;
    for (size_t i = 5; i < 8; ++i) EXPECT_EQ(queries[i].identifier, queries[4].identifier) << i;
}

// A reply that does not answer the query in hand is dropped and the wait
// goes on; the resend two seconds later draws the real answer. Letter case
// in the echoed question does not matter.
TEST_F(Dns, OnlyAReplyWithTheQuerysIdentifierAndQuestionIsTaken) {
    struct reply_case {
        const char* what;
        std::function<void(bytes&)> change;  // applied to a right reply
        bool taken;
    };
    const reply_case cases[] = {
        {"as asked", [](bytes&) {}, true},
        {"the question in capitals", [](bytes& r) { std::transform(r.begin() + 13, r.begin() + 16, r.begin() + 13, ::toupper); }, true},
        {"another identifier", [](bytes& r) { r[1] ^= 0x01; }, false},
        {"another name", [](bytes& r) { r[14] = 'x'; }, false},
        {"another type", [](bytes& r) { r[18] = 28; }, false},
        {"another class", [](bytes& r) { r[20] = 3; }, false},
        {"no question", [](bytes& r) { wire_put16(&r[4], 0); }, false},
        {"two questions", [](bytes& r) { wire_put16(&r[4], 2); }, false},
        {"cut inside the question", [](bytes& r) { r.resize(18); }, false},
    };
    for (const reply_case& c : cases) {
        dns_cache_clear();
        queries.clear();
        answer = [this, &c](const bytes& q, uint32_t) {
            bytes r = make_reply(q, 0, {{1, {10, 0, 7, 3}}});
            if (queries.size() == 1) c.change(r);  // the first send's reply
            return r;
        };
        EXPECT_EQ(resolve("pc1"), 0x0A000703u) << c.what;
        ASSERT_EQ(queries.size(), c.taken ? 1u : 2u) << c.what;
        if (!c.taken) {
            EXPECT_NEAR(queries[1].seconds - queries[0].seconds, 2, 0.2) << c.what;
        }
    }
}

// The reply to an earlier lookup that comes late, while the next name is
// asked, must not be taken, nor cached, for that name.
TEST_F(Dns, ALateReplyToAnEarlierLookupIsNotTakenOrCachedForTheNextName) {
    bytes first_query;
    answer = [&first_query](const bytes& q, uint32_t to) {
        if (query_name(q.data()) == "first") {
            first_query = q;
            return bytes{};  // this server is slow: the reply comes later
        }
        if (!first_query.empty()) {
            bytes late = make_reply(first_query, 0, {{1, {10, 9, 9, 9}}});
            first_query.clear();
            return late;
        }
        return answer_all(q, to);
    };
    cfg_dns_timeout = 3;
    EXPECT_EQ(resolve("first"), 0u);
    EXPECT_EQ(resolve("second"), 0x0A000706u);
    const size_t asked = queries.size();
    EXPECT_EQ(resolve("second"), 0x0A000706u) << "from the cache";
    EXPECT_EQ(queries.size(), asked);
}

TEST_F(Dns, AFifthNameOverwritesTheOldestEntry) {
    for (const char* name : {"a", "bb", "ccc", "dddd", "eeeee"}) resolve(name);
    ASSERT_EQ(queries.size(), 5u);
    for (const char* name : {"bb", "ccc", "dddd", "eeeee"}) resolve(name);
    EXPECT_EQ(queries.size(), 5u);
    EXPECT_EQ(resolve("a"), 0x0A000701u);
    EXPECT_EQ(queries.size(), 6u);
}

TEST_F(Dns, AnEntryIsNotUsedOnceItsTwoMinutesHavePassed) {
    resolve("pc1");
    wait_seconds(119);
    resolve("pc1");
    EXPECT_EQ(queries.size(), 1u);
    wait_seconds(2);
    resolve("pc1");
    EXPECT_EQ(queries.size(), 2u);
}

TEST_F(Dns, FailuresAndOverlongNamesAreNotCached) {
    answer = [](const bytes& q, uint32_t) { return make_reply(q, 3, {}); };
    EXPECT_EQ(resolve("gone"), 0u);
    EXPECT_EQ(resolve("gone"), 0u);
    EXPECT_EQ(queries.size(), 2u);
    answer = answer_all;
    // A 40-character name kept cut at 31 would answer for its first 31.
    const std::string longer(40, 'x'), prefix(31, 'x');
    EXPECT_EQ(resolve(longer.c_str()), 0x0A000700u + 40);
    EXPECT_EQ(resolve(prefix.c_str()), 0x0A000700u + 31);
    EXPECT_EQ(queries.size(), 4u);
}

TEST_F(Dns, TheSuffixIsTriedFirstAndAnErrorReplyLeadsToTheNameAsGiven) {
    cfg_domains = "lab.example";
    answer = [](const bytes& q, uint32_t) {
        return query_name(q.data()) == "pc1" ? answer_all(q, 0) : make_reply(q, 3, {});
    };
    EXPECT_EQ(resolve("pc1"), 0x0A000703u);
    const std::vector<std::string> expected = {"pc1.lab.example", "pc1"};
    EXPECT_EQ(names(), expected);

    queries.clear();
    EXPECT_EQ(resolve("pc2."), 0u);  // complete as written: the suffix comes back in the first pass only
    const std::vector<std::string> complete = {"pc2.lab.example", "pc2"};
    EXPECT_EQ(names(), complete);
    queries.clear();
    answer = answer_all;
    EXPECT_EQ(resolve("host.sub"), 0x0A000700u + 20);  // the first pass's name
    const std::vector<std::string> dotted = {"host.sub.lab.example"};
    EXPECT_EQ(names(), dotted);
}

TEST_F(Dns, ASilentServerIsAskedAtZeroTwoSixAndFourteenSecondsAndGivenUpAtThirty) {
    cfg_domains = "lab.example";
    answer = nullptr;
    EXPECT_EQ(resolve("pc1"), 0u);
    const double ended = double(pc::now_ns() - start_ns) / 1e9;
    ASSERT_EQ(queries.size(), 4u) << "none in the pass without the suffix";
    const double expected[] = {0, 2, 6, 14};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(queries[i].name, "pc1.lab.example");
        EXPECT_NEAR(queries[i].seconds, expected[i], 0.2) << i;
    }
    EXPECT_NEAR(ended, 30, 0.2);
    EXPECT_EQ(cfg_dns_timeout, 120);
}

TEST_F(Dns, TheOverallDeadlineCutsTheLastWaitAndTheRemainingQueryGoesOutAtOnce) {
    cfg_dns_timeout = 0;
    cfg_sockdelay = 10;  // overall 40 seconds
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, server2_ip);
    answer = nullptr;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_EQ(cfg_dns_timeout, 40);
    const double ended = double(pc::now_ns() - start_ns) / 1e9;
    EXPECT_NEAR(ended, 40, 0.2);
    ASSERT_EQ(queries.size(), 8u);
    const double second[] = {30, 32, 36, 40};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(queries[4 + i].server, server2_ip);
        EXPECT_NEAR(queries[4 + i].seconds, second[i], 0.2) << i;
    }
}

TEST_F(Dns, AnAddressKeywordTakesAHostNameOnceANameServerIsConfigured) {
    cfg_nameserver_count = 0;
    char bootp[] = "BOOTP", name[] = "bootserver";
    cfg_apply(bootp, name);
    EXPECT_EQ(cfg_bootp_server, 0u) << "no name server yet";
    EXPECT_TRUE(queries.empty());
    char nameserver[] = "NAMESERVER", server[] = "10.0.0.53";
    cfg_apply(nameserver, server);
    char bootp_again[] = "bootp", name_again[] = "bootserver";
    cfg_apply(bootp_again, name_again);
    EXPECT_EQ(cfg_bootp_server, 0x0A00070Au);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, "bootserver");
}

TEST_F(Dns, TheNextServerIsAskedWhenTheFirstIsSilent) {
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, server2_ip);
    answer = [](const bytes& q, uint32_t to) { return to == server2_ip ? answer_all(q, to) : bytes{}; };
    EXPECT_EQ(resolve("pc1"), 0x0A000703u);
    ASSERT_EQ(queries.size(), 5u);
    EXPECT_EQ(queries[4].server, server2_ip);
}

TEST_F(Dns, AnAliasRecordBeforeTheAddressIsSkipped) {
    answer = [](const bytes& q, uint32_t) {
        return make_reply(q, 0, {{5, {4, 'h', 'o', 's', 't', 0}}, {1, {192, 168, 9, 9}}});
    };
    EXPECT_EQ(resolve("www"), 0xC0A80909u);
}

TEST_F(Dns, CtrlBreakEndsEveryRemainingWait) {
    answer = [](const bytes&, uint32_t) {
        net_break_seen = 1;  // as the break handler does while the watch is on
        return bytes{};
    };
    net_break_watch = 0;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_EQ(queries.size(), 4u);
    EXPECT_LT(queries.back().seconds, 0.2);
    EXPECT_EQ(net_break_watch, 0);
    EXPECT_EQ(net_break_seen, 0);
}

// The console-status call by which DOS notices Ctrl-Break is a DOS call
// like any other: a thread makes it inside the DOS guard.
TEST_F(Dns, EveryConsoleStatusCallOfALookupIsMadeInsideTheDosGuard) {
    dos_console_watch::install();
    answer = nullptr;
    cfg_dns_timeout = 3;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_GT(dos_console_watch::calls, 0);
    EXPECT_EQ(dos_console_watch::unguarded, 0);
}

TEST_F(Dns, AZeroNameServerEntryIsReportedAndCountsAsSilent) {
    cfg_nameservers[0] = 0;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_EQ(teletype_capture::text, "No nameserver defined!\n\r");
    EXPECT_TRUE(queries.empty());
    cfg_nameserver_count = 0;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_TRUE(queries.empty());
}

// Without an address of its own the station could not be answered (a reply
// would go to 0.0.0.0), so a lookup made then, for a host name in the
// configuration file before BOOTP/DHCP, say, must not wait out the schedule.
TEST_F(Dns, ALookupWithoutAnAddressOfOurOwnFailsAtOnceWithoutAQuery) {
    cfg_my_ip = 0;
    EXPECT_EQ(resolve("pc1"), 0u);
    EXPECT_TRUE(queries.empty());
    EXPECT_LT(double(pc::now_ns() - start_ns) / 1e9, 0.1);
    EXPECT_EQ(resolve("10.0.0.9"), 0x0A000009u) << "dotted text needs no name server";
}

// A query that cannot leave (no gateway to a server beyond the subnet) can
// draw no reply, so its attempts are not waited for and the next server is
// asked at once.
TEST_F(Dns, AServerThatCannotBeReachedIsNotWaitedFor) {
    cfg_nameservers[0] = 0xC0A80101;  // 192.168.1.1, no gateway to it
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, server2_ip);
    EXPECT_EQ(resolve("pc1"), 0x0A000703u);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].server, server2_ip);
    EXPECT_LT(queries[0].seconds, 0.1);
}

TEST_F(Dns, MalformedRepliesAreRefusedAsNoAnswer) {
    struct bad_case {
        const char* what;
        std::function<bytes(const bytes&)> reply;
    };
    const bad_case cases[] = {
        {"response bit clear",
         [](const bytes& q) {
             bytes r = answer_all(q, 0);
             r[2] &= 0x7F;
             return r;
         }},
        {"no answers", [](const bytes& q) { return make_reply(q, 0, {}); }},
        {"only another type", [](const bytes& q) { return make_reply(q, 0, {{16, {1, 'x'}}}); }},
        {"address too short", [](const bytes& q) { return make_reply(q, 0, {{1, {10, 0}}}); }},
        {"record past the end",
         [](const bytes& q) {
             bytes r = answer_all(q, 0);
             r.erase(r.end() - 2, r.end());
             return r;
         }},
        {"pointer to itself",
         [](const bytes& q) {
             bytes r = answer_all(q, 0);
             const size_t at = q.size();
             r[at + 1] = uint8_t(at);
             return r;
         }},
        {"pointer past the packet",
         [](const bytes& q) {
             bytes r = answer_all(q, 0);
             r[q.size()] = 0xC1;
             r[q.size() + 1] = 0xF0;
             return r;
         }},
        {"label past the end",
         [](const bytes& q) {
             bytes r = q;
             wire_put16(&r[2], 0x8180);
             wire_put16(&r[6], 1);
             r.push_back(60);
             r.push_back('a');
             return r;
         }},
    };
    for (const bad_case& c : cases) {
        dns_cache_clear();
        answer = [&c](const bytes& q, uint32_t) { return c.reply(q); };
        EXPECT_EQ(resolve("pc1"), 0u) << c.what;
    }
}

TEST(DnsMessage, APointerIsFollowedToItsExactFourteenBitOffset) {
    uint8_t packet[0x200] = {};
    const uint8_t name[] = {4, 'h', 'o', 's', 't', 2, 'e', 'x', 0};
    std::memcpy(packet + 0x90, name, sizeof name);
    std::memcpy(packet + 0x1A5, name, sizeof name);
    const uint8_t use[] = {3, 'w', 'w', 'w', 0xC0, 0x90, 0xC1, 0xA5};
    std::memcpy(packet + 0x20, use, sizeof use);
    char out[64];
    EXPECT_EQ(dns_unpack_name(out, sizeof out, packet, sizeof packet, 0x20), 6);
    EXPECT_STREQ(out, "www.host.ex");
    EXPECT_EQ(dns_unpack_name(out, sizeof out, packet, sizeof packet, 0x26), 2);
    EXPECT_STREQ(out, "host.ex");
}

TEST(DnsMessage, NamesThatLoopLeaveThePacketOrOverflowTheDestinationAreRefused) {
    uint8_t packet[64] = {};
    packet[20] = 0xC0;
    packet[21] = 22;
    packet[22] = 0xC0;
    packet[23] = 20;  // two pointers to each other
    char out[8];
    EXPECT_EQ(dns_unpack_name(out, sizeof out, packet, sizeof packet, 20), -1);
    const uint8_t longer[] = {9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0};
    std::memcpy(packet + 30, longer, sizeof longer);
    EXPECT_EQ(dns_unpack_name(out, sizeof out, packet, sizeof packet, 30), -1);
    char roomy[16];
    EXPECT_EQ(dns_unpack_name(roomy, sizeof roomy, packet, sizeof packet, 30), 11);
    EXPECT_EQ(dns_unpack_name(roomy, sizeof roomy, packet, 35, 30), -1);  // cut by the packet's end
}

TEST(DnsMessage, PackingRefusesOverlongLabelsAndAppendsTheSuffixToASingleLabel) {
    uint8_t out[300];
    EXPECT_EQ(dns_pack_name(out, sizeof out, std::string(64, 'a').c_str(), nullptr), -1);
    EXPECT_EQ(dns_pack_name(out, sizeof out, std::string(63, 'a').c_str(), nullptr), 65);
    ASSERT_EQ(dns_pack_name(out, sizeof out, "pc1", "lab.ex"), 12);
    EXPECT_EQ(bytes(out, out + 12), (bytes{3, 'p', 'c', '1', 3, 'l', 'a', 'b', 2, 'e', 'x', 0}));
    EXPECT_EQ(dns_pack_name(out, sizeof out, "pc1.", "lab.ex"), 5);
    EXPECT_EQ(dns_pack_name(out, 4, "pc1", nullptr), -1);  // no room for the zero byte
}

}  // namespace
