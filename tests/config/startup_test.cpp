// The stack's start-up with no configuration file, against real servers:
// dnsmasq in another network namespace over tap gives the address, the
// router, the name server and the domain, answers a name lookup and renews
// a short lease; libslirp's DHCP server gives 10.0.2.15; with no server at
// all the program ends with status 3 after the three messages.
#include "tests/link/interop.h"

#include <optional>
#include <string>

#include "net/arp.h"
#include "net/config_vars.h"
#include "net/dhcp/dhcp.h"
#include "net/dns/dns.h"
#include "net/idle.h"
#include "net/net_core.h"
#include "net/poll.h"
#include "net/startup.h"
#include "net/udp.h"
#include "net/ticks.h"
#include "net/tests/start_undo.h"
#include "net/tests/teletype_capture.h"
#include "pc/clock.h"
#include "pc/rtl/rtl.h"

namespace {

constexpr uint32_t linux_address = 0x0AC70201;   // 10.199.2.1, dnsmasq's side
constexpr uint32_t served_address = 0x0AC7024D;  // 10.199.2.77, printer.lumbra.test

// The stack as at load, on a machine with an empty drive C: (no file to
// find) and the real clock.
class startup_fixture : public ::testing::Test {
protected:
    void start_machine(const std::string& net) {
        char pattern[] = "/tmp/config_interop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        pc::machine_options options;
        options.virtual_clock = false;
        options.net.net = net;
        options.net.pcap_path = interop::capture_setting();
        options.drive_c = directory + "/drive";
        interop::sh("mkdir -p " + options.drive_c);
        pc::reset_machine(options);
        cfg_reset_defaults();
        arp_clear_cache();
        dhcp_reset();
        dns_cache_clear();
        net_started = 0;
        net_core_started = 0;
        udp_list = nullptr;
        pc::enable();
    }
    void TearDown() override {
        undo_net_startup();
        if (!directory.empty()) interop::sh("rm -rf " + directory);
    }

    // Runs the stack, as the heartbeat does, for `seconds` of real time.
    static void run_for(double seconds) {
        const uint64_t until = pc::now_ns() + uint64_t(seconds * 1e9);
        while (pc::now_ns() < until) {
            const uint64_t mark = net_activity_mark();
            stack_poll(nullptr);
            net_idle_since(mark);
        }
    }

    std::string directory;
};

class StartupOnTap : public startup_fixture {
protected:
    void SetUp() override {
        const std::string why = interop::why_no_namespaces({"ip", "dnsmasq"});
        if (!why.empty()) GTEST_SKIP() << why;
        tap = "cftap" + std::to_string(getpid() % 100000);
        spaces.emplace("config");
        start_machine("tap:" + tap);
        ASSERT_TRUE(interop::move_device(tap, spaces->peer, "10.199.2.1/24"));
        ASSERT_EQ(interop::sh(spaces->peer.run("ip link set lo up")), 0);
    }

