#pragma once
// Every difference between the three builds of the kernel, and every host
// tunable, in one place.
//
// The kernel is compiled three times from the same sources: the fullest
// build (GRAFDEMO's), CORDWELL's and TFTPXFER's. Exactly one of
// KERNEL_BUILD_FULL, KERNEL_BUILD_CORDWELL or KERNEL_BUILD_TFTPXFER is
// defined by the build (kernel/CMakeLists.txt makes the libraries
// kernel_full, kernel_cordwell and kernel_tftpxfer). Behaviour that differs
// is a named constant below and the code reads `if constexpr (variant::...)`;
// where a difference changes a declaration (an argument list, a result, an
// operation that a build does not have) a macro of the same meaning stands
// beside the constant, because declarations cannot be chosen by `if`.
//
// Records and globals that a build does not use (th_inkernel, cs_depth,
// kinisr, the seconds counters, _fastdos and _dos_cs) are still present in
// every build: pointers are host pointers, so no build keeps the real-mode
// layout anyway, and the builds that do without them never read or write
// them.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#define KERNEL_VARIANT_FULL 1
#define KERNEL_VARIANT_CORDWELL 2
#define KERNEL_VARIANT_TFTPXFER 3

#if defined(KERNEL_BUILD_FULL) + defined(KERNEL_BUILD_CORDWELL) + defined(KERNEL_BUILD_TFTPXFER) != 1
#error "define exactly one of KERNEL_BUILD_FULL, KERNEL_BUILD_CORDWELL, KERNEL_BUILD_TFTPXFER"
#endif

#if defined(KERNEL_BUILD_FULL)
#define KERNEL_VARIANT KERNEL_VARIANT_FULL
#elif defined(KERNEL_BUILD_CORDWELL)
#define KERNEL_VARIANT KERNEL_VARIANT_CORDWELL
#else
#define KERNEL_VARIANT KERNEL_VARIANT_TFTPXFER
#endif

// xrt_yield(file, line) and xrt_sleep(ms, file, line) name the caller's
// place in the fullest build; the other two take no place arguments (their
// halt texts still name the place, found by the compiler).
#define KERNEL_CALLS_NAME_THEIR_PLACE (KERNEL_VARIANT == KERNEL_VARIANT_FULL)
// rt_thread_status and rt_stackused: not in CORDWELL.
#define KERNEL_HAS_THREAD_QUERIES (KERNEL_VARIANT != KERNEL_VARIANT_CORDWELL)
// rt_settime and rt_stime, with the seconds-of-day counting: not in CORDWELL.
#define KERNEL_HAS_SET_TIME (KERNEL_VARIANT != KERNEL_VARIANT_CORDWELL)
// rt_eoi: only in the fullest build.
#define KERNEL_HAS_EOI (KERNEL_VARIANT == KERNEL_VARIANT_FULL)

