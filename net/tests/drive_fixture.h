#pragma once
// A station whose drive C: is a fresh temporary host directory, for tests
// of what the stack reads from files.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/tests/station.h"
#include "pc/dos/dos.h"

namespace station {

class drive_fixture : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        char pattern[] = "/tmp/net_drive_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string error;
        ASSERT_TRUE(pc::dos_mount_drive_c(root, error)) << error;
        unsetenv("LUMBRA.CFG");
    }
    void TearDown() override {
        unsetenv("LUMBRA.CFG");
        std::filesystem::remove_all(root);
        fixture::TearDown();
    }

    // Writes a host file at the DOS path `relative` to the root (directories
    // made as needed).
    void write(std::string relative, const std::string& text) const {
        for (char& c : relative)
            if (c == '\\') c = '/';
        const std::filesystem::path path = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root;
};

}  // namespace station
