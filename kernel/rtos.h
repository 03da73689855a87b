#pragma once
// The multitasking kernel: threads with priorities on one processor, the
// timer tick and millisecond clock, sleeping, critical sections and the DOS
// guard, per-thread message queues, kernel-safe heap, interrupt lines,
// thread windows on the text screen, the fatal halt, and bounded byte
// queues.
//
// Contract. rt_init turns the calling program into the main thread
// ("main", priority 64); other threads are made with rt_newthread. The
// kernel is cooperative: a thread runs until it yields, sleeps, waits for a
// message, a critical section or a byte queue, or ends. Smaller priority
// numbers are more urgent; equal priorities take turns. Interrupt handlers
// never wait: they make threads ready only through ksendmessage and the
// non-waiting byte-queue operations. List links change only with
// interrupts disabled (rt_cpu_block); longer kernel sequences run under the
// scheduler lock kblocked. Every fatal misuse ends in rt_halt: "HALT in
// <thread>: <message>" and exit status 3.
//
// A null thread argument means the calling thread wherever an operation
// takes one. Pointers are host pointers; all other widths are the system's
// own (a 48-bit millisecond clock, 16-bit counts that wrap).
//
// The kernel is built three times (kernel/variant.h lists every
// difference); the declarations below that differ by build say so.
#include <cstdint>
#include <ctime>
#include <source_location>

#include "kernel/cpujmp.h"
#include "kernel/variant.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/stacks.h"

struct thread_x;
struct crit_x;
struct msg_x;
struct bq_str;

// A thread body. Its argument is as wide as a host pointer, because
// programs pass pointers through it (a web worker's page function).
using thread_fn = void (*)(uintptr_t argument);

// What the host needs of a thread besides the system's own fields.
struct thread_host {
    pc::host_stack stack;             // the host stack behind th_stack
    thread_x* all_next = nullptr;     // chain of every record the kernel made
    void* asan_fake_stack = nullptr;  // AddressSanitizer's state while switched out
    const void* asan_stack_bottom = nullptr;
    std::size_t asan_stack_size = 0;
    bool leak_root = false;           // the stack is a root of the leak checker's scan
    uint64_t round = 0;               // the idle round in which it last got the processor
};

// Thread status bits.
inline constexpr uint16_t th_status_created = 0x0001;   // set at creation, never consulted
inline constexpr uint16_t th_status_asleep = 0x0002;    // asleep with a wake time
inline constexpr uint16_t th_status_msgwait = 0x0008;   // waiting for a message

inline constexpr uint16_t thread_signature = 0x7F53;  // th_sig of a live thread

// The thread record, allocated zeroed from the far heap.
struct thread_x {
    uint16_t th_sig;          // thread_signature while live, 0 once released
    thread_x* th_prev;        // neighbours on the list the thread is on
    thread_x* th_next;
    thread_x** th_head;       // that list, null while on none
    thread_x* th_parent;      // creator; null for the main thread
    uint16_t th_inkernel;     // nonzero: the tick must not preempt (fullest build only)
    const char* th_name;      // not copied: the caller's string outlives the thread
    uint16_t th_status;       // th_status_* bits
    uint8_t th_priority;      // smaller is more urgent; main has 64
    uint8_t th_main;          // 1 for the main thread
    uint32_t th_waketime;     // wake time in kernel milliseconds, low 32 bits
    uint16_t th_waketime2;    // and high 16 bits
    uint8_t* th_syncptr;      // not used by the kernel
    __cpu_jmp_buf th_ptr;     // saved context while not running
    uint8_t* th_stack;        // base of the stack block ("RTOS" there)
    uint16_t th_stacklen;     // requested stack length; 0xFFFF for main
    thread_fn th_fn;          // the thread body
    uintptr_t th_fnarg;       // and its argument
    uint16_t th_messagewait;  // value awaited by kreadspecialmessage, 0 none
    msg_x* th_messagelist;    // first queued message
    msg_x* th_messagetail;    // last queued message, null when empty
    crit_x* th_crit;          // reserved
    bq_str* th_bq;            // byte queue waited on, or null
    int16_t th_left, th_right, th_top, th_bottom;  // text window inside the frame
    int16_t th_x, th_y;       // cursor in it while not running
    crit_x* th_critical;      // section held or waited for
    thread_x* th_end_thread;  // receiver of the end message
    int16_t th_end_value;     // its value; 0 sends none
    uint32_t th_end_data;     // its data
    thread_host th_host;
};

