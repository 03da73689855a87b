// The BOOTP/DHCP client against a server on the sim network: plain BOOTP,
// the DHCP exchange and its options, the retry schedule from the seed,
// refused replies, and the lease kept by renewals until it runs out.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/dhcp/dhcp.h"
#include "net/dhcp/message.h"
#include "net/dhcp/tests/peer.h"
#include "net/tests/dos_console_watch.h"
#include "net/tests/station.h"
#include "net/tests/teletype_capture.h"
#include "pc/clock.h"

namespace {

using namespace station;
using namespace dhcp_peer;



// A message the station sent to port 67.
struct request_seen {
    // The UDP payload, without the IP and UDP headers.
    bytes message;
    uint32_t to;
    // Counted from the fixture's start_ns at the moment of sending.
    double seconds;
    // The value of option 53, or 0 when the message has none, as in plain BOOTP. Pads take one
    // byte, other options two plus their length.
    uint8_t type() const {
        for (size_t at = 240; at + 1 < message.size() && message[at] != 255;) {
            if (message[at] == 0) {
                ++at;
                continue;
            }
            if (message[at] == 53) return message[at + 2];
            at += 2 + message[at + 1];
        }
        return 0;
    }
    uint16_t secs() const { return wire_get16(&message[8]); }
    // The bytes from 240 up to and including the end option, so a test can compare the exact
    // encoding and not just the values.
    bytes options() const {
        size_t end = 240;
        while (end < message.size() && message[end] != 255) end += message[end] == 0 ? 1 : 2 + message[end + 1];
        return bytes(message.begin() + 240, message.begin() + long(end) + 1);
    }
};

// Puts a scripted server on the simulated network. Each datagram the station sends to port 67 is
// recorded in `requests` and then handed to `serve`, whose replies go back to the station from
// within the send hook. A test therefore sets `serve`, runs the client and inspects `requests`
// afterwards.
class Dhcp : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        teletype_capture::install();
        dhcp_reset();
        // Also makes the seed 0 in the variant that takes it from the previous address.
        cfg_my_ip = 0;
        start_ns = pc::now_ns();
        know(server_ip, peer_hw);
        pc::nic_sim_on_send([this](const pc::frame_bytes& f) {
            sent_frame s{f};
            // Offset 2 of the UDP header is the destination port; the payload follows its 8 bytes,
            // and offset 16 of the IP header is the destination address.
            if (!s.is_ip(ip_proto_udp) || wire_get16(s.payload() + 2) != 67) return;
            request_seen r{bytes(s.payload() + 8, s.payload() + s.payload_length()), wire_get32(s.ip() + 16),
                           double(pc::now_ns() - start_ns) / 1e9};
            // Recorded before `serve` is looked at, so requests to a silent server are counted
            // too.
            requests.push_back(r);
            if (!serve) return;
            // Answers to a renewal go to the address it came from.
            const uint32_t ciaddr = wire_get32(&r.message[12]);
            for (const bytes& reply : serve(r)) send_reply(reply, ciaddr, ++identification);
        });
    }
    void TearDown() override {
        // The hook holds `this`, so it is removed before the fixture goes away.
        pc::nic_sim_on_send(nullptr);
        dhcp_reset();
        fixture::TearDown();
    }

    // The seed the variant takes: the previous address (0), or a tick
    // deadline one second ahead.
    uint32_t seed() const { return net_variant::dhcp_seed_from_clock ? deadline_after_seconds(1) : 0; }

    // A DHCP server: offers `offer_options`, acknowledges with
    // `ack_options`.
    void dhcp_server(std::vector<option> offer_options, std::vector<option> ack_options) {
        // The lists are captured by value, because the lambda outlives this call. Whatever is not
        // a DISCOVER is acknowledged, and the message type is put in front of the given options.
        serve = [offer_options, ack_options](const request_seen& r) -> std::vector<bytes> {
            if (r.type() == dhcp_discover) {
                auto o = offer_options;
                o.insert(o.begin(), type(dhcp_offer));
                return {make_reply(r.message, offered_ip, o)};
            }
            auto a = ack_options;
            a.insert(a.begin(), type(dhcp_ack));
            return {make_reply(r.message, offered_ip, a)};
        };
    }

    // Runs the stack as the heartbeat does for `seconds` of stack time.
    void run_for(uint32_t seconds) {
        // Uses the stack's own rate of 1165/64 ticks a second, so lease times can be compared
        // directly: 300 seconds become 349500 >> 6 = 5460 ticks.
        const uint32_t until = deadline_after_seconds(0) + (seconds * 1165u >> 6);
        while (now() < until) {
            // A step of 50 ms is shorter than a tick of about 55 ms, so no tick goes by without a
            // poll.
            pc::advance_ns(50'000'000);
            poll();
        }
    }
    double elapsed() const { return double(pc::now_ns() - start_ns) / 1e9; }

    // Returns the replies to one request, possibly none. Left empty, it stands for a server that
    // never answers.
    std::function<std::vector<bytes>(const request_seen&)> serve;
    std::vector<request_seen> requests;
    // Tests move this forward to measure times from a later event, such as the ACK.
    uint64_t start_ns = 0;
    uint16_t identification = 0x100;
};

