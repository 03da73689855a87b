#include "pc/clock.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "pc/fault.h"
#include "pc/device_callbacks.h"

namespace pc {

namespace {

clock_kind kind = clock_kind::real;
uint64_t origin_ns = 0;        // host monotonic time of the real clock's 0
uint64_t virtual_now_ns = 0;
// Armed events by time; equal times keep the order they were armed in.
// There are only a handful of devices, so a sorted vector beats a heap.
// Never destroyed: devices that are static objects disarm their events in
// their destructors at exit, after this file's statics would be gone.
std::vector<timer_event*>& armed_list() {
    static auto* list = new std::vector<timer_event*>;
    return *list;
}
uint64_t earliest_ns = UINT64_MAX;  // cache of armed_list().front()->when_ns
bool firing = false;                // run_due_events is on the stack

// A device that keeps re-arming for a time already past would hold the
// machine at one instant for ever; past this many firings at one instant
// that is what is assumed.
constexpr int max_firings_at_one_instant = 100000;

void check_firings(int& count, uint64_t now) {
    if (++count > max_firings_at_one_instant)
        machine_fault("timer events keep falling due at %llu ns: a device re-arms for a time already past",
                      static_cast<unsigned long long>(now));
}

void update_earliest() {
    const auto& armed = armed_list();
    earliest_ns = armed.empty() ? UINT64_MAX : armed.front()->when_ns;
}

void remove(timer_event& event) {
    auto& armed = armed_list();
    auto found = std::find(armed.begin(), armed.end(), &event);
    if (found != armed.end())
        armed.erase(found);
    event.armed = false;
}

// Fires the earliest event if it is due at `now`; false when none is.
bool fire_one(uint64_t now) {
    auto& armed = armed_list();
    if (armed.empty() || armed.front()->when_ns > now)
        return false;
    timer_event* event = armed.front();
    armed.erase(armed.begin());
    event->armed = false;
    update_earliest();
    if (event->fire != nullptr) {
        device_callbacks guard;
        event->fire(event->context);
    }
    return true;
}

}  // namespace

uint64_t host_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void set_clock_kind(clock_kind new_kind) {
    auto& armed = armed_list();
    for (timer_event* event : armed)
        event->armed = false;
    armed.clear();
    update_earliest();
    kind = new_kind;
    origin_ns = host_monotonic_ns();
    virtual_now_ns = 0;
}

clock_kind get_clock_kind() { return kind; }

uint64_t now_ns() {
    if (kind == clock_kind::virtual_time)
        return virtual_now_ns;
    return host_monotonic_ns() - origin_ns;
}

void advance_ns(uint64_t ns) {
    if (kind != clock_kind::virtual_time)
        machine_fault("advance_ns(%llu) on the real clock", static_cast<unsigned long long>(ns));
    const uint64_t target = ns > UINT64_MAX - virtual_now_ns ? UINT64_MAX : virtual_now_ns + ns;
    // Each event sees the clock at its own time, so a device that re-arms
    // from its callback computes its next change from the right moment.
    int firings = 0;
    while (earliest_ns <= target) {
        if (earliest_ns > virtual_now_ns) {
            virtual_now_ns = earliest_ns;
            firings = 0;
        }
        check_firings(firings, virtual_now_ns);
        fire_one(virtual_now_ns);
    }
    virtual_now_ns = target;
}

void pass_ns(uint64_t ns) {
    if (kind != clock_kind::virtual_time)
        machine_fault("pass_ns(%llu) on the real clock", static_cast<unsigned long long>(ns));
    virtual_now_ns = ns > UINT64_MAX - virtual_now_ns ? UINT64_MAX : virtual_now_ns + ns;
}

void arm(timer_event& event, uint64_t when_ns) {
    remove(event);
    event.when_ns = when_ns;
    event.armed = true;
    auto& armed = armed_list();
    auto later = std::upper_bound(armed.begin(), armed.end(), when_ns,
                                  [](uint64_t when, const timer_event* other) { return when < other->when_ns; });
    armed.insert(later, &event);
    update_earliest();
}

void disarm(timer_event& event) {
    remove(event);
    update_earliest();
}

uint64_t next_event_ns() { return earliest_ns; }

void run_due_events() {
    if (earliest_ns == UINT64_MAX || firing)
        return;
    const uint64_t now = now_ns();
    if (now < earliest_ns)
        return;
    firing = true;
    int firings = 0;
    while (fire_one(now))
        check_firings(firings, now);
    firing = false;
}

}  // namespace pc
