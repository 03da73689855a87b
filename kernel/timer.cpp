// The timer tick, the millisecond clock, sleeping and the timer rate.
#include <ctime>

#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/rtl/rtl.h"

// Keeps a millisecond clock from the timer interrupt and wakes sleeping threads by it.
// rt_timerfreq programs the chip and sets how much each tick adds; ktimer adds it, passes about
// every 55 ms on to the previous handler, and may end by switching threads. A sleeper stores an
// absolute 48-bit wake time and waits for msg_wakeup, which rt_clocktest delivers once the clock
// has reached that time. Where seconds are counted, the tick also rewrites the BIOS tick count
// from kseconds. rt_init must have set sysclock and koldtimer before the rate is changed.
uint32_t ktime = 0;
variant::ktime2_type ktime2 = 0;
// Whole milliseconds per tick; 0 makes ktimer count by kincr0 instead.
uint32_t kincr = 55;
// Tenths of a millisecond per tick, used for rates above 1000 a second.
uint32_t kincr0 = 0;
uint32_t ktime0 = 0;
// Milliseconds not yet passed on to the previous handler.
int32_t ksinceIRQ8 = 0;
uint32_t kupticks = 0;
// Ticks per second. While it is 0, as before the first rt_timerfreq, count_seconds returns before
// touching sysclock.
int16_t kirqsper = 0;
int16_t kirqscount = 0;
uint32_t kseconds = 0;
uint32_t* sysclock = nullptr;
uint8_t* sysoverflow = nullptr;
pc::far_address koldtimer = nullptr;
void (*k_user_int8)() = nullptr;
uint16_t kpreemptive = 0;
int16_t kinisr = 0;
uint16_t* screen = nullptr;
false_int_stub false_int = {0x9C, 0x9A, nullptr, 0xCF, nullptr};

namespace {

// The BIOS calls its handler 18.2065 times a second: 37287/2048 ticks per
// second, and a BIOS tick every 55 ms of kernel clock.
constexpr uint32_t bios_ticks_numerator = 37287;
constexpr unsigned bios_ticks_shift = 11;
constexpr int32_t bios_tick_ms = 55;
constexpr uint32_t seconds_per_day = 86400;
// Within this many seconds of midnight the BIOS keeps its own count, so
// its midnight rollover is undisturbed.
constexpr uint32_t midnight_margin = 10;

constexpr uint8_t pit_mode3_lohi_channel0 = 0x36;  // channel 0, low then high byte, mode 3, binary
constexpr uint32_t pit_clock_hz = 1193180;          // as the kernel has always counted it

void count_seconds() {
    if (!kirqsper) return;
    if (++kirqscount >= kirqsper) {
        kirqscount = int16_t(kirqscount - kirqsper);
        if (++kseconds >= seconds_per_day) kseconds = 0;
    }
    // Noon, 43200 seconds, becomes 786522 BIOS ticks. The product stays within 32 bits for every
    // second of the day.
    if (kseconds > midnight_margin && kseconds < seconds_per_day - midnight_margin)
        *sysclock = (kseconds * bios_ticks_numerator) >> bios_ticks_shift;
}

bool may_preempt() {
    if (!kpreemptive || kblocked) return false;
    if constexpr (variant::preemption_checks_inkernel) {
        if (kinisr || kcurthread->th_inkernel) return false;
    }
    return true;
}

}  // namespace

void ktimer() {
    if (kdebug > 1) *screen = uint16_t(kblocked + 0x0F30);
    if (kincr) {
        const uint32_t before = ktime;
        ktime += kincr;
        // A sum smaller than its starting value means the low 32 bits wrapped, so one is carried
        // into the high part.
        if (ktime < before) ++ktime2;
        ksinceIRQ8 += int32_t(kincr);
    } else {
        ktime0 += kincr0;
        // At 2000 ticks a second kincr0 is 5, so every second tick completes a millisecond.
        if (ktime0 >= 10) {
            if (++ktime == 0) ++ktime2;
            ksinceIRQ8 += 1;
            ktime0 = 0;
        }
    }
    if (ksinceIRQ8 >= bios_tick_ms) {
        // Subtracting keeps the excess: with 10 ms ticks the sixth reaches 60, calls the old
        // handler and leaves 5 towards the next call.
        ksinceIRQ8 -= bios_tick_ms;
        if constexpr (variant::counts_seconds) ++kupticks;
        // The BIOS handler keeps the time of day and acknowledges the
        // interrupt controller itself.
        pc::call_interrupt(koldtimer);
    } else {
        // The old handler did not run on this tick, so the interrupt must be acknowledged here or
        // the controller would hold back further ticks.
        pc::outportb(pc::pic_master_command, pc::pic_eoi);
    }
    pc::enable();
    if constexpr (variant::counts_seconds) count_seconds();
    if (k_user_int8) k_user_int8();
    // Comes last because rt_nextthread may switch away; by now the clock is updated and the
    // interrupt acknowledged.
    if (may_preempt()) rt_nextthread();
}

