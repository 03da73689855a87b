// rand, delay and calendar time of the run-time library.
#include <time.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos/dos.h"
#include "pc/rtl/rtl.h"

namespace pc {
namespace {

uint32_t random_state = 1;

void wake_halt(void*) { note_activity(); }

// C's localtime and mktime take the time zone's setting afresh at every
// call (tzset), and with TZ unset glibc's tzset looks the zone file up on
// the host each time: 10-20 us, more than the conversion. The setting is
// taken again when TZ changes, and otherwise at most once a second, which
// still sees a change of the host's zone file within the second.
void take_time_zone() {
    static bool taken = false;
    static bool had_zone = false;
    static std::string zone;
    static uint64_t taken_at_ns = 0;
    const char* now_zone = std::getenv("TZ");
    const uint64_t now = host_monotonic_ns();
    const bool same_zone = (now_zone != nullptr) == had_zone && (!now_zone || zone == now_zone);
    if (taken && same_zone && now - taken_at_ns < 1000000000u) return;
    tzset();
    taken = true;
    had_zone = now_zone != nullptr;
    zone = now_zone ? now_zone : "";
    taken_at_ns = now;
}

}  // namespace

// The generator of the C standard's example: the same sequence on every
// machine for the same seed.
int rand() {
    random_state = random_state * 1103515245u + 12345u;
    return int((random_state >> 16) & 0x7FFF);
}

void srand(unsigned seed) { random_state = seed; }

void delay(unsigned milliseconds) {
    const uint64_t until = now_ns() + uint64_t(milliseconds) * 1000000;
    timer_event wake{};
    wake.fire = wake_halt;
    arm(wake, until);
    while (now_ns() < until) {
        if (get_flags() & flag_interrupt) {
            halt();
        } else if (get_clock_kind() == clock_kind::virtual_time) {
            // Nothing can interrupt: the wait passes at once.
            advance_ns(until - now_ns());
        } else {
            uint64_t left = until - now_ns();
            struct timespec pause = {time_t(left / 1000000000), long(left % 1000000000)};
            nanosleep(&pause, nullptr);
        }
    }
    disarm(wake);
}

std::time_t time(std::time_t* result) {
    std::time_t now = std::time_t(int64_t(::time(nullptr)) + dos_time_offset());
    if (result) *result = now;
    return now;
}

int stime(const std::time_t* t) {
    if (!t) return -1;
    dos_set_time_offset(int64_t(*t) - int64_t(::time(nullptr)));
    return 0;
}

std::tm* localtime(const std::time_t* t) {
    static std::tm result;
    if (!t) return nullptr;
    take_time_zone();
    return localtime_r(t, &result);
}

std::tm* gmtime(const std::time_t* t) {
    static std::tm result;
    if (!t) return nullptr;
    return gmtime_r(t, &result);
}

std::time_t mktime(std::tm* broken_down) {
    take_time_zone();
    return ::mktime(broken_down);
}

std::size_t strftime(char* out, std::size_t size, const char* format, const std::tm* t) {
    if (!out || size == 0 || !format || !t) return 0;
    return ::strftime(out, size, format, t);
}

}  // namespace pc
