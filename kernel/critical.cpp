// Critical sections with priority-ordered hand-over, the DOS guard and the
// atomic test-and-set.
#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"

int16_t _fastdos = 1;
crit_x* _dos_cs = nullptr;

namespace {

// Whether the operation goes on: a null section is nothing to do in the
// fullest build and a caller's error in the others.
bool usable(const crit_x* cs, const char* misuse) {
    if (cs) return true;
    if constexpr (!variant::sections_accept_null) rt_halt(misuse);
    return false;
}

// Parks the caller on the section's waiters and gives up the processor;
// the caller returns holding the section. Waiting on a section is progress,
// not polling: the holder will hand the section over, so the round in
// which this happens must not count as idle (else every hand-over between
// two threads that take turns would wait for a timer tick).
void wait_for(crit_x* cs, uint16_t* flags) {
    kernel::move_thread(kcurthread, &cs->cs_blocked, kadd_by_priority);
    kcurthread->th_critical = cs;
    rt_cpu_unblock(flags);
    pc::note_activity();
    KERNEL_YIELD();
}

// Passes the section to its most urgent waiter, makes that ready and
// yields; or frees it when nobody waits. Interrupts are off on entry and
// restored here.
void release(crit_x* cs, uint16_t* flags) {
    thread_x* next = cs->cs_blocked;
    if (!next) {
        cs->cs_active = nullptr;
        rt_cpu_unblock(flags);
        return;
    }
    cs->cs_active = next;
    kernel::move_thread(next, &krun, kadd_by_priority);
    rt_cpu_unblock(flags);
    pc::note_activity();
    KERNEL_YIELD();
}

}  // namespace

crit_x* cs_alloc() { return static_cast<crit_x*>(kcalloc(1, sizeof(crit_x))); }

void cs_new(crit_x** p) {
    kblock();
    if (!*p) {
        *p = cs_alloc();
        if (!*p) rt_halt("out of memory on cs_new()");
    }
    kunblock();
}

void cs_free(crit_x* cs) { kfree(cs); }

void cs_enter(crit_x* cs) {
    if (!usable(cs, "cs_enter passed NULL")) return;
    uint16_t flags;
    rt_cpu_block(&flags);
    if constexpr (variant::nested_sections) {
        if (!cs->cs_active || cs->cs_active == kcurthread) {
            cs->cs_active = kcurthread;
            kcurthread->th_critical = cs;
            rt_cpu_unblock(&flags);
        } else {
            wait_for(cs, &flags);
        }
        ++cs->cs_depth;
    } else {
        // Without nesting even the holder waits when it enters again.
        if (!cs->cs_active) {
            cs->cs_active = kcurthread;
            kcurthread->th_critical = cs;
            rt_cpu_unblock(&flags);
        } else {
            wait_for(cs, &flags);
        }
    }
}

void cs_exit(crit_x* cs) {
    if (!usable(cs, "cs_exit passed NULL")) return;
    uint16_t flags;
    rt_cpu_block(&flags);
    if constexpr (variant::nested_sections) {
        if (--cs->cs_depth == 0) {
            kcurthread->th_critical = nullptr;
            if (cs->cs_active == kcurthread) {
                release(cs, &flags);
                return;
            }
        }
    } else {
        if (cs->cs_active == kcurthread) {
            kcurthread->th_critical = nullptr;
            release(cs, &flags);
            return;
        }
    }
    rt_cpu_unblock(&flags);
}

void dos_enter() {
    if constexpr (variant::has_dos_guard) {
        if (!_fastdos) {
            cs_enter(_dos_cs);
            return;
        }
    }
    kblock();
}

void dos_exit() {
    if constexpr (variant::has_dos_guard) {
        if (!_fastdos) {
            cs_exit(_dos_cs);
            return;
        }
    }
    kunblock();
}

uint8_t sync_test(uint8_t* p) { return __atomic_exchange_n(p, uint8_t(1), __ATOMIC_SEQ_CST); }
