#pragma once
// Context save and resume: the kernel's own setjmp/longjmp, which switch
// the processor between threads.
//
// A saved context holds what the host's calling convention says a called
// function must preserve (the callee-saved registers, the stack pointer and
// the return address) plus the emulated CPU's flags word, whose bit 9 is the
// interrupt flag (pc_cpu.flags, pc/cpu.h). Resuming restores the flags and
// the instruction pointer in one step, with no interrupt point in between,
// as an interrupt return does. The x87 control word and MXCSR are not
// saved: every thread shares one floating-point environment, as they share
// one 8087 on the PC.
//
// The implementation is one assembly file per host architecture
// (switch_x86_64_sysv.S).
#include <cstddef>
#include <cstdint>

extern "C" {

// The saved processor context; the assembly knows these offsets.
struct __cpu_jmp_buf {
    void* j_sp;        // stack pointer once cpusetjmp has returned to its caller
    const void* j_ip;  // where cpusetjmp returns to
    uint64_t j_bp;
    uint64_t j_bx;
    uint64_t j_r12;
    uint64_t j_r13;
    uint64_t j_r14;
    uint64_t j_r15;
    uint16_t j_flag;   // the emulated flags word, IF included
};

// Saves the caller's context into jmpb and returns 0; returns again, with
// the value given to cpulongjmp, when the context is resumed.
int cpusetjmp(__cpu_jmp_buf* jmpb) __attribute__((returns_twice, nonnull));

// Resumes a context saved by cpusetjmp (or prepared by cpu_prepare_start):
// its cpusetjmp returns `value`, or 1 when value is 0.
[[noreturn]] void cpulongjmp(__cpu_jmp_buf* jmpb, int value) __attribute__((nonnull));

// Saves the caller's context into `save` as cpusetjmp does and resumes
// `resume` as cpulongjmp(resume, 1) does, in one call. Returns (1, or the
// value given to cpulongjmp) when `save` is resumed. To its caller it is an
// ordinary call that returns once, when the thread is switched back in (so
// unlike cpusetjmp it needs no returns-twice care). The kernel's scheduler
// switches threads with it.
int cpuswitch(__cpu_jmp_buf* save, __cpu_jmp_buf* resume) __attribute__((nonnull));

// The thread start trampoline (assembly): calls entry(argument) on the
// fresh stack. An entry that returns stops the process with an invalid
// instruction: a thread's entry must end the thread instead.
void cpu_thread_start();

}  // extern "C"

static_assert(offsetof(__cpu_jmp_buf, j_sp) == 0);
static_assert(offsetof(__cpu_jmp_buf, j_ip) == 8);
static_assert(offsetof(__cpu_jmp_buf, j_bp) == 16);
static_assert(offsetof(__cpu_jmp_buf, j_bx) == 24);
static_assert(offsetof(__cpu_jmp_buf, j_r12) == 32);
static_assert(offsetof(__cpu_jmp_buf, j_r15) == 56);
static_assert(offsetof(__cpu_jmp_buf, j_flag) == 64);

using cpu_thread_entry = void (*)(void* argument);

// Prepares jmpb so that resuming it runs entry(argument) on the stack whose
// highest usable address is stack_top (exclusive), with the given flags.
// The stack pointer is aligned down as the host's calling convention
// requires.
void cpu_prepare_start(__cpu_jmp_buf* jmpb, uint8_t* stack_top, uint16_t flags,
                       cpu_thread_entry entry, void* argument);
