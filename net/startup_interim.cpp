// Until the configuration start-up (the configuration file, BOOTP/DHCP and
// the exit handler) is built, starting the stack is starting its core:
// addresses come from whoever set the cfg_ variables. The configuration
// reader's own net_startup_or_exit replaces this file.
#include "net/net_core.h"
#include "net/startup.h"
#include "pc/rtl.h"

void net_startup_or_exit() {
    if (const int code = net_core_start()) pc::exit(code);
}
