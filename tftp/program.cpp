#include "tftp/program.h"

#include <strings.h>

#include <cstdint>

#include "kernel/rtos.h"
#include "net/net.h"
#include "pc/rtl/rtl.h"
#include "tftp/tftp.h"

namespace {

// Room for the stack's and the kernel's messages.
constexpr uint32_t message_buffers = 100;

constexpr int exit_success = 0;
constexpr int exit_failed = 2;
constexpr int exit_usage = 3;

}  // namespace

uint16_t tftp_kind_from_word(const char* word) {
    return strcasecmp(word, "put") == 0 ? tftp_kind_write : tftp_kind_read;
}

int tftpxfer_main(int argc, char** argv) {
    kdebug = 1;  // a key press stops the program
    rt_init(message_buffers);
    // The stack starts before the arguments are looked at, so that a PC
    // without a packet driver says so first.
    net_start();
    if (argc < 4) {
        pc::cprintf("%s GET|PUT  hostname  filename\r\n", argv[0]);
        return exit_usage;
    }
    const uint16_t kind = tftp_kind_from_word(argv[1]);
    char* host = argv[2];
    const char* name = argv[3];
    const uint32_t server = net_resolve(host);
    if (server == 0) {
        pc::cprintf("ERROR: unable to resolve %s\r\n", host);
        return exit_usage;
    }
    if (kind == tftp_kind_read)
        pc::cprintf("\r\nDownloading %s from %s...", name, host);
    else
        pc::cprintf("\r\nUploading %s to %s...", name, host);
    const int result = tftp_transfer(server, kind, name);
    pc::cprintf("%s\r\n", result == 0 ? "success" : "failed");
    return result == 0 ? exit_success : exit_failed;
}
