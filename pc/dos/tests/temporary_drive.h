/*
 * Lets a test prepare files on the host, work on them through INT 21h and check the outcome on the
 * host again. SetUp() makes the directory and restarts the machine with it as drive C:, and
 * TearDown() restarts the machine without it before deleting the tree. The host helpers take paths
 * relative to the directory, while the DOS helpers pass their path to the machine unchanged. Both
 * kinds of helper therefore reach the same files by different routes.
 */
#pragma once
// A test fixture with drive C: on a fresh temporary host directory, and
// helpers to make and inspect host files in it.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"

class temporary_drive : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        char pattern[] = "/tmp/pc-drive-XXXXXX";
        // mkdtemp() replaces the X's in place, so the pattern has to be a writable array and is
        // copied to root only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        pc::machine_options options;
        options.drive_c = root;
        pc::reset_machine(options);
    }
    void TearDown() override {
        pc::reset_machine();
        // FTW_DEPTH visits a directory after its contents, so it is empty when its turn to be
        // removed comes. FTW_PHYS keeps the walk from following symbolic links out of the tree.
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string host(const std::string& relative) const { return root + "/" + relative; }
    void make_file(const std::string& relative, const std::string& contents) const {
        std::ofstream(host(relative), std::ios::binary) << contents;
    }
    // Makes one level only, so parents must be made first. A failed assertion returns from this
    // helper, not from the test that called it.
    void make_directory(const std::string& relative) const { ASSERT_EQ(mkdir(host(relative).c_str(), 0755), 0); }
    // A file that cannot be opened gives an empty string, just as an empty file does; exists()
    // tells them apart.
    std::string contents(const std::string& relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& relative) const {
        struct stat st;
        // lstat() looks at the link itself, so a symbolic link with a missing target still counts
        // as existing.
        return lstat(host(relative).c_str(), &st) == 0;
    }

    // INT 21h with a path in DS:DX.
    static pc::registers dos(uint8_t ah, const char* path = nullptr, uint8_t al = 0) {
        pc::registers r;
        r.set_ah(ah);
        r.set_al(al);
        r.ds_dx = const_cast<char*>(path);
        pc::int86(0x21, r);
        return r;
    }
    // The DOS error of a call, 0 when it succeeded.
    static uint16_t error_of(const pc::registers& r) { return r.carry() ? r.ax : 0; }
    // Reads a whole file through DOS, or "<error N>".
    static std::string read_through_dos(const char* path) {
        pc::registers r = dos(0x3D, path, 0);
        if (r.carry()) return "<error " + std::to_string(r.ax) + ">";
        uint16_t handle = r.ax;
        std::string data;
        char buffer[100];
        // Reads until a call returns 0 bytes: a file of 250 bytes comes as 100, 100, 50 and 0.
        // Each round starts with new registers because AX comes back as the count.
        for (;;) {
            pc::registers rd;
            rd.set_ah(0x3F);
            rd.bx = handle;
            rd.cx = sizeof buffer;
            rd.ds_dx = buffer;
            pc::int86(0x21, rd);
            if (rd.carry() || rd.ax == 0) break;
            data.append(buffer, rd.ax);
        }
        pc::registers c;
        c.set_ah(0x3E);
        c.bx = handle;
        pc::int86(0x21, c);
        return data;
    }

private:
    // Static because nftw() takes a plain function pointer. A result other than 0 stops the walk.
    static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
        ::chmod(path, 0755);
        return ::remove(path);
    }
};
