// DOS date and time: the host's local time plus an offset that the set
// calls move. The host clock is never changed.
#include <time.h>

#include <ctime>

#include "pc/dos/dos.h"
#include "pc/dos/services.h"

namespace pc {
namespace {

// Whole seconds added to the host clock on each read, so a set DOS clock keeps running; every set
// replaces the value.
int64_t time_offset = 0;

std::tm local_now(long* nanoseconds = nullptr) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds) *nanoseconds = now.tv_nsec;
    // The offset goes in before the conversion, so day, month and weekday roll over with the time.
    std::time_t t = std::time_t(now.tv_sec + time_offset);
    tzset();
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table.
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Moves the offset so that DOS local time now reads `wanted`.
void set_local(std::tm wanted) {
    // The fields come from local_now with the current daylight flag; -1 makes mktime work it out
    // for the wanted date instead.
    wanted.tm_isdst = -1;
    std::time_t target = std::mktime(&wanted);
    // Measured against the unshifted host clock, so repeated sets don't add up: target 4600 at
    // host 1000 gives 3600.
    time_offset = int64_t(target) - int64_t(std::time(nullptr));
}

}  // namespace

int64_t dos_time_offset() { return time_offset; }
void dos_set_time_offset(int64_t seconds) { time_offset = seconds; }

namespace dos_services {

bool clock_call(registers& r) {
    switch (r.ah()) {
    case 0x2A: {  // get date
        std::tm now = local_now();
        r.cx = uint16_t(now.tm_year + 1900);
        r.set_dh(uint8_t(now.tm_mon + 1));
        r.set_dl(uint8_t(now.tm_mday));
        r.set_al(uint8_t(now.tm_wday));
        return true;
    }
    case 0x2B: {  // set date
        int year = r.cx, month = r.dh(), day = r.dl();
        // The month is checked before days_in_month uses it.
        if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
            r.set_al(0xFF);
            return true;
        }
        // Starting from the current time keeps the time of day.
        std::tm wanted = local_now();
        wanted.tm_year = year - 1900;
        wanted.tm_mon = month - 1;
        wanted.tm_mday = day;
        set_local(wanted);
        r.set_al(0);
        return true;
    }
    case 0x2C: {  // get time
        long nanoseconds;
        std::tm now = local_now(&nanoseconds);
        r.set_ch(uint8_t(now.tm_hour));
        r.set_cl(uint8_t(now.tm_min));
        // A leap second can read 60, which the set call would reject.
        r.set_dh(uint8_t(now.tm_sec > 59 ? 59 : now.tm_sec));
        // Hundredths: 987654321 ns gives 98.
        r.set_dl(uint8_t(nanoseconds / 10000000));
        return true;
    }
    case 0x2D: {  // set time
        if (r.ch() > 23 || r.cl() > 59 || r.dh() > 59 || r.dl() > 99) {
            r.set_al(0xFF);
            return true;
        }
        std::tm wanted = local_now();
        wanted.tm_hour = r.ch();
        wanted.tm_min = r.cl();
        wanted.tm_sec = r.dh();
        set_local(wanted);
        r.set_al(0);
        return true;
    }
    // False lets dos_interrupt try console_call next; rejected values return true because the call
    // was handled.
    default: return false;
    }
}

}  // namespace dos_services
}  // namespace pc
