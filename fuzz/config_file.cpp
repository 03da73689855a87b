// Fuzz target: the network configuration file. The input is up to three
// files, separated by NUL bytes: LUMBRA.CFG in the directory the search
// looks in first, A.CFG beside it and SUB\B.CFG below it (for INCLUDE).
// The station reads the configuration as at start-up, with a default
// gateway and a peer that answers ARP requests and, as name server,
// refuses every name at once, so that keyword values that are host names
// are resolved quickly. Every
// frame it sends is checked, and the settings afterwards must lie within
// their tables and buffers.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/harness/packets.h"
#include "fuzz/harness/peer.h"
#include "fuzz/harness/settings_check.h"
#include "fuzz/harness/station.h"
#include "net/config_file.h"
#include "net/config_vars.h"
#include "net/dns/dns.h"
#include "net/wire.h"
#include "pc/dos/dos.h"

namespace {

using namespace fuzz;

constexpr uint8_t server_hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x35};
const char* const file_names[] = {"LUMBRA.CFG", "A.CFG", "SUB/B.CFG"};

std::string drive;

// Drive C: for the files, made once in memory-backed storage when there is
// some, and removed at exit.
void make_drive() {
    char pattern[] = "/dev/shm/fuzz_config_XXXXXX";
    char fallback[] = "/tmp/fuzz_config_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) made = mkdtemp(fallback);
    if (!made) finding("no temporary directory for drive C:");
    drive = made;
    std::atexit([] {
        for (const char* name : file_names) std::remove((drive + "/" + name).c_str());
        rmdir((drive + "/SUB").c_str());
        rmdir(drive.c_str());
    });
    mkdir((drive + "/SUB").c_str(), 0755);
}

void write_files(const uint8_t* data, size_t size) {
    size_t at = 0;
    for (const char* name : file_names) {
        const std::string path = drive + "/" + name;
        if (at > size) {
            std::remove(path.c_str());
            continue;
        }
        const void* end = std::memchr(data + at, 0, size - at);
        const size_t length = end ? size_t(static_cast<const uint8_t*>(end) - (data + at)) : size - at;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) finding("a configuration file could not be written");
        if (length > 0) std::fwrite(data + at, 1, length, f);
        std::fclose(f);
        at += length + 1;
    }
}

// Refuses every name ("no such name") and answers ARP for every address.
void refusing_name_server(const bytes& sent) {
    answer_arp_request(sent, server_hw);
    const uint8_t* ip = nullptr;
    const uint8_t* udp = sent_udp(sent, dns_server_port, &ip);
    if (!udp || wire_get16(udp + udp_field::length) < udp_field::header + dns_field::header) return;
    uint8_t reply[dns_field::header] = {};
    std::memcpy(reply, udp + udp_field::header, 2);  // the query's identifier
    wire_put16(reply + dns_field::flags, dns_flag_response | 3);
    const bytes datagram =
        udp_datagram(ip_destination(ip), ip_source(ip), dns_server_port, wire_get16(udp), reply, sizeof reply);
    station_inject_ip(datagram.data(), int(datagram.size()), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (drive.empty()) make_drive();
    write_files(data, size);
    // A default gateway, so that name servers beyond the subnet are asked
    // and answered too, not only given up at once for want of a route.
    station_setup setup;
    setup.gateway = true;
    station_start(setup);
    cfg_my_ip = 0;  // as before the file is read
    std::string error;
    if (!pc::dos_mount_drive_c(drive, error)) finding("drive C: could not be mounted");
    station_set_peer(refusing_name_server);
    cfg_read_file(nullptr);
    station_take_sent();
    check_settings();
    station_stop();
    return 0;
}
