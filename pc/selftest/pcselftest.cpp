// pcselftest: a short check of the emulated PC. It programs the timer to
// 1000 Hz, counts the timer interrupts that arrive in one second of the
// platform clock while the CPU halts between them, and reports the rate it
// measured and the host processor time the wait cost.
#include <sys/resource.h>

#include <cstdio>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/ports.h"

namespace {

constexpr uint32_t wanted_hz = 1000;
constexpr uint64_t measure_ns = 1000000000u;

uint64_t ticks = 0;

void count_tick(pc::registers&) {
    ++ticks;
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int program_main(int, char**) {
    pc::native_entry timer_entry;
    pc::make_native_entry(timer_entry, count_tick);
    const pc::far_address displaced = pc::get_vector(0x08);

    // The division drops the remainder, so the rate misses 1000 Hz slightly: with the PC's 1193182
    // Hz input the divisor is 1193 and the rate 1000.15 Hz. expected_hz is therefore worked out
    // from the divisor.
    const uint16_t divisor = uint16_t(pc::pit_input_hz / wanted_hz);
    // Interrupts stay off so that no tick arrives between the new vector and the complete two-byte
    // divisor.
    pc::disable();
    pc::set_vector(0x08, &timer_entry);
    pc::outportb(pc::pit_command, pc::pit_select_channel0 | pc::pit_access_low_high | pc::pit_mode3);
    pc::outportb(pc::pit_channel0, uint8_t(divisor));
    pc::outportb(pc::pit_channel0, uint8_t(divisor >> 8));
    pc::outportb(pc::pic_master_mask, uint8_t(pc::inportb(pc::pic_master_mask) & ~0x01));
    pc::enable();

    const double cpu_before = cpu_seconds();
    const uint64_t start = pc::now_ns();
    while (pc::now_ns() - start < measure_ns)
        pc::halt();
    // Read again because the last halt can end past the measured second; the rate is taken over
    // the time that really passed.
    const uint64_t elapsed = pc::now_ns() - start;
    const double cpu_used = cpu_seconds() - cpu_before;

    pc::disable();
    pc::outportb(pc::pit_command, pc::pit_select_channel0 | pc::pit_access_low_high | pc::pit_mode3);
    // To the PC's timer chip a count of zero means 65536, its slowest rate.
    pc::outportb(pc::pit_channel0, 0);
    pc::outportb(pc::pit_channel0, 0);
    // timer_entry is a local, so the vector must stop pointing at it before the function returns.
    pc::set_vector(0x08, displaced);
    pc::enable();

    const double seconds = double(elapsed) / 1e9;
    const double expected_hz = double(pc::pit_input_hz) / divisor;
    std::printf("pcselftest: timer divisor %u (%.2f Hz): %llu ticks in %.3f s of %s time = %.2f Hz\n", divisor,
                expected_hz, static_cast<unsigned long long>(ticks), seconds,
                pc::get_clock_kind() == pc::clock_kind::real ? "real" : "virtual", double(ticks) / seconds);
    std::printf("pcselftest: host CPU time while halted: %.1f ms (%.2f%% of the wait, idle mode %s)\n",
                cpu_used * 1e3, 100.0 * cpu_used / seconds, pc::halting_enabled() ? "halt" : "spin");
    // Relative error: 980 ticks in exactly 1 s against 1000.15 Hz gives about -0.0201 and fails,
    // 981 ticks pass.
    const double error = double(ticks) / seconds / expected_hz - 1.0;
    if (error < -0.02 || error > 0.02) {
        std::printf("pcselftest: FAILED: the rate is off by %.1f%%\n", error * 100);
        return 1;
    }
    std::printf("pcselftest: OK\n");
    return 0;
}