// ---- Threads and scheduling (lists, switch, creation, end) -----------

extern thread_x* krun;         // ready threads, the running one included, by priority
extern thread_x* kwait;        // threads waiting for a wake-up, by priority
extern thread_x* kdye;         // ended threads not yet released
extern thread_x* kcurthread;   // the running thread
extern thread_x* kmainthread;  // the main thread
extern uint16_t kblocked;      // scheduler lock count: no switch while nonzero
extern int16_t kcheckstacksig; // nonzero: check the stack signature at switches

// Starts the kernel; the caller becomes the main thread. Hooks the timer,
// installs the Control-Break handler, builds a pool of `messages` message
// records and creates the DOS guard. Called once, first.
void rt_init(uint32_t messages);

// Creates a ready thread running fn(argument) on a stack of `stacklen`
// bytes at `priority` (0: the creator's). The creator goes on running.
// Halts with "unable to allocate new thread" when memory is short.
thread_x* rt_newthread(thread_fn fn, uintptr_t argument, uint16_t stacklen, uint8_t priority,
                       const char* name);

// Changes a thread's priority (0: the caller's), keeping it on its list,
// and yields if another thread is now more urgent than the caller.
void rt_setpriority(thread_x* thread, uint8_t priority);

#if KERNEL_HAS_THREAD_QUERIES
// 1 the caller (or null in the fullest build), 2 ready, 3 waiting, 4 in or
// waiting for a critical section, 0 otherwise.
int16_t rt_thread_status(thread_x* thread);

// Bytes of stack the thread has used at most, in bytes of its requested
// length; -1 for the main thread.
int16_t rt_stackused(thread_x* thread);
#endif

#if KERNEL_CALLS_NAME_THEIR_PLACE
// Gives up the processor. file and line name the caller for the misuse
// halt ("yeild called when kblocked > 0, ...").
void xrt_yield(const char* file, int16_t line);
#else
// Gives up the processor. The compiler supplies the caller's place for the
// misuse halt.
void xrt_yield(std::source_location place = std::source_location::current());
#endif

// The scheduler: switches to the next ready thread. Returns at once while
// kblocked is nonzero.
void rt_nextthread();

// Moves a thread to kwait in priority order.
void ksuspend(thread_x* thread);
// Moves a thread to the front of the list `head`.
void ksuspendhow(thread_x* thread, thread_x** head);
// Moves a thread to krun in priority order unless it is there; halts with
// "attempt to resume dead thread" for a released record.
void kresume(thread_x* thread);
// Ends a thread; ending the main thread ends the program with status 0.
void kdestroythread(thread_x* thread);
// Releases an ended thread's stack and record.
void kfinaldeath(thread_x* thread);
// Threads on krun plus kwait.
uint32_t knumthreads();

inline constexpr uint16_t kadd_front = 0;        // kaddthread: insert at the front
inline constexpr uint16_t kadd_by_priority = 1;  // behind every member of equal or more urgent priority
// Inserts a thread into a list.
void kaddthread(thread_x** head, thread_x* thread, uint16_t mode);
// Unlinks a thread from its list; th_prev/th_next are left as they were.
void kremthread(thread_x* thread);

// Raises / lowers the scheduler lock (never below 0). Inline, as are the
// two below: every message, wake-up and switch takes them several times.
inline void kblock() { ++kblocked; }
inline void kunblock() {
    if (kblocked) --kblocked;
}

// Stores the flags word, then disables interrupts / enables them again if
// the stored word had IF set (an interrupt point). Pairs nest.
inline void rt_cpu_block(uint16_t* flags) {
    *flags = pc::get_flags();
    pc::disable();
}
inline void rt_cpu_unblock(uint16_t* flags) {
    if (*flags & pc::flag_interrupt) pc::enable();
}

// ---- Timer tick, clock and sleeping ----------------------------------

