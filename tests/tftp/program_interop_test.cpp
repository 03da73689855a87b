// The TFTPXFER program itself against tftpd-hpa over tap, started as a user
// would start it: its address and name server from TCP.CFG on drive C:,
// the server's name looked up at dnsmasq. Console lines and exit statuses
// as the user sees them.
#include "tests/tftp/interop_station.h"

namespace {

using namespace tftp_interop;

class ProgramOnTap : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = interop::why_no_namespaces({"ip", "ss", "in.tftpd", "dnsmasq"});
        if (!why.empty()) GTEST_SKIP() << why;
        served = temporary_directory("tftpd-root");
        drive = temporary_directory("tftp-drive");
        ASSERT_FALSE(served.empty() || drive.empty());
        tap = "tfprog" + std::to_string(getpid() % 10000);
        space.emplace("tftp_program");
        ASSERT_EQ(in("ip link set lo up"), 0);
        ASSERT_EQ(in("ip tuntap add dev " + tap + " mode tap"), 0);
        ASSERT_EQ(in("ip addr add 10.199.12.1/24 dev " + tap), 0);
        ASSERT_EQ(in("ip link set " + tap + " up"), 0);
        tftpd.emplace("exec " + space->run("in.tftpd -L -a 10.199.12.1:69 -c -p -u root -s " + served));
        // Names under .test are answered here alone: tftpserver.test and
        // files.test have an address, alias.test is another name of
        // files.test, every other one does not exist.
        dns.emplace("exec " + space->run("dnsmasq --no-daemon --no-resolv --no-hosts --bind-interfaces "
                                         "--listen-address=10.199.12.1 --local=/test/ "
                                         "--address=/tftpserver.test/10.199.12.1 "
                                         "--host-record=files.test,10.199.12.1 --cname=alias.test,files.test "
                                         "--pid-file= 2>/dev/null"));
        ASSERT_TRUE(interop::poll_until(
            [&] { return in("ss -uln | grep -q 10.199.12.1:69") == 0 && in("ss -uln | grep -q 10.199.12.1:53") == 0; },
            100))
            << "tftpd-hpa or dnsmasq did not start";
        write_text(drive + "/TCP.CFG",
                   "IP=10.199.12.2\r\nNETMASK=255.255.255.0\r\nNAMESERVER=10.199.12.1\r\nDOMAINTO=5\r\n");
    }
    void TearDown() override {
        tftpd.reset();
        dns.reset();
        space.reset();
        if (!served.empty()) interop::sh("rm -rf " + served);
        if (!drive.empty()) interop::sh("rm -rf " + drive);
    }

    int in(const std::string& command) const { return interop::sh(space->run(command)); }
    static void write_text(const std::string& path, const std::string& text) {
        write_file(path, bytes(text.begin(), text.end()));
    }

    // Runs TFTPXFER in the namespace with `arguments`; its exit status, and
    // its console output in `output`.
    int tftpxfer(const std::string& arguments) {
        const std::string log = drive + "/console.txt";
        const int status = in("env PC_NET=tap:" + tap + " PC_DRIVE_C=" + drive +
                              " PC_DISPLAY=headless PC_COM1=none PC_COM2=none PC_COM3=none " TFTPXFER_PATH " " +
                              arguments + " > " + log + " 2>&1");
        const bytes text = read_file(log);
        output.assign(text.begin(), text.end());
        return status;
    }

    std::string tap, served, drive, output;
    std::optional<interop::scoped_netns> space;
    std::optional<interop::background> tftpd, dns;
};

TEST_F(ProgramOnTap, GetsAFileFromAServerFoundByName) {
    const bytes data = pattern(3000, 41);
    write_file(served + "/NAMED.BIN", data);
    EXPECT_EQ(tftpxfer("GET tftpserver.test NAMED.BIN"), 0) << output;
    EXPECT_NE(output.find("Downloading NAMED.BIN from tftpserver.test...success"), std::string::npos) << output;
    EXPECT_EQ(read_file(drive + "/NAMED.BIN"), data);
}

// The reply names the alias's target first (CNAME), then its address.
TEST_F(ProgramOnTap, GetsAFileFromAServerFoundThroughAnAlias) {
    const bytes data = pattern(700, 45);
    write_file(served + "/ALIAS.BIN", data);
    EXPECT_EQ(tftpxfer("GET alias.test ALIAS.BIN"), 0) << output;
    EXPECT_NE(output.find("Downloading ALIAS.BIN from alias.test...success"), std::string::npos) << output;
    EXPECT_EQ(read_file(drive + "/ALIAS.BIN"), data);
}

TEST_F(ProgramOnTap, PutsAFileToAServerGivenByAddress) {
    const bytes data = pattern(1500, 43);
    write_file(drive + "/SENT.BIN", data);
    EXPECT_EQ(tftpxfer("put 10.199.12.1 SENT.BIN"), 0) << output;
    EXPECT_NE(output.find("Uploading SENT.BIN to 10.199.12.1...success"), std::string::npos) << output;
    EXPECT_EQ(read_file(served + "/SENT.BIN"), data);
}

TEST_F(ProgramOnTap, AMissingRemoteFileSaysFailedWithStatus2) {
    EXPECT_EQ(tftpxfer("GET 10.199.12.1 ABSENT.BIN"), 2) << output;
    EXPECT_NE(output.find("Downloading ABSENT.BIN from 10.199.12.1...failed"), std::string::npos) << output;
}

TEST_F(ProgramOnTap, AnUnresolvableHostSaysSoWithStatus3) {
    EXPECT_EQ(tftpxfer("GET nosuch.test A.BIN"), 3) << output;
    EXPECT_NE(output.find("ERROR: unable to resolve nosuch.test"), std::string::npos) << output;
    EXPECT_EQ(output.find("Downloading"), std::string::npos) << output;
}

}  // namespace
