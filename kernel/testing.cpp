// Returning the kernel to its load-time state between tests.
#include "kernel/testing.h"

#include "kernel/internal.h"
#include "kernel/rtos.h"

// Drops every thread first, while the list heads and current-thread pointers are still set, then
// overwrites the globals. Heap pointers such as _dos_cs and kfreemessages are only forgotten, not
// freed, because the caller rebuilds the heap they point into.
void kernel::testing::reset() {
    release_all_threads();
    krun = kwait = kdye = nullptr;
    kcurthread = kmainthread = nullptr;
    kblocked = 0;
    kcheckstacksig = 1;
    switching_from = nullptr;
    round_activity = 0;
    interrupted = false;
    idle_round = 1;

    ktime = 0;
    ktime2 = 0;
    kincr = 55;
    kincr0 = 0;
    ktime0 = 0;
    ksinceIRQ8 = 0;
    kupticks = 0;
    kirqsper = 0;
    kirqscount = 0;
    kseconds = 0;
    sysclock = nullptr;
    sysoverflow = nullptr;
    koldtimer = nullptr;
    k_user_int8 = nullptr;
    kpreemptive = 0;
    kinisr = 0;
    screen = nullptr;
    false_int.isr1 = nullptr;

    _fastdos = 1;
    _dos_cs = nullptr;
    kfreemessages = nullptr;
    kusewindows = 0;
    kctrlbreak = 1;
    kdebug = 0;
}
