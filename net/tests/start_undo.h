#pragma once
// Starting the stack in a test and undoing it again, so that the next test
// starts afresh: net_startup on its own, or net_start on the kernel with
// the heartbeat thread.
#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "net/dhcp/dhcp.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/poll.h"
#include "net/startup.h"
#include "pc/rtl/rtl.h"

// Undoes what net_startup left behind: the core stopped (closing the link
// layer), the start-up flags cleared, the exit routines it registered
// dropped and the DHCP client forgotten.
inline void undo_net_startup() {
    if (net_core_started) net_core_stop();
    net_started = 0;
    net_core_started = 0;
    pc::clear_exit_routines();
    dhcp_reset();
}

// Starts the kernel and net_start on it, with `startup` in place of the
// program's start-up (nullptr when the test has configured the stack).
inline void start_net_on_kernel(void (*startup)()) {
    net_lock = nullptr;
    net_start_startup = startup;
    rt_init(100);
    net_start();
}

// Undoes start_net_on_kernel: every thread gone, the heartbeat with them,
// and the start-up hook, the default yield and the lock as at load.
inline void undo_net_start() {
    kernel::testing::reset();
    net_start_startup = net_startup_or_exit;
    net_default_yield = nullptr;
    net_lock = nullptr;
}
