#pragma once
// The machine of CORDWELL's unit tests: a fresh PC on the virtual clock
// with drive C: on a temporary host directory, the kernel started (the
// test body is its main thread), the console captured as a byte stream,
// and the program-wide state of CORDWELL as at load.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "pc/bios/screen.h"
#include "pc/machine.h"
#include "terminal/cordwell.h"
#include "terminal/ini.h"

namespace cordwell_test {

class machine : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cordwell-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        kernel::testing::reset();
        pc::machine_options options = machine_options();
        options.drive_c = root;
        pc::reset_machine(options);
        kernel::testing::reset();
        forget_program_state();
        capture = open_memstream(&captured, &captured_size);
        pc::screen_set_output(pc::screen_output::stream, capture);
        rt_init(100);
    }
    void TearDown() override {
        pc::screen_set_output(pc::screen_output::none);
        std::fclose(capture);
        std::free(captured);
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
        forget_program_state();
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    // What a test needs beyond the defaults (serial ports, a network).
    virtual pc::machine_options machine_options() { return {}; }

    // Everything written on the console so far ("\r\n" arrives as "\n").
    std::string console() {
        std::fflush(capture);
        return std::string(captured, captured_size);
    }

    std::string host(const std::string& name) const { return root + "/" + name; }
    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream(host(name), std::ios::binary) << text;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return stat(host(name).c_str(), &st) == 0;
    }

    std::string root;

private:
    // The far heap is rebuilt with the machine: nothing may point into the
    // old one.
    static void forget_program_state() {
        ini_lock = nullptr;
        for (int n = 0; n <= cordwell_ports; ++n) {
            port_speed[n] = 0;
            port_irq[n] = 0;
            port_in_use[n] = 0;
        }
        notify_email = syslog_host = web_userid = web_password = nullptr;
        byte_count = 0;
    }
    static int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

    std::FILE* capture = nullptr;
    char* captured = nullptr;
    size_t captured_size = 0;
};

}  // namespace cordwell_test
