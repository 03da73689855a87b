#pragma once
// The station of TFTPXFER's unit tests: a fresh machine on the virtual
// clock with drive C: on a temporary directory, the kernel started, the
// stack started with its heartbeat thread, and a scripted TFTP server on
// the sim network answering it.
#include <ftw.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/startup.h"
#include "net/tests/start_undo.h"
#include "pc/dos/drive.h"
#include "tftp/tests/host_files.h"
#include "tftp/tests/tftp_server.h"

namespace tftp_test {

class tftp_station : public station::fixture {
protected:
    void SetUp() override {
        kernel::testing::reset();
        station::fixture::SetUp();
        kernel::testing::reset();
        char pattern[] = "/tmp/tftp-drive-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::string error;
        ASSERT_TRUE(pc::dos_drive::mount(root, error)) << error;
        net_lock = nullptr;
        net_start_startup = nullptr;  // the station fixture has configured the stack
        if (starts_kernel_and_stack()) {
            rt_init(100);
            net_start();
        }
        server.attach();
    }
    void TearDown() override {
        tftp_server::detach();
        undo_net_start();
        station::fixture::TearDown();
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // A test of the whole program lets its main routine start both.
    virtual bool starts_kernel_and_stack() const { return true; }

    std::string host(const std::string& name) const { return root + "/" + name; }
    void make_file(const std::string& name, const bytes& data) const { host_files::write_file(host(name), data); }
    bytes contents(const std::string& name) const { return host_files::read_file(host(name)); }
    bool exists(const std::string& name) const { return host_files::file_exists(host(name)); }

    tftp_server server;
    std::string root;

private:
    static int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};

}  // namespace tftp_test