// The reply carries a mask but no option 53, which makes the client take the address without
// sending a request.
TEST_F(Dhcp, APlainBootpReplyConfiguresTheStationAtOnce) {
    serve = [](const request_seen& r) {
        return std::vector<bytes>{make_reply(r.message, offered_ip, {{1, address(0xFFFFFF00)}})};
    };
    // Taken before the call, since the clock variant's seed depends on the current tick.
    const uint32_t expected_seed = seed();
    EXPECT_EQ(dhcp_configure(), 0);
    EXPECT_EQ(cfg_my_ip, offered_ip);
    EXPECT_EQ(cfg_netmask, 0xFFFFFF00u);
    EXPECT_EQ(dhcp_request_sent, 0);
    // An empty list shows that the client closed its socket on the way out.
    EXPECT_EQ(udp_list, nullptr);
    ASSERT_EQ(requests.size(), 1u);

    const bytes& m = requests[0].message;
    ASSERT_EQ(m.size(), 548u);
    EXPECT_EQ(requests[0].to, 0xFFFFFFFFu);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 1);
    EXPECT_EQ(m[2], 6);
    EXPECT_EQ(host_get32(&m[4]), expected_seed) << "the seed's bytes, low byte first";
    EXPECT_EQ(requests[0].secs(), 1);
    EXPECT_EQ(bytes(m.begin() + 28, m.begin() + 34), bytes(pkt_my_hw, pkt_my_hw + 6));
    // The cookie is followed directly by option 53 with the value 1 and the end option.
    EXPECT_EQ(bytes(m.begin() + 236, m.begin() + 244), (bytes{99, 130, 83, 99, 53, 1, 1, 255}));
}

// The ACK repeats the router, name server and cookie server options with 10.0.0.99. None of these
// may show up in the settings, because the lists of the offer were taken first.
TEST_F(Dhcp, TheOfferIsRequestedAndItsOptionsTakenOnce) {
    dhcp_server({{1, address(0xFFFFFF00)},
                 {3, {10, 0, 0, 1, 10, 0, 0, 254}},
                 {6, {10, 0, 0, 53, 10, 0, 0, 54}},
                 {8, {10, 0, 0, 17}},
                 {12, text("pc7.lab.example")},
                 {54, address(server_ip)},
                 {59, address(7200)}},
                {{3, {10, 0, 0, 99}}, {6, {10, 0, 0, 99}}, {8, {10, 0, 0, 99}}, {54, address(server_ip)},
                 {59, address(7200)}});
    EXPECT_EQ(dhcp_configure(), 0);
    EXPECT_EQ(cfg_my_ip, offered_ip);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].type(), dhcp_request);
    EXPECT_EQ(bytes(requests[1].message.begin() + 4, requests[1].message.begin() + 8),
              bytes(requests[0].message.begin() + 4, requests[0].message.begin() + 8));
    EXPECT_EQ(requests[1].options(), (bytes{53, 1, 3, 55, 6, 1, 3, 6, 42, 12, 15, 0, 50, 4, 10, 0, 0, 66, 54, 4,
                                            10, 0, 0, 1, 255}));
    // Still zero at start-up: the address is only named in option 50 until the server has
    // confirmed it.
    EXPECT_EQ(wire_get32(&requests[1].message[12]), 0u);  // ciaddr

    // The offer lists two routers, but only the first becomes a gateway.
    ASSERT_EQ(arp_gateway_count, 1);
    EXPECT_EQ(arp_gateways[0].gateway, 0x0A000001u);
    ASSERT_EQ(cfg_nameserver_count, 2);
    EXPECT_EQ(cfg_nameservers[0], 0x0A000035u);
    EXPECT_EQ(cfg_nameservers[1], 0x0A000036u);
    ASSERT_EQ(cfg_cookie_count, 1);
    EXPECT_EQ(cfg_cookie_servers[0], 0x0A000011u);
    EXPECT_STREQ(cfg_hostname, "pc7");
    EXPECT_STREQ(cfg_domains, "lab.example");
    EXPECT_EQ(dhcp_server_id, server_ip);
    EXPECT_EQ(dhcp_lease, 7200u);
    EXPECT_EQ(udp_list, nullptr);
}

