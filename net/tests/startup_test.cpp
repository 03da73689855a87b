// The stack's start-up: the configuration file or BOOTP/DHCP, the exit
// statuses, the exit handler and the Ctrl-Break handler with its modes.
#include <string>

#include "net/config_file.h"
#include "net/net_core.h"
#include "net/dhcp/dhcp.h"
#include "net/dhcp/message.h"
#include "net/dns/dns.h"
#include "net/startup.h"
#include "net/dhcp/tests/peer.h"
#include "net/tests/drive_fixture.h"
#include "net/tests/start_undo.h"
#include "net/tests/teletype_capture.h"
#include "pc/clock.h"
#include "pc/nic/nic.h"
#include "pc/rtl/rtl.h"

namespace {

using namespace station;

// Runs the whole start-up on the simulated machine, with a configuration file written by the test
// or none, and with or without a BOOTP server on the wire. SetUp releases the packet driver and
// clears the start-up flags, because net_startup opens the driver itself and does nothing when the
// stack already runs. What the user would see is captured as teletype text and compared exactly.
// TearDown undoes the start-up, so a test may leave the stack running.
class Startup : public drive_fixture {
protected:
    void SetUp() override {
        drive_fixture::SetUp();
        pkt_release();  // the start-up opens the driver itself
        net_started = 0;
        net_core_started = 0;
        net_break_mode = 0;
        dhcp_reset();
        dns_cache_clear();
        cfg_my_ip = 0;
        teletype_capture::install();
        // Taken last, so that `elapsed` leaves out the time spent on the set-up.
        start_ns = pc::now_ns();
    }
    void TearDown() override {
        // The stack is stopped before the base class takes down what it runs on.
        undo_net_startup();
        drive_fixture::TearDown();
    }
    double elapsed() const { return double(pc::now_ns() - start_ns) / 1e9; }

    // A BOOTP server that gives every station `offered_ip`.
    void bootp_server() {
        pc::nic_sim_on_send([](const pc::frame_bytes& f) {
            sent_frame s{f};
            // Offset 2 of the UDP header is the destination port, and 67 is the BOOTP server's
            // port; other frames get no answer.
            if (!s.is_ip(ip_proto_udp) || wire_get16(s.payload() + 2) != 67) return;
            // The request begins after the 8 bytes of the UDP header.
            const bytes request(s.payload() + 8, s.payload() + s.payload_length());
            dhcp_peer::send_reply(dhcp_peer::make_reply(request, dhcp_peer::offered_ip, {}), 0, 1);
        });
    }
    static int bootp_requests(const std::vector<sent_frame>& frames) {
        int n = 0;
        for (const sent_frame& f : frames) n += f.is_ip(ip_proto_udp) && wire_get16(f.payload() + 2) == 67;
        return n;
    }
    uint64_t start_ns = 0;
};

TEST_F(Startup, WithoutFileOrServerItPrintsTheThreeMessagesAndFailsWithThree) {
    EXPECT_EQ(net_startup(), 3);
    EXPECT_EQ(teletype_capture::text, "Config file not found\n\rConfiguring through BOOTP/DHCP\r\nBOOTP/DHCP failed\r\n");
    // Virtual seconds: the attempts without an answer take about 30 before the start-up gives up.
    EXPECT_NEAR(elapsed(), 30, 0.3);
    EXPECT_EQ(net_started, 1) << "the exit handler still has the stack to shut down";
    EXPECT_EQ(cfg_use_bootp, 1);
}

TEST_F(Startup, AFailedStartupEndsTheProgramWithStatusThree) {
    // EXPECT_EXIT runs the block in a child process and matches its standard error, so the
    // teletype text has to be sent there first.
    EXPECT_EXIT(
        {
            teletype_to_stderr();
            net_startup_or_exit();
        },
        ::testing::ExitedWithCode(3), "Config file not found.*Configuring through BOOTP/DHCP.*BOOTP/DHCP failed");
}

TEST_F(Startup, WithoutAPacketDriverItFailsWithOneAndNothingElseIsDone) {
    pc::nic_stop();  // no driver on any interrupt
    // The file holds a usable address, so `cfg_my_ip` staying 0 shows that it was not read.
    write("LUMBRA.CFG", "MY_IP=10.0.0.7\n");
    EXPECT_EQ(net_startup(), 1);
    EXPECT_EQ(net_started, 0);
    EXPECT_EQ(cfg_my_ip, 0u) << "the file is not read";
    EXPECT_EQ(teletype_capture::text, "NO PACKET DRIVER FOUND\r\n");
    EXPECT_EXIT(net_startup_or_exit(), ::testing::ExitedWithCode(1), "");
}

TEST_F(Startup, AFileWithAnAddressConfiguresWithoutBootpAndASecondStartDoesNothing) {
    // Leftovers in the server table, the host name and the gateway table, none of which the file
    // sets, so only the start itself can have cleared them.
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, 0x0A000099);
    std::strcpy(cfg_hostname, "stale");
    arp_add_gateway(nullptr, 0x0A0000FE);
    write("LUMBRA.CFG", "MY_IP=10.0.0.7\nNETMASK=255.255.255.0\n");
    EXPECT_EQ(net_startup(), 0);
    EXPECT_EQ(cfg_my_ip, 0x0A000007u);
    EXPECT_EQ(cfg_nameserver_count, 0) << "the start empties the tables";
    EXPECT_STREQ(cfg_hostname, "");
    EXPECT_EQ(arp_gateway_count, 0);
    EXPECT_EQ(bootp_requests(sent()), 0);
    EXPECT_EQ(teletype_capture::text, "");
    EXPECT_EQ(net_break_mode, net_break_messages);