extern uint32_t ktime;                 // kernel milliseconds since start, low 32 bits
extern variant::ktime2_type ktime2;    // and high bits (16 in the fullest build)
extern uint32_t kincr;                 // milliseconds per tick; 0 selects fine mode
extern uint32_t kincr0;                // fine mode: tenths of a millisecond per tick
extern uint32_t ktime0;                // fine-mode accumulator
extern int32_t ksinceIRQ8;             // kernel milliseconds since the BIOS handler ran
extern uint32_t kupticks;              // BIOS handler calls
extern int16_t kirqsper;               // ticks per second, 0 unknown
extern int16_t kirqscount;             // ticks toward the next second
extern uint32_t kseconds;              // seconds since midnight
extern uint32_t* sysclock;             // BIOS daily tick count (set by rt_init)
extern uint8_t* sysoverflow;           // BIOS midnight flag (declared, unused)
extern pc::far_address koldtimer;      // the timer handler found at rt_init
extern void (*k_user_int8)();          // called on every tick, in interrupt context
extern uint16_t kpreemptive;           // nonzero: the tick may switch threads
extern int16_t kinisr;                 // nonzero: another handler runs, no preemption
extern uint16_t* screen;               // top-left cell of the colour text screen

// The code stub on vector 08h: pushf; call far ktimer; iret.
struct __attribute__((packed)) false_int_stub {
    uint8_t pushf1;   // 0x9C
    uint8_t call;     // 0x9A
    void (*isr1)();   // the tick handler
    uint8_t jmp2;     // 0xCF
    void (*isr2)();   // not used
};
extern false_int_stub false_int;

// The tick handler, reached through false_int.
void ktimer();

#if KERNEL_CALLS_NAME_THEIR_PLACE
// Sleeps at least ms milliseconds; file and line name the caller for the
// misuse halt.
void xrt_sleep(uint32_t ms, const char* file, int16_t line);
#else
// Sleeps at least ms milliseconds.
void xrt_sleep(uint32_t ms, std::source_location place = std::source_location::current());
#endif

// Wakes every sleeper whose time has come (the scheduler calls it).
void rt_clocktest();
// Reprograms the timer to persec ticks per second (1 or more; 0 is ignored)
// and the clock increments to match.
void rt_timerfreq(uint16_t persec);
// Programs PIT channel 0 with a divisor (clamped to 0xFFFF).
void rt_settimer0(uint32_t divisor);
// Puts back the BIOS rate and vector 08h (exit routine, priority 100).
void rt_restoretimer();

#if KERNEL_HAS_SET_TIME
// Sets the seconds-of-day counter from a DOS time record (hundredths
// ignored).
void rt_settime(struct pc::time* t);
// Sets the DOS date and time and the seconds counter from a calendar time.
void rt_stime(std::time_t* t);
#endif

// 48-bit a (alo, ahi) plus 32-bit b into (*rlo, *rhi).
void add48(uint32_t alo, uint16_t ahi, uint32_t b, uint32_t* rlo, uint16_t* rhi);

// ---- Critical sections, blocking and the DOS guard --------------------

// A critical section, allocated zeroed from the far heap.
struct crit_x {
    thread_x* cs_blocked;  // waiters by priority, equal ones in arrival order
    thread_x* cs_active;   // holder, null when free
    uint16_t cs_depth;     // entries of the holder not yet left
};

extern int16_t _fastdos;   // nonzero: the DOS guard is the scheduler lock
extern crit_x* _dos_cs;    // the guard's section when _fastdos is 0

// A new zeroed section, or null when memory is short.
crit_x* cs_alloc();
// Allocates a section into *p unless it is set already; halts with
// "out of memory on cs_new()".
void cs_new(crit_x** p);
// Frees a section.
void cs_free(crit_x* cs);
// Enters a section, waiting while another thread holds it.
void cs_enter(crit_x* cs);
// Leaves one level; the last leave hands the section to the most urgent
// waiter, which then runs at once if it is as urgent as the caller.
void cs_exit(crit_x* cs);
// Takes / releases the DOS guard around DOS and heap calls.
void dos_enter();
void dos_exit();
// Atomically stores 1 in *p and returns its previous value.
uint8_t sync_test(uint8_t* p);

// ---- Messages ----------------------------------------------------------

// A message record from the pool rt_init builds.
struct msg_x {
    msg_x* m_next;
    int16_t m_value;
    uint32_t m_data;
};

extern msg_x* kfreemessages;  // the free records

// Kernel message values.
inline constexpr int16_t msg_data_waiting = 1;   // byte queue: data / wake a reader
inline constexpr int16_t msg_space_avail = 2;    // byte queue: space / wake a writer
inline constexpr int16_t msg_wakeup = 4;         // wakes a sleeper