// The first half has a list before the exchange, so the domain part of the host name is dropped
// while the host itself is still set. The second half starts without a list and fills it from
// option 15.
TEST_F(Dhcp, AConfiguredDomainListIsKeptAndTheDomainOptionFillsAnEmptyOne) {
    dhcp_server({{12, text("pc7.lab.example")}}, {});
    cfg_domains = "mine.example";
    EXPECT_EQ(dhcp_configure(), 0);
    EXPECT_STREQ(cfg_domains, "mine.example");
    EXPECT_STREQ(cfg_hostname, "pc7");

    dhcp_reset();
    // dhcp_reset leaves the cfg_ values alone, so the list is emptied by hand.
    cfg_domains = nullptr;
    dhcp_server({{15, text("corp.example")}}, {});
    EXPECT_EQ(dhcp_configure(), 0);
    EXPECT_STREQ(cfg_domains, "corp.example");
}

// No server answers here, so the client resends until the 30-second limit and returns 1 with no
// address.
TEST_F(Dhcp, UnansweredRequestsAreResentOnTheScheduleOfTheSeed) {
    uint32_t s = seed();
    EXPECT_EQ(dhcp_configure(), 1);
    EXPECT_NEAR(elapsed(), 30, 0.2);
    EXPECT_EQ(cfg_my_ip, 0u);
    EXPECT_EQ(udp_list, nullptr);

    std::vector<std::pair<double, uint16_t>> expected;  // time and secs of each send
    uint32_t step = (s & 7) + 7, growth = (s >> 5) & 7, t = 0;
    uint16_t secs = 1;
    while (t < 30) {
        expected.push_back({double(t), secs});
        // Same order as in the client: secs advances by the old step, the time by the grown one.
        // Swapping the two would shift the expected values whenever growth is not 0.
        secs = uint16_t(secs + step);
        step += growth;
        t += step;
    }
    if constexpr (!net_variant::dhcp_seed_from_clock) {
        // Seed 0 gives step 7 and growth 0; the send at 28 is the last one before the limit.
        const std::vector<std::pair<double, uint16_t>> every_seven = {{0, 1}, {7, 8}, {14, 15}, {21, 22}, {28, 29}};
        EXPECT_EQ(expected, every_seven);
    }
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The tolerance widens with each send, because the rounding of each wait to ticks and
        // polls adds up.
        EXPECT_NEAR(requests[i].seconds, expected[i].first, 0.1 * double(i + 1)) << i;
        EXPECT_EQ(requests[i].secs(), expected[i].second) << i;
        EXPECT_EQ(host_get32(&requests[i].message[4]), s) << i;
    }
}

// The console-status call by which DOS notices Ctrl-Break is a DOS call
// like any other: a thread makes it inside the DOS guard.
TEST_F(Dhcp, EveryConsoleStatusCallWhileWaitingIsMadeInsideTheDosGuard) {
    dos_console_watch::install();
    EXPECT_EQ(dhcp_configure(), 1);
    // Makes sure the check on unguarded calls below has calls to judge.
    EXPECT_GT(dos_console_watch::calls, 0);
    EXPECT_EQ(dos_console_watch::unguarded, 0);
}

