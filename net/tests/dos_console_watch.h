#pragma once
// Watches the DOS console-status calls (INT 21h, AH = 0Bh) that the stack's
// polling loops make so that DOS notices Ctrl-Break, and counts those made
// outside the DOS guard. Every call goes on to DOS as before.
#include "kernel/rtos.h"
#include "pc/cpu.h"

struct dos_console_watch {
    static inline int calls = 0;
    static inline int unguarded = 0;
    static inline pc::native_entry entry;
    static inline pc::far_address dos{};

    // The guard is the scheduler lock, or the DOS section held by the
    // running thread where the kernel has one.
    static bool guard_held() { return kblocked > 0 || (_dos_cs && _dos_cs->cs_active && _dos_cs->cs_active == kcurthread); }

    static void routine(pc::registers& regs) {
        if (regs.ah() == 0x0B) {
            ++calls;
            if (!guard_held()) ++unguarded;
        }
        pc::call_interrupt(dos, regs);
    }

    // Hooks INT 21h; the machine's next reset takes the hook away again.
    static void install() {
        calls = 0;
        unguarded = 0;
        dos = pc::get_vector(0x21);
        pc::make_native_entry(entry, routine);
        pc::set_vector(0x21, &entry);
    }
};
