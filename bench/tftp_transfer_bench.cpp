// TFTPXFER against tftp-hpa's tftp client, fetching the same file from the
// same tftpd-hpa in one run. The server lives in a network namespace of the
// benchmark's own; TFTPXFER reaches it over tap, the Linux client from a
// second namespace over a veth pair. Prints both times, their ratio, and
// the bound the transfer's design sets: one block per poll sleep, which
// lasts one tick of the kernel's 55 ms clock (a 20 ms sleep ends at the
// first tick after it).
//
// Needs root. Usage: tftp_transfer_bench [BYTES]   (default 1048576)
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/tftp/interop_station.h"

namespace {

using namespace tftp_interop;

constexpr uint32_t station_ip = 0x0AC70A02;  // 10.199.10.2, on the tap
constexpr uint32_t server_ip = 0x0AC70A01;   // 10.199.10.1

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t size = argc > 1 ? size_t(std::stoul(argv[1])) : 1048576;
    const std::string why = interop::why_no_namespaces({"ip", "ss", "in.tftpd", "tftp"});
    if (!why.empty()) {
        std::printf("tftp_transfer_bench: skipped, %s\n", why.c_str());
        return 0;
    }
    const std::string served = temporary_directory("bench-tftpd");
    const std::string drive = temporary_directory("bench-drive");
    const std::string tap = "tfbench" + std::to_string(getpid() % 10000);
    const bytes data = pattern(size, 17);
    write_file(served + "/BIG.BIN", data);

    double tftpxfer_seconds = 0, client_seconds = 0;
    bool tftpxfer_ok = false, client_ok = false;
    {
        interop::scoped_netns space("tftp_bench");
        interop::scoped_netns client("tftp_bench_client");
        const auto in = [&](const std::string& command) { return interop::sh(space.run(command)); };
        in("ip link set lo up");
        in("ip tuntap add dev " + tap + " mode tap");
        in("ip addr add 10.199.10.1/24 dev " + tap);
        in("ip link set " + tap + " up");
        in("ip link add tfveth0 type veth peer name tfveth1 netns " + client.name);
        in("ip addr add 10.199.11.1/24 dev tfveth0");
        in("ip link set tfveth0 up");
        interop::sh(client.run("ip addr add 10.199.11.2/24 dev tfveth1"));
        interop::sh(client.run("ip link set tfveth1 up"));
        interop::background server("exec " + space.run("in.tftpd -L -a 0.0.0.0:69 -u root -s " + served));
        interop::poll_until([&] { return in("ss -uln | grep -q 0.0.0.0:69") == 0; }, 100);

        // The anchor: Linux's client over the veth pair.
        const std::string copy = drive + "/anchor.bin";
        auto start = std::chrono::steady_clock::now();
        interop::sh(client.run("tftp -m binary 10.199.11.1 -c get BIG.BIN " + copy));
        client_seconds = seconds_since(start);
        client_ok = read_file(copy) == data;

        {
            interop::entered_netns inside(space);
            if (start_station("tap:" + tap, station_ip, 0xFFFFFF00, drive)) {
                start = std::chrono::steady_clock::now();
                tftpxfer_ok = tftp_transfer(server_ip, tftp_kind_read, "BIG.BIN") == 0;
                tftpxfer_seconds = seconds_since(start);
                tftpxfer_ok = tftpxfer_ok && read_file(drive + "/BIG.BIN") == data;
            }
            stop_station();
        }
        server.finish(0);
    }
    interop::sh("rm -rf " + served + " " + drive);

    const double blocks = double(size / 512 + 1);
    const double bound = blocks * 0.054925;  // one 54.925 ms tick per block
    std::printf("file: %zu bytes, %.0f blocks\n", size, blocks);
    std::printf("tftp-hpa client (anchor): %8.3f s %s\n", client_seconds, client_ok ? "" : "(FAILED)");
    std::printf("TFTPXFER:                 %8.3f s %s\n", tftpxfer_seconds, tftpxfer_ok ? "" : "(FAILED)");
    if (client_seconds > 0) std::printf("ratio TFTPXFER / tftp-hpa: %.1f\n", tftpxfer_seconds / client_seconds);
    std::printf("design bound: %.3f s (one block per 20 ms poll sleep, one 55 ms kernel tick)\n", bound);
    std::printf("TFTPXFER / bound: %.3f\n", tftpxfer_seconds / bound);
    return tftpxfer_ok && client_ok ? 0 : 1;
}
