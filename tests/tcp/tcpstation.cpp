// TCPSTATION, the end-to-end tests' program on the kernel and the stack
// (CORDWELL's variants of both): a station that serves echo, discard and a
// byte source over TCP, or connects out and checks an echo.
//
//   tcpstation serve ADDRESS [SOURCE_BYTES]
//   tcpstation client ADDRESS HOST PORT BYTES
//
// ADDRESS is the station's own, ADDRESS/PREFIX or ADDRESS/PREFIX/GATEWAY
// (the prefix 24 by default). The stack is configured from the command line
// rather than from a configuration file. serve runs until the program is
// stopped; client ends with 0 when the echo came back intact.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/rtos.h"
#include "net/arp.h"
#include "net/config_vars.h"
#include "net/dotted.h"
#include "net/net.h"
#include "net/net_core.h"
#include "pc/rtl/rtl.h"
#include "tests/tcp/station_services.h"

namespace {

constexpr uint32_t message_buffers = 100;
constexpr int echo_threads = 2;
constexpr uint32_t default_source_bytes = 1 << 20;

uint32_t my_address;
uint32_t my_netmask = 0xFFFFFF00;
uint32_t my_gateway;

// ADDRESS[/PREFIX[/GATEWAY]]
bool read_address(char* text) {
    char* gateway = nullptr;
    char* prefix = std::strchr(text, '/');
    if (prefix) {
        *prefix++ = '\0';
        gateway = std::strchr(prefix, '/');
        if (gateway) *gateway++ = '\0';
        const int bits = std::atoi(prefix);
        if (bits < 1 || bits > 30) return false;
        my_netmask = 0xFFFFFFFFu << (32 - bits);
    }
    my_address = ip_from_dotted(text);
    if (gateway) my_gateway = ip_from_dotted(gateway);
    return my_address != 0;
}

// What net_start runs in place of the configuration file: the stack core
// and the addresses from the command line.
void configure_from_command_line() {
    if (const int code = net_core_start()) pc::exit(code);
    cfg_my_ip = my_address;
    cfg_netmask = my_netmask;
    if (my_gateway) arp_add_gateway(nullptr, my_gateway);
}

int usage() {
    scr_puts("usage: tcpstation serve ADDRESS [SOURCE_BYTES]\r\n"
             "       tcpstation client ADDRESS HOST PORT BYTES\r\n");
    return 3;
}

}  // namespace

int program_main(int argc, char** argv) {
    if (argc < 3 || !read_address(argv[2])) return usage();
    const bool serve = std::strcmp(argv[1], "serve") == 0;
    if (!serve && (std::strcmp(argv[1], "client") != 0 || argc != 6)) return usage();

    rt_init(message_buffers);
    net_start_startup = configure_from_command_line;
    net_start();
    if (serve) {
        start_services(echo_threads, argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : default_source_bytes);
        scr_puts("tcpstation: serving\r\n");
        for (;;) xrt_sleep(1000);
    }
    const uint32_t host = ip_from_dotted(argv[3]);
    const int result = run_echo_client(host, uint16_t(std::atoi(argv[4])), uint32_t(std::strtoul(argv[5], nullptr, 10)));
    return result;
}
