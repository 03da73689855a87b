#pragma once
// The station of TFTPXFER's end-to-end tests: the machine on the real
// clock with a real network backend, drive C: on a temporary directory,
// the kernel and the stack started in-process with a fixed address, and
// files made and compared byte for byte.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "net/arp.h"
#include "net/config_vars.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/poll.h"
#include "net/startup.h"
#include "net/tests/start_undo.h"
#include "net/udp.h"
#include "pc/dos/drive.h"
#include "tests/link/interop.h"
#include "tftp/tests/host_files.h"
#include "tftp/tftp.h"

namespace tftp_interop {

using bytes = std::vector<uint8_t>;

// Bytes that differ from block to block, so a block out of place shows.
inline bytes pattern(size_t size, uint8_t seed) {
    bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 13 + i / 512);
    return b;
}

using host_files::file_exists;
using host_files::read_file;
using host_files::write_file;

inline std::string temporary_directory(const char* base) {
    std::string pattern = std::string("/tmp/") + base + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return "";
    chmod(pattern.c_str(), 0777);  // servers that drop their privileges write here too
    return pattern;
}

// The address the stack starts with, set by the start-up below.
struct station_address {
    uint32_t ip;
    uint32_t netmask;
};
inline station_address& configured() {
    static station_address address{};
    return address;
}

// What net_start runs in place of the configuration file: the stack's core
// and a fixed address.
inline void start_with_fixed_address() {
    if (net_core_start() != 0) return;
    cfg_my_ip = configured().ip;
    cfg_netmask = configured().netmask;
}

// Starts machine, kernel and stack on `net` ("slirp", "tap:NAME") with
// drive C: on `drive`; false when the stack did not start.
inline bool start_station(const std::string& net, uint32_t ip, uint32_t netmask, const std::string& drive,
                          const std::string& tftp_root = "") {
    kernel::testing::reset();
    pc::machine_options options;
    options.virtual_clock = false;  // real sockets and devices, real waits
    options.drive_c = drive;
    options.net.net = net;
    options.net.pcap_path = interop::capture_setting();
    options.net.tftp_root = tftp_root;
    pc::reset_machine(options);
    kernel::testing::reset();
    cfg_reset_defaults();
    arp_clear_cache();
    arp_clear_gateways();
    udp_list = nullptr;
    configured() = {ip, netmask};
    start_net_on_kernel(start_with_fixed_address);
    return net_core_started == 1;
}

// Stops them again, closing the network backend.
inline void stop_station() {
    undo_net_start();
    udp_list = nullptr;
    pc::reset_machine();
}

class interop_station : public ::testing::Test {
protected:
    void start(const std::string& net, uint32_t ip, uint32_t netmask, const std::string& tftp_root = "") {
        drive = temporary_directory("tftp-drive");
        ASSERT_FALSE(drive.empty());
        started = true;
        ASSERT_TRUE(start_station(net, ip, netmask, drive, tftp_root));
    }

    void TearDown() override {
        if (started) stop_station();
        if (!drive.empty()) interop::sh("rm -rf " + drive);
    }

    std::string local(const std::string& name) const { return drive + "/" + name; }

    std::string drive;
    bool started = false;
};

}  // namespace tftp_interop
