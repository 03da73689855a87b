// TFTPXFER's transfers against Debian's tftpd-hpa over tap: the server and
// the Linux end of the tap device live in a network namespace of the
// test's own; GET and PUT of files around the block size arrive byte for
// byte, and a missing file fails the transfer.
#include "tests/tftp/interop_station.h"

namespace {

using namespace tftp_interop;

constexpr uint32_t station_ip = 0x0AC70802;  // 10.199.8.2
constexpr uint32_t server_ip = 0x0AC70801;   // 10.199.8.1
constexpr const char* server_text = "10.199.8.1";

class TftpdHpa : public interop_station {
protected:
    void SetUp() override {
        const std::string why = interop::why_no_namespaces({"ip", "ss", "in.tftpd"});
        if (!why.empty()) GTEST_SKIP() << why;
        served = temporary_directory("tftpd-root");
        ASSERT_FALSE(served.empty());
        tap = "tftap" + std::to_string(getpid() % 100000);
        space.emplace("tftp_e2e");
        // The tap device is made in the namespace and the station attaches
        // to it there, so its Linux end is the server's interface.
        ASSERT_EQ(interop::sh(space->run("ip tuntap add dev " + tap + " mode tap")), 0);
        ASSERT_EQ(interop::sh(space->run("ip addr add 10.199.8.1/24 dev " + tap)), 0);
        ASSERT_EQ(interop::sh(space->run("ip link set " + tap + " up")), 0);
        ASSERT_EQ(interop::sh(space->run("ip link set lo up")), 0);
        // Foreground, on the tap address only, creating uploaded files, with
        // no checks beyond the file system's; exec makes the job's process
        // the server itself.
        server.emplace("exec " + space->run("in.tftpd -L -a 10.199.8.1:69 -c -p -u root -s " + served));
        ASSERT_TRUE(interop::poll_until([&] { return interop::sh(space->run("ss -uln | grep -q 10.199.8.1:69")) == 0; },
                                        100))
            << "tftpd-hpa did not start";
        inside.emplace(*space);
        start("tap:" + tap, station_ip, 0xFFFFFF00);
    }
    void TearDown() override {
        interop_station::TearDown();  // closes the tap before the namespace goes
        inside.reset();
        server.reset();  // the shell became tftpd itself: it is stopped by its id
        space.reset();
        if (!served.empty()) interop::sh("rm -rf " + served);
    }

    std::string remote(const std::string& name) const { return served + "/" + name; }

    std::string tap, served;
    std::optional<interop::scoped_netns> space;
    std::optional<interop::entered_netns> inside;
    std::optional<interop::background> server;
};

class TftpdHpaSizes : public TftpdHpa, public ::testing::WithParamInterface<size_t> {
protected:
    std::string name() const { return "F" + std::to_string(GetParam()) + ".BIN"; }
};

TEST_P(TftpdHpaSizes, GetArrivesByteForByte) {
    const bytes data = pattern(GetParam(), 7);
    write_file(remote(name()), data);
    chmod(remote(name()).c_str(), 0644);
    ASSERT_EQ(tftp_transfer(server_ip, tftp_kind_read, name().c_str()), 0);
    EXPECT_EQ(read_file(local(name())), data);
}

TEST_P(TftpdHpaSizes, PutArrivesByteForByte) {
    const bytes data = pattern(GetParam(), 29);
    write_file(local(name()), data);
    ASSERT_EQ(tftp_transfer(server_ip, tftp_kind_write, name().c_str()), 0);
    // The server has closed the file once it sent the last ACK.
    EXPECT_EQ(read_file(remote(name())), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TftpdHpaSizes, ::testing::Values(0, 1, 511, 512, 513, 1024, 100000));

TEST_F(TftpdHpa, AMissingRemoteFileFailsTheDownloadAndLeavesNoFile) {
    write_file(local("NOPE.BIN"), pattern(100, 1));  // an old copy goes first
    EXPECT_EQ(tftp_transfer(server_ip, tftp_kind_read, "NOPE.BIN"), -1);
    EXPECT_FALSE(file_exists(local("NOPE.BIN")));
}

}  // namespace