    write("LUMBRA.CFG", "MY_IP=10.0.0.8\n");
    EXPECT_EQ(net_startup(), 0);
    EXPECT_EQ(cfg_my_ip, 0x0A000007u);
}

TEST_F(Startup, AFileAskingForDhcpAndNoFileAtAllBothUseTheServer) {
    bootp_server();
    write("LUMBRA.CFG", "MY_IP=dhcp\nHOSTNAME=pc9\n");
    EXPECT_EQ(net_startup(), 0);
    EXPECT_EQ(cfg_my_ip, dhcp_peer::offered_ip);
    EXPECT_STREQ(cfg_hostname, "pc9");
    EXPECT_EQ(teletype_capture::text, "");

    // Clears the started flag; otherwise the next net_startup would return at once and not look
    // for the file.
    net_exit_handler();
    std::filesystem::remove(std::filesystem::path(root) / "LUMBRA.CFG");
    // Emptied so that the address checked below can come only from the second start.
    cfg_my_ip = 0;
    cfg_use_bootp = 0;
    EXPECT_EQ(net_startup(), 0);
    EXPECT_EQ(cfg_my_ip, dhcp_peer::offered_ip);
    EXPECT_EQ(teletype_capture::text, "Config file not found\n\rConfiguring through BOOTP/DHCP\r\n");
}

TEST_F(Startup, TheExitHandlerAbortsConnectionsAndReleasesTheDriverOnce) {
    write("LUMBRA.CFG", "MY_IP=10.0.0.7\n");
    ASSERT_EQ(net_startup(), 0);
    net_tcp_socket connection{};
    connection.kind = net_kind_tcp;
    connection.state = tcp_state_established;
    // The connection is put on the list by hand, as no peer takes part; the handler must abort it
    // and leave the list empty.
    tcp_list = &connection;
    net_exit_handler();
    EXPECT_EQ(tcp_list, nullptr);
    EXPECT_STREQ(connection.message, "TCP_ABORT");
    EXPECT_EQ(net_started, 0);
    EXPECT_EQ(net_core_started, 0);
    // The stack is already down, so this second call has nothing to do and prints nothing.
    net_exit_handler();
    EXPECT_EQ(teletype_capture::text, "") << "no second release";
}