    // dnsmasq on the tap device: leases from 10.199.2.50 with a router, a
    // name server and a domain for two minutes, the rebinding time `t2`
    // seconds (0: dnsmasq's own, seven eighths of the lease), and one name
    // of its own.
    void start_dnsmasq(int t2, const std::string& range = "10.199.2.50,10.199.2.60") {
        const std::string times = t2 ? " --dhcp-option=option:T1," + std::to_string(t2 / 2) +
                                           " --dhcp-option=option:T2," + std::to_string(t2)
                                     : "";
        const std::string log = directory + "/dnsmasq.log";
        server.emplace(spaces->peer.run(
            "dnsmasq --no-daemon --conf-file=/dev/null --user=root --bind-interfaces --interface=" + tap +
            " --except-interface=lo --no-resolv --no-hosts --dhcp-authoritative --no-ping"
            " --dhcp-range=" + range + ",255.255.255.0,2m"
            " --dhcp-option=option:router,10.199.2.1 --dhcp-option=option:dns-server,10.199.2.1" +
            times + " --domain=lumbra.test --host-record=printer.lumbra.test,10.199.2.77"
            " --dhcp-leasefile=" + directory + "/leases --pid-file=" + directory + "/dnsmasq.pid" +
            " --log-dhcp --log-queries --log-facility=" + log + " > " + directory + "/dnsmasq.out 2>&1"));
        // Ready once it has bound its DHCP port.
        for (int i = 0; i < 50; ++i) {
            if (interop::read_file(log).find("DHCP, IP range") != std::string::npos) break;
            usleep(100000);
        }
    }
    std::string dnsmasq_log() const { return interop::read_file(directory + "/dnsmasq.log"); }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::string tap;
    std::optional<interop::namespace_pair> spaces;
    std::optional<interop::background> server;
};

TEST_F(StartupOnTap, WithoutAFileTheStationTakesItsSettingsFromDnsmasqAndResolvesItsName) {
    start_dnsmasq(0);
    ASSERT_EQ(net_startup(), 0) << dnsmasq_log();
    EXPECT_GE(cfg_my_ip, 0x0AC70232u);
    EXPECT_LE(cfg_my_ip, 0x0AC7023Cu);
    EXPECT_EQ(cfg_netmask, 0xFFFFFF00u);
    ASSERT_EQ(arp_gateway_count, 1);
    EXPECT_EQ(arp_gateways[0].gateway, linux_address);
    ASSERT_EQ(cfg_nameserver_count, 1);
    EXPECT_EQ(cfg_nameservers[0], linux_address);
    ASSERT_NE(cfg_domains, nullptr);
    EXPECT_STREQ(cfg_domains, "lumbra.test");
    EXPECT_EQ(dhcp_server_id, linux_address);
    EXPECT_EQ(dhcp_lease, 105u) << "the rebinding time is taken as the lease";

    char name[] = "printer";
    EXPECT_EQ(dns_resolve(name), served_address) << dnsmasq_log();
    EXPECT_NE(dnsmasq_log().find("query[A] printer.lumbra.test"), std::string::npos) << dnsmasq_log();
}

TEST_F(StartupOnTap, AShortLeaseIsRenewedAndTheAddressKept) {
    start_dnsmasq(10);  // renewal requests every 5 seconds
    ASSERT_EQ(net_startup(), 0) << dnsmasq_log();
    const uint32_t address = cfg_my_ip;
    EXPECT_EQ(dhcp_lease, 10u);
    run_for(12);
    EXPECT_EQ(cfg_my_ip, address);
    EXPECT_EQ(dhcp_expired, 0);
    const std::string log = dnsmasq_log();
    // The start-up exchange and at least two renewals, each acknowledged.
    EXPECT_GE(count(log, "DHCPREQUEST("), 3) << log;
    EXPECT_GE(count(log, "DHCPACK("), 3) << log;
    EXPECT_EQ(dhcp_lease_check(), 0);
}

// dnsmasq, started again with other addresses and no memory of the lease,
// refuses the renewal with a broadcast DHCPNAK: the station gives the
// address up then, not only when the lease runs out at 9 seconds.
TEST_F(StartupOnTap, ARenewalRefusedByTheServerEndsTheLeaseAtOnce) {
    start_dnsmasq(10);  // the first renewal request after 5 seconds
    ASSERT_EQ(net_startup(), 0) << dnsmasq_log();
    const uint64_t started = pc::now_ns();
    // The shell that started it may outlive a signal meant for dnsmasq.
    interop::sh("pkill -f -- '--dhcp-leasefile=" + directory + "/leases'");
    server.reset();
    interop::sh("rm -f " + directory + "/leases " + directory + "/dnsmasq.log");
    start_dnsmasq(10, "10.199.2.100,10.199.2.110");
    while (!dhcp_expired && pc::now_ns() - started < 12'000'000'000u) run_for(0.1);
    const double seconds = double(pc::now_ns() - started) / 1e9;
    EXPECT_EQ(dhcp_expired, 1);
    EXPECT_LT(seconds, 7.0) << dnsmasq_log();
    EXPECT_GE(count(dnsmasq_log(), "DHCPNAK("), 1) << dnsmasq_log();
    EXPECT_EQ(dhcp_lease_check(), 1);
}

TEST_F(StartupOnTap, WithNoServerTheStartupEndsWithStatusThreeAfterTheThreeMessages) {
    cfg_bootp_timeout = 4;  // the default 30 seconds would only make the test slower
    EXPECT_EXIT(
        {
            teletype_to_stderr();
            net_startup_or_exit();
        },
        ::testing::ExitedWithCode(3),
        "Config file not found\n\rConfiguring through BOOTP/DHCP\r\nBOOTP/DHCP failed\r\n");
}

class StartupOnSlirp : public startup_fixture {
protected:
    void SetUp() override { start_machine("slirp"); }
};

TEST_F(StartupOnSlirp, LibslirpGivesTheStationItsAddressRouterAndNameServer) {
    ASSERT_EQ(net_startup(), 0);
    EXPECT_EQ(cfg_my_ip, 0x0A00020Fu);  // 10.0.2.15
    ASSERT_EQ(arp_gateway_count, 1);
    EXPECT_EQ(arp_gateways[0].gateway, 0x0A000202u);
    ASSERT_GE(cfg_nameserver_count, 1);
    EXPECT_EQ(cfg_nameservers[0], 0x0A000203u);
    EXPECT_EQ(dhcp_server_id, 0x0A000202u);
}

}  // namespace
