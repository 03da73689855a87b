// TCP of the stack against Linux's own TCP. TCPSTATION runs on a TAP device
// in a network namespace that the test makes; Linux's side of the device
// holds 10.199.3.1 and Linux's clients (Python, socat) talk to the station
// at 10.199.3.2: a megabyte echoed intact, a megabyte each way with either
// side closing, the station connecting out to a Linux listener, 5% random
// loss on the link (a connection that survives it, 5 MB echoed within 30 s,
// 200 KB into discard whole), a Linux reset, and crafted segments from scapy.
#include "tests/link/interop.h"

#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

constexpr const char* linux_text = "10.199.3.1";
constexpr const char* station_text = "10.199.3.2";
constexpr int megabyte = 1 << 20;

class TcpAgainstLinux : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = interop::why_no_namespaces({"ip", "socat", "nft", "/usr/bin/python3"});
        if (!why.empty()) GTEST_SKIP() << why;
        tap = "tcptap" + std::to_string(getpid() % 100000);
        space.emplace("tcp_peer");
        ASSERT_EQ(interop::sh(in_space("ip link set lo up")), 0);
        ASSERT_EQ(interop::sh(in_space("ip tuntap add " + tap + " mode tap")), 0);
        ASSERT_EQ(interop::sh(in_space(std::string("ip addr add ") + linux_text + "/24 dev " + tap)), 0);
        ASSERT_EQ(interop::sh(in_space("ip link set " + tap + " up")), 0);
        char pattern[] = "/tmp/tcp_interop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }

    void TearDown() override {
        station.reset();
        if (!directory.empty()) interop::sh("rm -rf " + directory);
    }

    std::string in_space(const std::string& command) const { return space->run_shell(command); }
    std::string file(const char* name) const { return directory + "/" + name; }
    std::string station_log() const { return interop::read_file(file("station.log")); }

    // TCPSTATION with `arguments`, on the TAP device, its screen in
    // station.log; its CPU halts when idle, as it does by default.
    std::string station_command(const std::string& arguments) const {
        return "env PC_NET=tap:" + tap +
               " PC_DISPLAY=headless PC_COM1=none PC_COM2=none PC_COM3=none " + TCPSTATION_PATH + " " + arguments +
               " >> " + file("station.log") + " 2>&1 < /dev/null";
    }

    // Starts the serving station and waits until it answers a ping.
    void serve(int source_bytes = megabyte) {
        // exec all the way down, so that stopping the background job stops
        // the station itself.
        station.emplace("exec " + in_space("exec " + station_command(std::string("serve ") + station_text + " " +
                                                                     std::to_string(source_bytes))));
        for (int i = 0; i < 50; ++i) {
            if (interop::sh(in_space(std::string("ping -c 1 -W 1 ") + station_text + " >/dev/null 2>&1")) == 0)
                return;
            usleep(100000);
        }
        FAIL() << "the station does not answer: " << station_log();
    }

    // Runs peer.py in the namespace; its exit status, its line in `out`.
    int peer(const std::string& arguments, std::string& out) {
        const std::string output = file("peer.txt");
        const int status = interop::sh(in_space(std::string("timeout 150 /usr/bin/python3 ") + TCP_INTEROP_SCRIPTS +
                                                "/peer.py " + arguments + " > " + output + " 2>&1"));
        out = interop::read_file(output);
        return status;
    }

    // Waits up to `seconds` for `text` in the station's log.
    bool log_shows(const std::string& text, int seconds = 10) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (station_log().find(text) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    }

    // Linux's side of the link drops one frame in twenty at random, each way.
    void lose_five_percent_each_way() {
        const std::string rules = "nft add table inet loss && "
                                  "nft add chain inet loss in '{ type filter hook input priority 0; }' && "
                                  "nft add chain inet loss out '{ type filter hook output priority 0; }' && "
                                  "nft add rule inet loss in iifname " + tap + " numgen random mod 100 '<' 5 drop && "
                                  "nft add rule inet loss out oifname " + tap + " numgen random mod 100 '<' 5 drop";
        ASSERT_EQ(interop::sh(space->run("sh -c \"" + rules + "\"")), 0);
    }

    // The seconds in peer.py's line "... in S s".
    static double seconds_in(const std::string& out) {
        const size_t at = out.rfind(" in ");
        return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 4);
    }

    std::string tap;
    std::optional<interop::scoped_netns> space;
    std::optional<interop::background> station;
    std::string directory;
};

TEST_F(TcpAgainstLinux, AMegabyteSentToTheEchoComesBackIdenticalAndLinuxCloses) {
    serve();
    std::string out;
    EXPECT_EQ(peer(std::string("echo ") + station_text + " 7 " + std::to_string(megabyte), out), 0) << out;
    EXPECT_TRUE(log_shows("echo: 1048576 bytes")) << station_log();
}

