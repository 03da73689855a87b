#pragma once
// The emulated processor: the flags word with its interrupt-enable bit, the
// interrupt vector table, software interrupts, hardware interrupt delivery at
// interrupt points, and halt.
//
// Everything runs on one host thread. A hardware interrupt is never
// asynchronous: devices raise lines at the interrupt controller, and the CPU
// delivers the most urgent request at the next *interrupt point* — any
// platform call made while IF is 1 (port I/O, DOS and BIOS calls, enable(),
// set_flags() turning IF on). Delivery runs the handler on the current stack
// with IF = 0, as a real 8086 does; the handler may enable interrupts
// (nesting) and may switch threads, in which case it finishes when that
// thread is resumed.
//
// Host clocks and file descriptors are polled only when a countdown runs
// out, so an interrupt point with nothing pending costs a decrement and a
// branch.
#include <cstdint>

namespace pc {

// Flags word bits (8086 layout).
inline constexpr uint16_t flag_carry = 0x0001;      // CF: a service reports failure
inline constexpr uint16_t flag_zero = 0x0040;       // ZF: e.g. INT 16h "no key waiting"
inline constexpr uint16_t flag_interrupt = 0x0200;  // IF: maskable interrupts enabled

// The register block of a software interrupt or of an upcall. Where real-mode
// code passes a segment:offset pair the block carries a host pointer instead;
// the numeric half of such a pair is not kept.
struct registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0;
    uint16_t si = 0, di = 0;       // numeric uses of SI and DI (counts, indexes)
    uint16_t flags = 0;            // CF and ZF as results; IF is the CPU's own
    void* ds_dx = nullptr;         // DOS buffers and names
    void* ds_si = nullptr;         // packet driver: type template, frame to send
    void* es_di = nullptr;         // packet driver: receiver, address buffer
    void* es_bx = nullptr;         // DOS get vector, find-record area

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return flags & flag_carry; }
};

// The routine behind a native interrupt entry. Hardware interrupts pass a
// scratch block.
using interrupt_routine = void (*)(registers&);

// A far address in the vector table: a host pointer to code bytes. Two kinds
// of code run on this CPU:
//  - a *native entry* made by make_native_entry(): its first bytes are
//    whatever the owner put there (a packet driver puts a short jump and the
//    "PKT DRVR" signature at offset 3), and the CPU runs its routine;
//  - a *far-call stub* in data memory: the bytes 0x9C (pushf), 0x9A (call
//    far) and a host pointer to a `void()` routine, then 0xCF (iret). The
//    CPU calls the routine, which returns as from an interrupt.
// Anything else is a wild jump and stops the machine with a message.
using far_address = const void*;

// The bytes of a far-call stub, in order: stub_pushf, stub_call_far, the
// routine's host pointer (unaligned), stub_iret.
inline constexpr uint8_t stub_pushf = 0x9C;
inline constexpr uint8_t stub_call_far = 0x9A;
inline constexpr uint8_t stub_iret = 0xCF;
inline constexpr int stub_routine_offset = 2;
inline constexpr int stub_iret_offset = stub_routine_offset + int(sizeof(void (*)()));

// Bytes reserved at the start of a native entry for the owner's code bytes.
inline constexpr int native_code_bytes = 16;
struct native_entry {
    uint8_t code[native_code_bytes] = {};  // readable through the vector
    interrupt_routine routine = nullptr;
};

// Registers `entry` with the CPU so that a vector pointing at it runs its
// routine. The entry must stay alive while any vector points at it.
void make_native_entry(native_entry& entry, interrupt_routine routine);

// Vector table (256 far addresses). Reading a vector that was never set
// gives the address of an entry that does nothing but return (IRET): the
// single byte stub_iret.
far_address get_vector(uint8_t number);
void set_vector(uint8_t number, far_address address);

// Software interrupt: runs the code at vector `number` with the block.
// This is an interrupt point before the call. IF is cleared during the
// routine and restored after, as INT and IRET do.
void int86(uint8_t number, registers& regs);

// Calls code at a far address as an interrupt handler (pushf; call far), as
// a handler does when it chains to the one it displaced. IF stays as it is
// during the call and is restored after it (the handler's IRET); this is not
// an interrupt point.
void call_interrupt(far_address address, registers& regs);
void call_interrupt(far_address address);