namespace variant {

inline constexpr bool full = KERNEL_VARIANT == KERNEL_VARIANT_FULL;
inline constexpr bool cordwell = KERNEL_VARIANT == KERNEL_VARIANT_CORDWELL;
inline constexpr bool tftpxfer = KERNEL_VARIANT == KERNEL_VARIANT_TFTPXFER;
inline constexpr const char* name = full ? "full" : cordwell ? "cordwell" : "tftpxfer";

// ---- Threads and scheduling -------------------------------------------

// Bytes between the end of a thread's stack block and its initial stack
// pointer (before the host's 16-byte alignment is applied).
inline constexpr unsigned initial_stack_gap = full ? 4 : 2;

// xrt_yield halts when the scheduler lock is held (CORDWELL does not check).
inline constexpr bool yield_checks_lock = !cordwell;

// The fullest build checks the "RTOS" stack signature only while
// kcheckstacksig is set and never for the main thread; the others check it
// at every switch for every thread, the main thread included.
inline constexpr bool stack_signature_every_thread = !full;

// The stack size test at a switch. Fullest build: the saved stack pointer's
// offset into the block must not exceed the block (a stack that ran below
// the block's start wraps to a large offset); main thread exempt. Others:
// the saved stack pointer must not lie below the block's start; every
// thread.
inline constexpr bool stack_size_test_is_lower_bound = !full;

// rt_thread_status: the fullest build reads th_head and th_critical and
// takes null as the caller; TFTPXFER searches krun and kwait and treats null
// as an ordinary thread.
inline constexpr bool thread_status_searches_lists = tftpxfer;

// rt_init creates the DOS guard's section _dos_cs.
inline constexpr bool has_dos_guard = full;

// ---- Timer tick, clock and sleeping -----------------------------------

// ktime2, the clock's high part: 16 bits in the fullest build, 32 in the
// others (only its low 16 bits enter wake times).
using ktime2_type = std::conditional_t<full, uint16_t, uint32_t>;

// The tick's preemption test also requires kinisr and the running thread's
// th_inkernel to be zero.
inline constexpr bool preemption_checks_inkernel = full;

// xrt_sleep halts when the scheduler lock is held (CORDWELL does not check).
inline constexpr bool sleep_checks_lock = !cordwell;

// Seconds-of-day counting from the tick (kupticks, kseconds, kirqsper,
// kirqscount, the BIOS count rewrite) and rt_settime/rt_stime.
inline constexpr bool counts_seconds = !cordwell;

// ---- Critical sections and the DOS guard -----------------------------

// cs_enter(null) and cs_exit(null) do nothing. In the other builds a null
// section is a caller's error; they halt instead of touching memory at
// address 0.
inline constexpr bool sections_accept_null = full;

// The holder may enter again (cs_depth counts); without nesting (CORDWELL)
// a section is taken only when free, the holder entering again waits, and
// every cs_exit by the holder releases or hands on.
inline constexpr bool nested_sections = !cordwell;

// ---- Messages ---------------------------------------------------------

// kreadspecialmessage first takes a matching message that is already
// queued; the other builds always wait.
inline constexpr bool special_wait_scans_queue = full;

// ksendmessage's result: 1 delivered / 0 no free record; CORDWELL's returns
// nothing.
using send_result = std::conditional_t<cordwell, void, int16_t>;

// ---- Kernel services --------------------------------------------------

// The heap wrappers take the DOS guard; in the other builds they raise and
// lower kblocked themselves (what the guard does with the default _fastdos).
inline constexpr bool heap_uses_dos_guard = full;

// kfree(null) returns at once; the other builds hand null to the library.
inline constexpr bool kfree_ignores_null = full;

// rt_enableirq and rt_disableirq serve lines 8 to 15 on the slave
// controller; the other builds serve lines 0 to 7 only.
inline constexpr bool irq_lines_above_7 = full;

// ---- Bounded byte queues ----------------------------------------------

// The byte queues (bq_*) belong to CORDWELL's build only; they are compiled
// into every build of the library all the same, since a program linking a
// static library takes only what it calls, and only CORDWELL calls them.

// ---- Host defaults (the same in every build) --------------------------

// Host code needs far more stack than the byte counts a program asks for
// (the network heartbeat asks for 1024 bytes). Each thread therefore runs on
// a host stack of host_stack_scale times the requested length, at least
// host_stack_minimum bytes, mapped from host memory with a guard page below
// it (pc/stacks.h), not taken from the far heap. The kernel's accounting
// stays that of the request: th_stacklen is the requested length, the
// "RTOS" signature sits at the block's base, and rt_stackused reports the
// used fraction of the host stack as bytes of the requested length.
// Sanitized builds have far larger frames.
#if defined(PC_SANITIZED)
inline constexpr std::size_t host_stack_scale = 256;
inline constexpr std::size_t host_stack_minimum = 512 * 1024;
#else
inline constexpr std::size_t host_stack_scale = 64;
inline constexpr std::size_t host_stack_minimum = 128 * 1024;
#endif

// The main thread runs on the program's own host stack. Its stack block is
// the main_thread_stack_bytes below the stack pointer at rt_init (less if
// the host stack is smaller); the "RTOS" signature is written at its base,
// so a main thread that runs deeper than that overwrites it.
#if defined(PC_SANITIZED)
inline constexpr std::size_t main_thread_stack_bytes = 4 * 1024 * 1024;
#else
inline constexpr std::size_t main_thread_stack_bytes = 1024 * 1024;
#endif

}  // namespace variant