TEST_F(Dhcp, RepliesThatDoNotFitAreIgnoredAndWaitingGoesOn) {
    // One reply to each (re)sent DISCOVER; only the last one fits.
    cfg_bootp_timeout = 120;
    // Each rejected reply leaves the client waiting until its next resend, which draws the next
    // reply from the switch. The counter is static and so survives between calls; secs 1 marks the
    // first DISCOVER and sets it back to 0.
    serve = [](const request_seen& r) -> std::vector<bytes> {
        static int sends;
        sends = r.secs() == 1 ? 0 : sends + 1;
        bytes reply = make_reply(r.message, offered_ip, {});
        switch (sends) {
        case 0: reply[4] ^= 0xFF; break;      // another exchange's xid
        case 1: reply.resize(299); break;     // too short
        case 2: wire_put32(&reply[16], 0); break;  // zero address
        // Before a request the client expects an offer, so this type clears the address it came
        // with.
        case 3: reply = make_reply(r.message, offered_ip + 1, {type(dhcp_ack)}); break;  // an ack before any request
        default: wire_put32(&reply[16], offered_ip + 2); break;  // plain BOOTP: taken
        }
        return {reply};
    };
    EXPECT_EQ(dhcp_configure(), 0);
    // The + 2 belongs to the last reply alone, so the address shows which one was taken.
    EXPECT_EQ(cfg_my_ip, offered_ip + 2);
    // Only the zero address is reported on the screen; the other three are dropped silently.
    EXPECT_EQ(teletype_capture::text, "Rejecting zero address\r\n");
    EXPECT_EQ(requests.size(), 5u);
}

TEST_F(Dhcp, OptionsArReadOnlyInsideTheirLengthsAndTheBytesReceived) {
    serve = [](const request_seen& r) -> std::vector<bytes> {
        bytes reply = make_reply(r.message, offered_ip, {{12, text("host")}, {1, address(0xFFFF0000)}});
        // A last option whose length runs past the datagram: the walk ends.
        const size_t end = 240 + 6 + 6;
        // Overwrites the end option: 240 plus six bytes each for the host name and the mask puts
        // it at 252.
        reply[end] = 15;
        reply[end + 1] = 200;
        reply.resize(end + 2 + 20, 'x');
        // Brings the datagram to the 300 bytes the client insists on. The claimed data would end
        // at 454 and so still runs past it.
        reply.resize(std::max<size_t>(reply.size(), 300), 'y');
        return {reply};
    };
    EXPECT_EQ(dhcp_configure(), 0);
    EXPECT_STREQ(cfg_hostname, "host");
    EXPECT_EQ(cfg_netmask, 0xFFFF0000u);
    // The cut-off option 15 was not handed on, while the two options before it were applied.
    EXPECT_EQ(cfg_domains, nullptr);
}

// A station that obtained its address by DHCP with a lease of `lease`
// seconds (none when 0); later requests go to `renew`.
class DhcpLease : public Dhcp {
protected:
    // Completes the start-up exchange with the fixture's server, then swaps in `renew` and forgets
    // the start-up requests, so counts and times in the tests concern renewals only.
    void lease_for(uint32_t lease, std::function<std::vector<bytes>(const request_seen&)> renew = nullptr) {
        std::vector<option> ack = {{54, address(server_ip)}};
        if (lease) ack.push_back({59, address(lease)});
        dhcp_server({{54, address(server_ip)}}, ack);
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(dhcp_configure(), 0);
        serve = renew;
        requests.clear();
        start_ns = pc::now_ns();
        poll();  // the first check starts the count
    }
    static bytes renewal_ack(const request_seen& r, std::vector<option> options) {
        options.insert(options.begin(), type(dhcp_ack));
        return make_reply(r.message, offered_ip, options);
    }
};

// A lease of 7200 seconds has its half at 3600, exactly one longest interval; 600 has it at 300,
// well inside one.
TEST_F(DhcpLease, TheFirstRenewalGoesOutAfterHalfTheLeaseCheckedAtMostHourly) {
    struct lease_case {
        uint32_t lease;
        double first_renewal;
    };
    for (const lease_case c : {lease_case{7200, 3600}, lease_case{600, 300}}) {
        dhcp_reset();
        lease_for(c.lease);
        run_for(uint32_t(c.first_renewal) + 5);
        ASSERT_EQ(requests.size(), 1u) << c.lease;
        // Stack seconds are 1165/64 ticks, a little shorter than the timer's.
        EXPECT_NEAR(requests[0].seconds, c.first_renewal, 1.0) << c.lease;
        const request_seen& r = requests[0];
        EXPECT_EQ(r.to, server_ip);
        EXPECT_EQ(r.type(), dhcp_request);
        // Unlike the start-up request, a renewal carries the station's address in the header.
        EXPECT_EQ(wire_get32(&r.message[12]), offered_ip);  // ciaddr
        EXPECT_EQ(r.secs(), 1);
        // The identifier starts as the address with its bytes swapped and is raised before each
        // send, so the first renewal has that value plus 1.
        EXPECT_EQ(host_get32(&r.message[4]), net_swap32(offered_ip) + 1);
        // The same options as at start-up, less the parameter list.
        EXPECT_EQ(r.options(), (bytes{53, 1, 3, 0, 50, 4, 10, 0, 0, 66, 54, 4, 10, 0, 0, 1, 255}));
    }
}

