#include "net/startup.h"

#include "net/config_file.h"
#include "net/config_vars.h"
#include "net/net_core.h"
#include "net/dhcp/dhcp.h"
#include "net/ticks.h"
#include "pc/rtl/rtl.h"

uint8_t net_started = 0;
uint16_t net_break_mode = 0;

namespace {

// Exit routines of the highest priority run first: the stack is shut down
// before the timer and the serial ports are given back.
constexpr uint8_t exit_priority = 255;

const char* const break_messages[2] = {"\n\rTerminating program\n\r", "\n\rCtrl-Breaks ignored\n\r"};

}  // namespace

int16_t net_startup() {
    if (net_started) return 0;
    if (net_core_start() != 0) return net_startup_no_driver;
    net_started = 1;
    pc::add_exit_routine(net_exit_handler, exit_priority);
    net_set_break_mode(net_break_messages);
    if (cfg_read_file(nullptr) != 0) {
        cfg_use_bootp = 1;
        scr_puts("Configuring through BOOTP/DHCP\r\n");
    }
    if (cfg_use_bootp && dhcp_configure() != 0) {
        scr_puts("BOOTP/DHCP failed\r\n");
        return net_startup_no_address;
    }
    return 0;
}

void net_startup_or_exit() {
    const int16_t code = net_startup();
    if (code != 0) pc::exit(code);
}

void net_set_break_mode(uint16_t mode) {
    net_break_mode = mode;
    pc::ctrlbrk(net_break_handler);
}

int net_break_handler() {
    const bool messages = (net_break_mode & net_break_messages) != 0;
    if (net_break_watch) {
        net_break_seen = 1;
        if (messages) scr_puts("\n\rInterrupting\n\r");
        return 1;
    }
    const bool ignore = (net_break_mode & net_break_ignore) != 0;
    if (messages) scr_puts(break_messages[ignore ? 1 : 0]);
    if (ignore) return 1;
    // Through the exit handler, so that the exit routines DOS runs next do
    // not release the driver a second time.
    net_exit_handler();
    return 0;
}

void net_exit_handler() {
    if (net_started) net_core_stop();
    net_started = 0;
}
