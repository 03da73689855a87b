// net_start, the network heartbeat and the yield hook.
#include "kernel/rtos.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/poll.h"
#include "net/startup.h"
#include "pc/rtl/rtl.h"

crit_x* net_lock;
void (*net_start_startup)() = net_startup_or_exit;

namespace {

constexpr uint16_t heartbeat_stack = 1024;
constexpr uint8_t heartbeat_priority = 127;

}  // namespace

void net_yield() {
    cs_exit(net_lock);
    xrt_sleep(0);
    cs_enter(net_lock);
}

void netheartbeat(uintptr_t) {
    rt_setpriority(nullptr, heartbeat_priority);
    for (;;) {
        net_poll(nullptr);
        xrt_sleep(0);
    }
}

void net_start() {
    cs_new(&net_lock);
    cs_enter(net_lock);
    if (net_start_startup) net_start_startup();
    net_default_yield = net_yield;
    cs_exit(net_lock);
    rt_newthread(netheartbeat, 0, heartbeat_stack, 0, "network heartbeat");
    pc::ctrlbrk(kctrlbrkhandler);
}
