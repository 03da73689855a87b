// Start contexts for the assembly context switch.
#include "kernel/cpujmp.h"

#include <cstdint>

void cpu_prepare_start(__cpu_jmp_buf* jmpb, uint8_t* stack_top, uint16_t flags,
                       cpu_thread_entry entry, void* argument) {
    // A resumed context's stack pointer is where a call has just returned,
    // a multiple of 16; the trampoline's own call then aligns the entry.
    const auto top = reinterpret_cast<uintptr_t>(stack_top) & ~uintptr_t(15);
    *jmpb = {};
    jmpb->j_sp = reinterpret_cast<void*>(top);
    jmpb->j_ip = reinterpret_cast<const void*>(&cpu_thread_start);
    jmpb->j_r12 = reinterpret_cast<uint64_t>(entry);
    jmpb->j_r13 = reinterpret_cast<uint64_t>(argument);
    jmpb->j_flag = flags;
}