void add48(uint32_t alo, uint16_t ahi, uint32_t b, uint32_t* rlo, uint16_t* rhi) {
    // Adding 0x20 to 0xFFFFFFF0 gives 0x10, which is below alo and so carries one into the high
    // part.
    const uint32_t low = alo + b;
    *rhi = uint16_t(ahi + (low < alo ? 1 : 0));
    *rlo = low;
}

namespace {

void sleep_from(uint32_t ms, const char* file, unsigned line) {
    if constexpr (variant::sleep_checks_lock) {
        if (kblocked) kernel::halt_with_place("sleep called when kblocked > 0, %s line %u\n", file, line);
    }
    kblock();
    uint16_t flags;
    // A tick between reading ktime and ktime2 could pair halves of two different times, and
    // rt_clocktest must not see the asleep flag without its wake time.
    rt_cpu_block(&flags);
    add48(ktime, uint16_t(ktime2), ms, &kcurthread->th_waketime, &kcurthread->th_waketime2);
    kcurthread->th_status |= th_status_asleep;
    rt_cpu_unblock(&flags);
    kunblock();
    kreadspecialmessage(msg_wakeup);
}

}  // namespace

#if KERNEL_CALLS_NAME_THEIR_PLACE
// The cast through uint16_t restores line numbers above 32767: 40000 arrives as -25536 and is
// reported as 40000 again.
void xrt_sleep(uint32_t ms, const char* file, int16_t line) { sleep_from(ms, file, uint16_t(line)); }
#else
void xrt_sleep(uint32_t ms, std::source_location place) { sleep_from(ms, place.file_name(), place.line()); }
#endif

void rt_clocktest() {
    uint16_t flags;
    rt_cpu_block(&flags);
    thread_x* next;
    for (thread_x* thread = kwait; thread; thread = next) {
        // Read ahead, since delivering the message can take the thread off kwait and change its
        // th_next.
        next = thread->th_next;
        if (!(thread->th_status & th_status_asleep)) continue;
        const bool due = thread->th_waketime2 < ktime2 ||
                         (thread->th_waketime2 == ktime2 && thread->th_waketime <= ktime);
        if (!due) continue;
        const uint16_t status = thread->th_status;
        const uint32_t waketime = thread->th_waketime;
        const uint16_t waketime2 = thread->th_waketime2;
        thread->th_status &= uint16_t(~th_status_asleep);
        thread->th_waketime = 0;
        thread->th_waketime2 = 0;
        if (!kernel::deliver(thread, msg_wakeup, 0)) {
            // No free record: try again at the next clock test.
            thread->th_status = status;
            thread->th_waketime = waketime;
            thread->th_waketime2 = waketime2;
        }
    }
    rt_cpu_unblock(&flags);
}

void rt_settimer0(uint32_t divisor) {
    // The counter takes 16 bits; without the limit a larger divisor would lose its top bits and
    // give a much faster rate.
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    // The two data bytes must reach the chip as a pair, low then high: 11931 goes out as 0x9B and
    // 0x2E. Interrupts are on afterwards, whatever their state before the call.
    pc::disable();
    pc::outportb(pc::pit_command, pit_mode3_lohi_channel0);
    pc::outportb(pc::pit_channel0, uint8_t(divisor));
    pc::outportb(pc::pit_channel0, uint8_t(divisor >> 8));
    pc::enable();
}

void rt_timerfreq(uint16_t persec) {
    // A rate of 0 has no divisor; it is refused rather than divided by.
    if (!persec) return;
    // 100 a second gives divisor 11931 and a kincr of 10. Rates of 18 or less exceed 16 bits and
    // are clamped in rt_settimer0.
    rt_settimer0(pit_clock_hz / persec);
    if constexpr (variant::counts_seconds) {
        kirqsper = int16_t(persec);
        // Takes the time of day back from the BIOS count, the reverse of the sum in count_seconds,
        // so sysclock must already be set.
        kseconds = (*sysclock << bios_ticks_shift) / bios_ticks_numerator;
        kirqscount = 0;
    }
    if (persec <= 1000) {
        kincr = 1000 / persec;
        kincr0 = 0;
    } else {
        // Zero selects the tenths branch in ktimer.
        kincr = 0;
        kincr0 = 10000 / persec;
    }
}

void rt_restoretimer() {
    rt_settimer0(0xFFFF);
    // Null means no earlier handler was saved, so the vector is left alone.
    if (koldtimer) pc::setvect(0x08, koldtimer);
}

#if KERNEL_HAS_SET_TIME
void rt_settime(struct pc::time* t) {
    // 23:59:30 becomes 86370. Hundredths are ignored, and the part-second count restarts with the
    // new time.
    kseconds = (uint32_t(t->ti_hour) * 60 + t->ti_min) * 60 + t->ti_sec;
    kirqscount = 0;
}

void rt_stime(std::time_t* t) {
    dos_enter();
    const std::tm* local = pc::localtime(t);
    pc::stime(t);
    // If the time cannot be converted, the kernel's seconds stay as they were.
    if (local) {
        struct pc::time now = {uint8_t(local->tm_min), uint8_t(local->tm_hour), 0, uint8_t(local->tm_sec)};
        rt_settime(&now);
    }
    dos_exit();
}
#endif