// Interrupt flag: get_flags(), set_flags(flags) (an interrupt point if IF
// ends up 1), disable() (CLI) and enable() (STI: an interrupt point). They
// are defined inline below, after the CPU state they change: the kernel
// saves, clears and restores IF around every change of its thread lists,
// several times per message or thread switch.

// Waits (without burning the host core) until an interrupt has been
// delivered or a device noted activity. Must be called with IF = 1 (else the
// machine stops: nothing could wake it); delivers before returning. On the
// real clock it sleeps in ppoll on the watched descriptors until the next
// timer event; on the virtual clock it jumps the clock to the next event.
// With PC_IDLE=spin it polls the same way without ever sleeping.
void halt();

// How halt() waits: halt sleeps, spin polls (to measure what halting saves).
enum class idle_mode { halt, spin };

// Where a halting CPU would halt, a spinning one (PC_IDLE=spin) looks at
// the host instead: polls the watched descriptors and delivers what they
// raise, then goes on. A busy CPU looks only every 100 us, which would
// leave a spinning one that long behind every frame or byte. Without
// watched descriptors it does nothing, so the kernel's own spinning costs
// what it did.
void spin_poll();
void set_idle_mode(idle_mode mode);
// The mode set; read through halting_enabled().
extern idle_mode current_idle_mode;
// False under PC_IDLE=spin: the kernel then idles by spinning as well.
// Inline: the kernel's scheduler asks at the end of every quiet round.
inline bool halting_enabled() { return current_idle_mode == idle_mode::halt; }

// note_activity() marks that something happened that a polling thread may
// be waiting for (a device changed state, a file was read or written, a
// thread was made ready); activity_count() counts the marks. The kernel
// halts only after a whole scheduling round passed with the count
// unchanged. Every delivered hardware interrupt counts as well. Both are
// defined inline below: the kernel notes every message and reads the count
// at every round of its scheduler.

// The one call a host signal handler may make (async-signal-safe): counts
// as activity at the next interrupt point, and a halt in progress returns
// (its ppoll ends with EINTR), e.g. so that a Ctrl-Break is noticed at once.
void wake_from_signal();

// Hardware interrupts delivered since reset, for tests and the self-check.
uint64_t interrupts_delivered();

// Power-on state: IF = 1, every vector at the IRET entry, no native entries.
void cpu_reset();

}  // namespace pc

// The CPU state the context switch saves and restores. Kept with C linkage
// because the switch in assembly reads and writes the flags word directly.
extern "C" {
struct pc_cpu_state {
    uint16_t flags;          // the flags word; bit 9 is IF
    uint16_t reserved;
    int32_t countdown;       // interrupt points until the next slow check
    uint64_t activity;       // activity marks since reset (note_activity)
};
extern pc_cpu_state pc_cpu;
}

namespace pc {

// Polls the clock and (at most every 100 us of host time) the watched
// descriptors, fires due events and delivers pending interrupts.
void interrupt_point_slow();

// Interrupt points between two looks at the host clock.
inline constexpr int32_t interrupt_points_per_check = 256;

// An interrupt point. Cheap when nothing is pending: the slow path runs when
// the countdown expires or when a device has set it to zero by raising a line.
inline void interrupt_point() {
    if ((pc_cpu.flags & flag_interrupt) && --pc_cpu.countdown < 0) [[unlikely]]
        interrupt_point_slow();
}

// Makes the next interrupt point take the slow path (a line was raised, or
// a host event needs service).
inline void request_service() { pc_cpu.countdown = 0; }

inline uint16_t get_flags() { return pc_cpu.flags; }

inline void set_flags(uint16_t flags) {
    pc_cpu.flags = flags;
    interrupt_point();
}

inline void disable() { pc_cpu.flags = uint16_t(pc_cpu.flags & ~flag_interrupt); }

inline void enable() {
    pc_cpu.flags = uint16_t(pc_cpu.flags | flag_interrupt);
    interrupt_point();
}

inline void note_activity() { ++pc_cpu.activity; }
inline uint64_t activity_count() { return pc_cpu.activity; }

}  // namespace pc