TEST_F(TcpAgainstLinux, SocatSendsAMegabyteToDiscardAndTheStationCountsIt) {
    serve();
    ASSERT_EQ(interop::sh("head -c " + std::to_string(megabyte) + " /dev/urandom > " + file("in.bin")), 0);
    EXPECT_EQ(interop::sh(in_space(std::string("timeout 120 socat -u FILE:") + file("in.bin") + " TCP:" + station_text +
                                   ":9")),
              0);
    EXPECT_TRUE(log_shows("discard: 1048576 bytes")) << station_log();
}

TEST_F(TcpAgainstLinux, TheStationSendsAMegabyteAndClosesFirst) {
    serve();
    std::string out;
    EXPECT_EQ(peer(std::string("source ") + station_text + " 19 " + std::to_string(megabyte), out), 0) << out;
    EXPECT_TRUE(log_shows("source: 1048576 bytes sent")) << station_log();
}

TEST_F(TcpAgainstLinux, TheStationConnectsOutToALinuxEchoListener) {
    interop::background listener(in_space(std::string("timeout 120 socat TCP-LISTEN:5007,bind=") + linux_text +
                                          ",reuseaddr PIPE"));
    // Ready once it listens, rather than after a guessed pause.
    interop::poll_until(
        [&] { return interop::sh(in_space(std::string("ss -tln | grep -q ") + linux_text + ":5007")) == 0; }, 50);
    const int status = interop::sh(in_space("timeout 120 " + station_command(std::string("client ") + station_text +
                                                                             " " + linux_text + " 5007 " +
                                                                             std::to_string(megabyte))));
    EXPECT_EQ(status, 0) << station_log();
    EXPECT_NE(station_log().find("client: 1048576 of 1048576 bytes came back"), std::string::npos) << station_log();
}

TEST_F(TcpAgainstLinux, AConnectionSurvivesFivePercentRandomLossEachWay) {
    serve();
    ASSERT_NO_FATAL_FAILURE(lose_five_percent_each_way());
    std::string out;
    EXPECT_EQ(peer(std::string("echo ") + station_text + " 7 262144", out), 0) << out;
    std::cout << out;
    EXPECT_TRUE(log_shows("echo: 262144 bytes", 30)) << station_log();
}

// Each loss used to cost a whole time-out (a fifth of a second or more):
// 1 MB took 129 s. Selective and duplicate acknowledgements now bring the
// lost segment again at once, in both directions.
TEST_F(TcpAgainstLinux, FiveMegabytesEchoedAtFivePercentLossEachWayComeBackWithinThirtySeconds) {
    serve();
    ASSERT_NO_FATAL_FAILURE(lose_five_percent_each_way());
    std::string out;
    EXPECT_EQ(peer(std::string("echo ") + station_text + " 7 " + std::to_string(5 * megabyte), out), 0) << out;
    std::cout << out;
    const double seconds = seconds_in(out);
    EXPECT_GT(seconds, 0) << out;
    EXPECT_LT(seconds, 30) << out;
    EXPECT_TRUE(log_shows("echo: 5242880 bytes", 30)) << station_log();
}

// Into the discard service the station's window closes and opens again
// many times; when the update that opens it is lost, Linux probes the closed
// window and the station's answer carries the open one (before, the probes
// went unanswered and 200 KB stopped for good in five runs of five).
TEST_F(TcpAgainstLinux, TwoHundredKilobytesIntoDiscardAtFivePercentLossArriveWhole) {
    serve();
    ASSERT_NO_FATAL_FAILURE(lose_five_percent_each_way());
    ASSERT_EQ(interop::sh("head -c 204800 /dev/urandom > " + file("in.bin")), 0);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(interop::sh(in_space(std::string("timeout 60 socat -u FILE:") + file("in.bin") + " TCP:" +
                                       station_text + ":9")),
                  0)
            << "run " << run;
        EXPECT_TRUE(log_shows("discard: 204800 bytes", 30)) << station_log();
        interop::sh("truncate -s 0 " + file("station.log"));
    }
}

TEST_F(TcpAgainstLinux, ALinuxResetEndsTheConnectionAndTheServiceListensAgain) {
    serve();
    std::string out;
    EXPECT_EQ(peer(std::string("reset ") + station_text + " 7", out), 0) << out;
    EXPECT_TRUE(log_shows("echo: 16 bytes (Remote reset connection)")) << station_log();
    EXPECT_EQ(peer(std::string("echo ") + station_text + " 7 1000", out), 0) << out;
}

TEST_F(TcpAgainstLinux, CraftedSegmentsLeaveTheConnectionStateRight) {
    if (interop::sh("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-scapy";
    serve();
    std::string out;
    EXPECT_EQ(peer("crafted " + tap + " " + station_text + " 7", out), 0) << out << station_log();
    EXPECT_TRUE(log_shows("(Remote reset connection)")) << station_log();
}

}  // namespace