// The first renewal at 300 brings a lease of 1000, whose half ends at 300 + 500 = 800. The run
// stops at 810, before a third would be due.
TEST_F(DhcpLease, AnAcknowledgedRenewalStartsTheCountAgain) {
    lease_for(600, [](const request_seen& r) { return std::vector<bytes>{renewal_ack(r, {{59, address(1000)}})}; });
    run_for(810);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NEAR(requests[0].seconds, 300, 0.5);
    EXPECT_NEAR(requests[1].seconds, 800, 0.5);  // half of the new 1000 seconds later
    EXPECT_EQ(host_get32(&requests[1].message[4]), net_swap32(offered_ip) + 2);
    EXPECT_EQ(dhcp_expired, 0);
}

// The ACK is ignored for want of option 59, so the old count goes on. What remains after each
// check is 300, 150, 75, 38 and so on, until less than 2 seconds are left near 599.
TEST_F(DhcpLease, AnAckWithoutALeaseTimeIsNotTakenAndTheLeaseRunsOut) {
    lease_for(600, [](const request_seen& r) { return std::vector<bytes>{renewal_ack(r, {})}; });
    // An unrelated socket, opened while the lease still holds, to show how the expiry reaches
    // other users of the stack.
    net_socket waiting{};
    ASSERT_EQ(udp_open(&waiting, 0, server_ip, 9, nullptr), 1);
    run_for(598);
    EXPECT_EQ(dhcp_expired, 0);
    run_for(3);
    EXPECT_EQ(dhcp_expired, 1);
    // Renewals at half of what remained each time: 300, 450, 525, ...
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NEAR(requests[1].seconds, 450, 0.5);
    EXPECT_NEAR(requests[2].seconds, 525, 0.5);
    EXPECT_NEAR(elapsed(), 601, 0.5);
    EXPECT_NE(teletype_capture::text.find("\n\rDHCP lease expired, network disabled\n\r"), std::string::npos);

    EXPECT_EQ(stack_poll(&waiting), 0);
    EXPECT_STREQ(waiting.message, "DHCP lease expired");
    EXPECT_EQ(dhcp_lease_check(), 1);
    const size_t sent_before = requests.size();
    // Once expired, the lease check returns before it can send another renewal.
    run_for(3600);
    EXPECT_EQ(requests.size(), sent_before);
}

// The renewal goes out at 300 and the refusal cuts the remaining 300 seconds to nothing. The
// refused flag matters here: with the interval at 0, the check would otherwise start a new count
// instead of expiring.
TEST_F(DhcpLease, ANakEndsTheLeaseAtTheNextCheck) {
    lease_for(600, [](const request_seen& r) {
        return std::vector<bytes>{make_reply(r.message, offered_ip, {type(dhcp_nak)})};
    });
    run_for(299);
    EXPECT_EQ(dhcp_expired, 0);
    run_for(2);
    EXPECT_EQ(dhcp_expired, 1);
    EXPECT_EQ(requests.size(), 1u);
}

// Servers broadcast their refusals with yiaddr 0 (dnsmasq among them), so
// the client must take a NAK in that form too, but only from its server.
TEST_F(DhcpLease, ANakBroadcastWithoutAnAddressEndsTheLeaseWhenItComesFromTheServer) {
    struct nak_case {
        uint32_t source;
        bool ends_the_lease;
    };
    for (const nak_case c : {nak_case{server_ip, true}, nak_case{server_ip + 9, false}}) {
        dhcp_reset();
        lease_for(600, [c](const request_seen& r) {
            station::ip_spec spec;
            spec.source = c.source;
            spec.destination = 0xFFFFFFFF;
            const bytes nak = make_reply(r.message, 0, {type(dhcp_nak)});
            // Sent as a broadcast at both the Ethernet and the IP level, past send_reply; the
            // empty list returned below keeps the fixture from answering as well.
            pc::nic_sim_inject(station::ethernet(station::make_udp_ip(67, 68, nak, spec), 0x0800, broadcast_hw));
            return std::vector<bytes>{};
        });
        run_for(301);
        EXPECT_EQ(dhcp_expired, c.ends_the_lease ? 1 : 0) << std::hex << c.source;
        // The run ends at 301, before the unrefused lease would ask again at 450.
        EXPECT_EQ(requests.size(), 1u);
    }
}

