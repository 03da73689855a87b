#pragma once
// Shared pieces of the link layer's end-to-end tests: network namespaces
// the test makes and removes itself, the card started on a real backend,
// a raw pseudo-terminal for a serial line, a bounded wait for received
// packets, and the few packets the tests send, built byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/link.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"

extern char** environ;

namespace interop {

using bytes = std::vector<uint8_t>;

// Runs a shell command; its exit status.
inline int sh(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The capture file PC_PCAP names, as the programs read it, or "" for none:
// an in-process test that starts its machine with it writes every frame
// the station sent and received there (each test anew).
inline std::string capture_setting() {
    const char* path = std::getenv("PC_PCAP");
    return path ? path : "";
}

// Asks `done` up to `tries` times, 20 ms apart, until it says yes: for a
// program that gives no sign when it is ready but a state a command can
// see. True when it said yes.
template <class Check>
inline bool poll_until(Check done, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (i > 0) usleep(20000);
        if (done()) return true;
    }
    return false;
}

inline bool have_program(const char* name) { return sh(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

// Why the namespace tests cannot run here, or "" when they can.
inline std::string why_no_namespaces(std::initializer_list<const char*> programs) {
    if (geteuid() != 0) return "needs root to make network namespaces and TUN/TAP devices";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
    for (const char* program : programs)
        if (!have_program(program)) return std::string("needs ") + program;
    return "";
}

// A named network namespace, removed with everything in it at the end.
struct scoped_netns {
    std::string name;
    explicit scoped_netns(const std::string& base) : name(base + "_" + std::to_string(getpid())) {
        sh("ip netns del " + name + " 2>/dev/null");
        EXPECT_EQ(sh("ip netns add " + name), 0) << name;
    }
    ~scoped_netns() { sh("ip netns del " + name + " 2>/dev/null"); }
    std::string run(const std::string& command) const { return "ip netns exec " + name + " " + command; }
    // A shell command line run in the namespace, pipes and redirections and all.
    std::string run_shell(const std::string& command) const {
        std::string quoted;
        for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return run("sh -c '" + quoted + "'");
    }
};

// Moves this process into a namespace for the scope, so the devices it
// makes never appear in the host's own.
struct entered_netns {
    int original = -1;
    explicit entered_netns(const scoped_netns& space) {
        original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + space.name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(target, 0);
        EXPECT_EQ(setns(target, CLONE_NEWNET), 0) << std::strerror(errno);
        close(target);
    }
    ~entered_netns() {
        setns(original, CLONE_NEWNET);
        close(original);
    }
};

// Closes the card's devices when the test ends, before the namespaces go:
// a TAP device still open when its namespace is deleted would be moved to
// the host's own namespace.
struct machine_guard {
    ~machine_guard();
};

// A descriptor closed at the end of its scope.
struct scoped_fd {
    int fd = -1;
    scoped_fd() = default;
    explicit scoped_fd(int descriptor) : fd(descriptor) {}
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    ~scoped_fd() {
        if (fd >= 0) close(fd);
    }
};

// A pseudo-terminal in raw mode, the far end of a slip line: the test reads
// and writes `master`, the card opens the line by `name`. The test keeps the
// slave end open until the card has the line open (close_slave), so that
// the line is never without an opener in between.
struct raw_pty {
    scoped_fd master;
    int slave = -1;
    std::string name;
    raw_pty() {
        char line_name[128];
        EXPECT_EQ(openpty(&master.fd, &slave, line_name, nullptr, nullptr), 0) << std::strerror(errno);
        if (master.fd < 0) return;
        name = line_name;
        termios raw{};
        tcgetattr(master.fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(master.fd, TCSANOW, &raw);
    }
    raw_pty(const raw_pty&) = delete;
    raw_pty& operator=(const raw_pty&) = delete;
    void close_slave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
    ~raw_pty() { close_slave(); }
};

// A background program; its output goes to files.
struct background {
    pid_t pid = -1;
    explicit background(const std::string& command) {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        EXPECT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    // True once it has ended.
    bool done() {
        if (pid >= 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
        return pid < 0;
    }
    // Waits up to `seconds` for it to end; kills it if it does not.
    void finish(int seconds) {
        if (pid < 0) return;
        for (int i = 0; i < seconds * 10; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return void(pid = -1);
            usleep(100000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~background() { finish(0); }
};

inline machine_guard::~machine_guard() { pc::reset_machine(); }

// The station's namespace, entered for the test, and its peer's, named
// BASE_station and BASE_peer; the card's devices are closed before either
// goes.
struct namespace_pair {
    scoped_netns station, peer;
    entered_netns inside;
    machine_guard machine;
    explicit namespace_pair(const std::string& base)
        : station(base + "_station"), peer(base + "_peer"), inside(station) {}
};

// Moves `device` from this namespace to `space`, gives it `address` ("A/LEN",
// or "A peer B" for a point-to-point link) and brings it up; false, with
// the command that failed, when any step did not work.
inline bool move_device(const std::string& device, const scoped_netns& space, const std::string& address) {
    for (const std::string& command : {"ip link set " + device + " netns " + space.name,
                                       space.run("ip addr add " + address + " dev " + device),
                                       space.run("ip link set " + device + " up")}) {
        if (sh(command) != 0) {
            ADD_FAILURE() << "failed: " << command;
            return false;
        }
    }
    return true;
}

// Resets the machine with the card on `net` (and the rest of `options`) and
// the real clock, for the real descriptors and sockets of the backends and
// real waits, then opens the link layer with an empty receive pool. The
// card writes the capture PC_PCAP names unless `options` names one.
// pkt_init's status: 0 when the link layer is open.
inline int start_link(const std::string& net, pc::machine_options options = {}) {
    options.virtual_clock = false;
    options.net.net = net;
    if (options.net.pcap_path.empty()) options.net.pcap_path = capture_setting();
    pc::reset_machine(options);
    const int status = pkt_init();
    pkt_free(nullptr);
    return status;
}

inline std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Halts the CPU until the link layer holds a packet `accept` likes, or the
// real-clock time runs out; packets it does not like are freed. Returns a
// copy of the packet, empty when none came.
template <typename Accept>
bytes wait_for_packet(Accept&& accept, uint64_t timeout_ns = 5000000000) {
    pc::timer_event give_up;
    give_up.fire = [](void*) { pc::note_activity(); };  // ends the halt
    pc::arm(give_up, pc::now_ns() + timeout_ns);
    bytes found;
    while (found.empty() && pc::now_ns() < give_up.when_ns) {
        uint16_t type = 0;
        while (uint8_t* packet = pkt_received(&type)) {
            if (found.empty() && accept(type, packet)) found.assign(packet, packet + 1500);
            pkt_free(packet);
        }
        if (found.empty()) pc::halt();
    }
    pc::disarm(give_up);
    return found;
}

inline void put16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}
inline uint16_t get16(const uint8_t* at) { return uint16_t((at[0] << 8) | at[1]); }

// The Internet checksum (RFC 1071) of a byte range, ready to store.
inline uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t((data[i] << 8) | data[i + 1]);
    if (length & 1) sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// An IPv4 header of 20 bytes at `ip` for `payload` bytes of `protocol`.
inline void ipv4_header(uint8_t* ip, uint8_t protocol, const uint8_t source[4], const uint8_t destination[4],
                        uint16_t payload) {
    ip[0] = 0x45;
    put16(ip + 2, uint16_t(20 + payload));
    put16(ip + 4, 0x1234);
    ip[8] = 64;
    ip[9] = protocol;
    std::memcpy(ip + 12, source, 4);
    std::memcpy(ip + 16, destination, 4);
    put16(ip + 10, checksum(ip, 20));
}

}  // namespace interop
