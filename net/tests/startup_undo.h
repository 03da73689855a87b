#pragma once
// Undoes what a test's net_startup left behind, so that the next test
// starts the stack afresh: the core stopped (closing the link layer), the
// start-up flags cleared, the exit routines it registered dropped and the
// DHCP client forgotten.
#include "net/dhcp.h"
#include "net/net_core.h"
#include "net/startup.h"
#include "pc/rtl.h"

inline void undo_net_startup() {
    if (net_core_started) net_core_stop();
    net_started = 0;
    net_core_started = 0;
    pc::clear_exit_routines();
    dhcp_reset();
}