// The lease is the ACK's, counted from the ACK, whatever the offer said;
// a server that stays silent after the ACK lets it run out on time.
TEST_F(DhcpLease, TheLeaseIsTheAcksAndCountsFromTheAckWhateverTheOfferSaid) {
    // No elapsed time is negative, so this value cannot be mistaken for a measured one.
    constexpr double never = -1;
    struct lease_case {
        uint32_t offered;       // the offer's option 59 (0: none)
        uint32_t acked;         // the ACK's option 59 (0: none)
        double first_renewal;   // seconds after the ACK
        double expiry;          // likewise
    };
    const lease_case cases[] = {
        {7200, 600, 300, 600},
        {600, 7200, 3600, 7200},
        {0, 600, 300, 600},
        {600, 0, never, never},
        {7200, 0, never, never},
        {600, 600, 300, 600},
    };
    for (const lease_case& c : cases) {
        dhcp_reset();
        teletype_capture::text.clear();
        requests.clear();
        start_ns = pc::now_ns();
        std::vector<option> offer = {{54, address(server_ip)}}, ack = {{54, address(server_ip)}};
        if (c.offered) offer.push_back({59, address(c.offered)});
        if (c.acked) ack.push_back({59, address(c.acked)});
        // Only the REQUEST sent again is acknowledged, so the stack polls
        // for seconds between the offer and the ACK.
        serve = [offer, ack, requests_seen = 0](const request_seen& r) mutable -> std::vector<bytes> {
            const bool discover = r.type() == dhcp_discover;
            // The counter lives in the lambda, which is made anew for each case. Leaving the first
            // REQUEST unanswered forces a resend, hence three messages: DISCOVER, REQUEST,
            // REQUEST.
            if (!discover && ++requests_seen < 2) return {};
            auto o = discover ? offer : ack;
            o.insert(o.begin(), type(discover ? dhcp_offer : dhcp_ack));
            return {make_reply(r.message, offered_ip, o)};
        };
        ASSERT_EQ(dhcp_configure(), 0);
        ASSERT_EQ(requests.size(), 3u);
        ASSERT_GE(requests[2].seconds - requests[1].seconds, 5.0);
        serve = nullptr;  // silent from now on
        requests.clear();
        start_ns = pc::now_ns();
        double expired_at = never;
        // Runs a fifth past the longest time in play, for example 8640 seconds for 7200, so that a
        // lease kept too long would show.
        const double horizon = std::max({c.offered, c.acked, 600u}) * 1.2;
        while (elapsed() < horizon && expired_at == never) {
            // Expiry is noticed in steps of a second, which the tolerance of 3 below allows for.
            run_for(1);
            if (dhcp_expired) expired_at = elapsed();
        }
        const std::string which = std::to_string(c.offered) + "/" + std::to_string(c.acked);
        if (c.first_renewal == never) {
            EXPECT_TRUE(requests.empty()) << which;
        } else {
            ASSERT_FALSE(requests.empty()) << which;
            EXPECT_NEAR(requests[0].seconds, c.first_renewal, 2.0) << which;
        }
        if (c.expiry == never) EXPECT_EQ(expired_at, never) << which;
        else EXPECT_NEAR(expired_at, c.expiry, 3.0) << which;
        // A count that went below zero would show up as a huge unsigned value. With no lease in
        // the ACK the limit is 1.
        EXPECT_LE(dhcp_lease, std::max(c.acked, 1u)) << which << ": the count never wraps";
    }
}

// With a lease of 0 both the half and the interval stay 0, so each check starts the count afresh
// and returns without sending or expiring.
TEST_F(DhcpLease, AStartupAckWithoutALeaseTimeIsNeverRenewedAndNeverExpires) {
    lease_for(0);
    run_for(4 * 3600);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(dhcp_expired, 0);
    EXPECT_EQ(dhcp_lease_check(), 0);
}

// No request was sent, so dhcp_acked stays 0 and the lease check returns before it counts
// anything.
TEST_F(DhcpLease, PlainBootpHasNoLeaseToKeep) {
    serve = [](const request_seen& r) { return std::vector<bytes>{make_reply(r.message, offered_ip, {})}; };
    ASSERT_EQ(dhcp_configure(), 0);
    requests.clear();
    run_for(3600);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(dhcp_lease_check(), 0);
}

}  // namespace
