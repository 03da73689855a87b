#pragma once
// A station for the mail and syslog clients' tests: the stack started on
// the kernel beside the test's main thread, the peer at 10.0.0.1 known to
// ARP, and drive C: on a fresh temporary directory (for the SMTP log).
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/tests/socket_station.h"
#include "pc/dos/dos.h"

namespace mail_test {

class mail_station : public tcp_peer::socket_station {
protected:
    void SetUp() override {
        tcp_peer::socket_station::SetUp();
        char pattern[] = "/tmp/mail_drive_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string error;
        ASSERT_TRUE(pc::dos_mount_drive_c(root, error)) << error;
    }
    void TearDown() override {
        tcp_peer::socket_station::TearDown();
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    // The host path of `name` in drive C:'s root, whatever the case of its
    // name there; empty when there is none.
    std::filesystem::path drive_path(const std::string& name) const {
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path();
        return {};
    }
    bool drive_has(const std::string& name) const { return !drive_path(name).empty(); }
    std::string drive_file(const std::string& name) const {
        const std::filesystem::path path = drive_path(name);
        if (path.empty()) return {};
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root;
};

}  // namespace mail_test