TEST_F(Startup, TheBreakHandlerActsByModeAndWatch) {
    struct break_case {
        uint16_t mode;
        uint16_t watch;
        int goes_on;
        const char* message;
        uint16_t seen;
        bool stopped;
    };
    // In these rows 0x10 turns the messages on and 0x01 makes an unwatched break ignored. So 0x11
    // without a watch prints "Ctrl-Breaks ignored" and goes on, while 0x10 without a watch prints
    // "Terminating program" and stops the stack. With a watch the break is only recorded in
    // `net_break_seen`.
    const break_case cases[] = {
        {0x10, 1, 1, "\n\rInterrupting\n\r", 1, false},
        {0x00, 1, 1, "", 1, false},
        {0x11, 0, 1, "\n\rCtrl-Breaks ignored\n\r", 0, false},
        {0x01, 0, 1, "", 0, false},
        {0x10, 0, 0, "\n\rTerminating program\n\r", 0, true},
        {0x00, 0, 0, "", 0, true},
    };
    write("LUMBRA.CFG", "MY_IP=10.0.0.7\n");
    for (const break_case& c : cases) {
        // The fifth row stops the stack, so the sixth needs a new start.
        if (!net_started) {
            ASSERT_EQ(net_startup(), 0);
        }
        teletype_capture::text.clear();
        // Set after the start, because net_startup sets the break mode itself.
        net_break_mode = c.mode;
        net_break_watch = c.watch;
        net_break_seen = 0;
        EXPECT_EQ(net_break_handler() != 0, c.goes_on != 0) << c.mode << "/" << c.watch;
        EXPECT_EQ(teletype_capture::text, c.message) << c.mode << "/" << c.watch;
        EXPECT_EQ(net_break_seen, c.seen) << c.mode << "/" << c.watch;
        EXPECT_EQ(net_started == 0, c.stopped) << c.mode << "/" << c.watch;
    }
    // SetUp resets the mode but not the watch, so a value left here would reach the next test.
    net_break_watch = 0;
}

TEST_F(Startup, CtrlBreakDuringStartupEndsTheProgramUnlessAWaitWatchesForIt) {
    write("LUMBRA.CFG", "MY_IP=10.0.0.7\n");
    ASSERT_EQ(net_startup(), 0);
    // The program ends in the child process only; the stack started above still runs here for the
    // second half.
    EXPECT_EXIT(
        {
            teletype_to_stderr();
            pc::dos_raise_break();
            pc::kbhit();
        },
        ::testing::ExitedWithCode(pc::dos_break_exit_status), "Terminating program");

    // A name lookup watches for it: the break ends its waits instead.
    cfg_add_server(cfg_nameservers, &cfg_nameserver_count, 0x0A000035);
    cfg_netmask = 0xFFFFFF00;
    // With the server's hardware address already cached, the queries go out without an ARP
    // exchange.
    know(0x0A000035, peer_hw);
    int queries = 0;
    pc::nic_sim_on_send([&queries](const pc::frame_bytes& f) {
        sent_frame s{f};
        // The port test comes before the count, so `queries` counts DNS frames only and the break
        // is raised once, at the first of them.
        if (s.is_ip(ip_proto_udp) && wire_get16(s.payload() + 2) == 53 && ++queries == 1) pc::dos_raise_break();
    });
    char name[] = "pc1";
    EXPECT_EQ(dns_resolve(name), 0u);
    // All four queries still go out, but the break cuts the waits between them short, so the
    // lookup fails in under a second.
    EXPECT_EQ(queries, 4);
    EXPECT_LT(elapsed(), 1.0);
    EXPECT_EQ(teletype_capture::text, "\n\rInterrupting\n\r");
    EXPECT_EQ(net_started, 1);
}

}  // namespace
