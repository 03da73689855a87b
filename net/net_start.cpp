// net_start, the network heartbeat and the yield hook.
#include "kernel/rtos.h"
#include "net/defaults.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/poll.h"
#include "net/startup.h"
#include "pc/rtl/rtl.h"

crit_x* net_lock;
void (*net_start_startup)() = net_startup_or_exit;

void net_yield() {
    cs_exit(net_lock);
    xrt_sleep(0);
    cs_enter(net_lock);
}

void netheartbeat(uintptr_t) {
    rt_setpriority(nullptr, net_heartbeat_priority);
    for (;;) {
        net_poll(nullptr);
        xrt_sleep(0);
    }
}

void net_start() {
    cs_new(&net_lock);
    // The lock is held over the start-up, and is created before the hook and the heartbeat that
    // use it.
    cs_enter(net_lock);
    if (net_start_startup) net_start_startup();
    // On a first start this comes after the start-up, so a socket opened there copies a null hook,
    // for which sock_yield does nothing.
    net_default_yield = net_yield;
    cs_exit(net_lock);
    rt_newthread(netheartbeat, 0, net_heartbeat_stack, 0, "network heartbeat");
    pc::ctrlbrk(kctrlbrkhandler);
}