// Queues a message for a thread (safe in interrupt handlers). 1 delivered,
// 0 no free record (nothing happens then); CORDWELL's returns nothing.
variant::send_result ksendmessage(thread_x* receiver, int16_t value, uint32_t data);
// Like ksendmessage, but yields until a record is free. Threads only.
void kwritemessage(thread_x* receiver, int16_t value, uint32_t data);
// Takes the caller's first message: 1, or 0 when the queue is empty.
int16_t kgetmessage(int16_t* value, uint32_t* data);
// Takes the caller's first message, waiting for one; returns 1.
int16_t kreadmessage(int16_t* value, uint32_t* data);
// Waits for a message of `value`, which is consumed without being queued.
// The fullest build first takes a matching message already queued.
void kreadspecialmessage(int16_t value);
// Arranges a message to `receiver` (null: the caller's parent) when the
// caller's thread function returns; value 0 sends none.
void kmessage_on_exit(thread_x* receiver, int16_t value, uint32_t data);
// Delivers with a given free record (the free list's head); interrupts off.
void ksendmessagebuffer(thread_x* receiver, int16_t value, uint32_t data, msg_x* record);
// Returns every message queued for a thread to the free list.
void kfreeallmessages(thread_x* thread);

// ---- Kernel services ----------------------------------------------------

extern int16_t kusewindows;  // set by the first kwindow
extern int16_t kctrlbreak;   // nonzero: Control-Break halts
extern int16_t kdebug;       // >0: a key stops the program; >1: tick shows kblocked

// Far-heap allocation that is safe against thread switches.
void* kcalloc(uint16_t count, uint16_t size);
void kfree(void* block);
void* krealloc(void* block, uint16_t size);
uint32_t kcorefree();
// A kcalloc'd copy of a string; null for null or when memory is short.
char* kstrdup(const char* text);

// Installs a handler on an interrupt line's vector and unmasks the line;
// returns the handler it replaced (null for a line this build does not
// serve).
pc::far_address rt_enableirq(int16_t line, pc::far_address handler);
// Masks the line and puts `handler` back on its vector.
void rt_disableirq(int16_t line, pc::far_address handler);
#if KERNEL_HAS_EOI
// Acknowledges a line at the interrupt controller(s).
void rt_eoi(int16_t line);
#endif

// Gives the caller a framed text window; 1-based frame coordinates.
void kwindow(int16_t left, int16_t top, int16_t right, int16_t bottom);
// Prints "HALT in <thread>: <message>" and ends the program with status 3.
[[noreturn]] void rt_halt(const char* message);
// The Control-Break handler rt_init installs: halts with "user pressed
// control break" while kctrlbreak is set, else returns 1 (go on).
int kctrlbrkhandler();
// Ends the program with status 3 if a key is waiting.
void k_debugtest();

// ---- Bounded byte queues -------------------------------------------------

// A byte ring with one waiting-writer and one waiting-reader slot and two
// notification slots; holds at most bq_size - 1 bytes.
struct bq_str {
    uint16_t bq_size;
    uint16_t bq_head;           // next write index
    uint16_t bq_tail;           // next read index
    uint8_t* bq_queue;
    thread_x* bq_sendwait;      // writer waiting for space
    thread_x* bq_recvwait;      // reader waiting for data
    thread_x* bq_msg_waiting;   // told (message 1) after each byte put
    thread_x* bq_msg_avail;     // told (message 2) after each byte taken
};

// bq_notify kinds.
inline constexpr uint16_t bq_kind_data = 1;
inline constexpr uint16_t bq_kind_space = 2;

// A new queue of `size` bytes, or null when memory is short.
bq_str* bq_new(uint16_t size);
void bq_free(bq_str* q);
// Puts a byte, waiting while the queue is full. Threads only.
void bq_put(bq_str* q, uint8_t c);
// Takes a byte, waiting while the queue is empty; returns 1. Threads only.
int16_t bq_get(bq_str* q, uint8_t* p);
// Puts a byte, dropping it when the queue is full. Interrupt-safe.
void bq_put_nowait(bq_str* q, uint8_t c);
// Takes a byte: 1, or 0 when empty. Interrupt-safe.
int16_t bq_get_nowait(bq_str* q, uint8_t* p);
// Bytes held. Interrupt-safe.
uint16_t bq_count(bq_str* q);
// Registers the caller for data (1) or space (2) messages and reports the
// present state at once.
void bq_notify(bq_str* q, uint16_t kind);
