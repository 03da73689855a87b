// TFTPXFER's downloads from libslirp's own TFTP server (PC_TFTP), which
// answers from its request port 69; no privileges are needed.
#include "tests/tftp/interop_station.h"

namespace {

using namespace tftp_interop;

constexpr uint32_t station_ip = 0x0A00020F;  // 10.0.2.15, slirp's first guest address
constexpr uint32_t server_ip = 0x0A000202;   // 10.0.2.2, slirp's gateway and TFTP server

class SlirpTftp : public interop_station {
protected:
    void SetUp() override {
        served = temporary_directory("slirp-tftp");
        ASSERT_FALSE(served.empty());
        start("slirp", station_ip, 0xFFFFFF00, served);
    }
    void TearDown() override {
        interop_station::TearDown();
        if (!served.empty()) interop::sh("rm -rf " + served);
    }
    std::string remote(const std::string& name) const { return served + "/" + name; }
    std::string served;
};

class SlirpTftpSizes : public SlirpTftp, public ::testing::WithParamInterface<size_t> {};

TEST_P(SlirpTftpSizes, GetArrivesByteForByte) {
    const std::string name = "F" + std::to_string(GetParam()) + ".BIN";
    const bytes data = pattern(GetParam(), 3);
    write_file(remote(name), data);
    ASSERT_EQ(tftp_transfer(server_ip, tftp_kind_read, name.c_str()), 0);
    EXPECT_EQ(read_file(local(name)), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlirpTftpSizes, ::testing::Values(0, 1, 511, 512, 513, 1024, 100000));

TEST_F(SlirpTftp, AMissingRemoteFileFailsTheDownload) {
    EXPECT_EQ(tftp_transfer(server_ip, tftp_kind_read, "NOPE.BIN"), -1);
    EXPECT_FALSE(file_exists(local("NOPE.BIN")));
}

// libslirp's server serves files only and ignores a write request: the
// upload fails after its resends.
TEST_F(SlirpTftp, AnUploadIsIgnoredAndFails) {
    write_file(local("UP.BIN"), pattern(700, 5));
    EXPECT_EQ(tftp_transfer(server_ip, tftp_kind_write, "UP.BIN"), -1);
    EXPECT_FALSE(file_exists(remote("UP.BIN")));
}

}  // namespace
