// Timer events on the virtual clock, and the real clock's basics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"

namespace {

// One callback as it was seen: which probe fired and what the clock read at that moment. The
// defaulted comparison lets a test compare the whole log at once.
struct fired {
    int id;
    uint64_t at;
    bool operator==(const fired&) const = default;
};
std::vector<fired> log;

// An event that logs its own firing. The context points back at the probe, so a probe must stay at
// the address where it was built.
struct probe {
    int id;
    pc::timer_event event;
    explicit probe(int i) : id(i) {
        event.context = this;
        event.fire = [](void* self) { log.push_back({static_cast<probe*>(self)->id, pc::now_ns()}); };
    }
    // Most probes are locals of a test; disarming here keeps the clock from calling into one that
    // is gone.
    ~probe() { pc::disarm(event); }
};

class clock_events : public ::testing::Test {
protected:
    void SetUp() override {
        pc::reset_machine();
        pc::set_clock_kind(pc::clock_kind::virtual_time);  // no timer chip events either
        log.clear();
    }
};

TEST_F(clock_events, fire_in_time_order_each_at_its_own_time) {
    probe a(1), b(2), c(3), d(4);
    pc::arm(c.event, 300);
    pc::arm(a.event, 100);
    pc::arm(d.event, 300);  // same time as c, armed later: fires after it
    pc::arm(b.event, 200);
    EXPECT_EQ(pc::next_event_ns(), 100u);
    pc::advance_ns(1000);
    // Each callback reads its own due time, not the 1000 at which the advance ends.
    EXPECT_EQ(log, (std::vector<fired>{{1, 100}, {2, 200}, {3, 300}, {4, 300}}));
    EXPECT_EQ(pc::now_ns(), 1000u);
    // UINT64_MAX stands for no event armed.
    EXPECT_EQ(pc::next_event_ns(), UINT64_MAX);
}

TEST_F(clock_events, advance_stops_short_of_later_events) {
    probe a(1);
    pc::arm(a.event, 500);
    pc::advance_ns(499);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(a.event.armed);
    // The due time is inclusive: at 499 nothing fires, at exactly 500 the event does.
    pc::advance_ns(1);
    EXPECT_EQ(log, (std::vector<fired>{{1, 500}}));
    EXPECT_FALSE(a.event.armed);
}

TEST_F(clock_events, disarmed_event_does_not_fire_and_rearming_moves_it) {
    probe a(1), b(2);
    pc::arm(a.event, 100);
    pc::arm(b.event, 200);
    pc::disarm(a.event);
    // Armed again without a disarm: the single log entry at 50 shows that the old time of 200 was
    // replaced, not kept as a second firing.
    pc::arm(b.event, 50);
    pc::advance_ns(1000);
    EXPECT_EQ(log, (std::vector<fired>{{2, 50}}));
}

TEST_F(clock_events, event_rearming_from_its_callback_repeats) {
    // Static because the callback is a plain function pointer, whose lambda cannot capture locals.
    static pc::timer_event periodic;
    static int count;
    count = 0;
    periodic.fire = [](void*) {
        ++count;
        pc::arm(periodic, pc::now_ns() + 10);
    };
    pc::arm(periodic, 10);
    pc::advance_ns(100);
    // Firings at 10, 20 and so on up to 100 make ten; the one due exactly at the end counts. The
    // next, at 110, is still armed and has to be disarmed.
    EXPECT_EQ(count, 10);
    pc::disarm(periodic);
}

TEST_F(clock_events, run_due_events_fires_only_what_is_due) {
    probe a(1), b(2);
    pc::arm(a.event, 0);
    pc::arm(b.event, 1);
    pc::run_due_events();
    EXPECT_EQ(log, (std::vector<fired>{{1, 0}}));
}

TEST_F(clock_events, changing_the_clock_disarms_every_event) {
    probe a(1);
    pc::arm(a.event, 100);
    // Setting the kind already in force disarms the events too.
    pc::set_clock_kind(pc::clock_kind::virtual_time);
    EXPECT_FALSE(a.event.armed);
    EXPECT_EQ(pc::next_event_ns(), UINT64_MAX);
    pc::advance_ns(1000);
    EXPECT_TRUE(log.empty());
}

TEST(clock_real, runs_forward_from_zero_with_the_host) {
    pc::machine_options options;
    options.virtual_clock = false;
    pc::reset_machine(options);
    const uint64_t first = pc::now_ns();
    const uint64_t host_first = pc::host_monotonic_ns();
    while (pc::host_monotonic_ns() - host_first < 2000000) {
    }
    const uint64_t second = pc::now_ns();
    EXPECT_LT(first, 1000000000u);
    // The machine clock is read before the host clock's start and again after the 2 ms loop, so
    // its interval encloses the host's and needs no tolerance.
    EXPECT_GE(second - first, 2000000u);
    pc::reset_machine();
}

TEST(clock_real_death, advancing_the_real_clock_stops_the_machine) {
    pc::machine_options options;
    options.virtual_clock = false;
    pc::reset_machine(options);
    EXPECT_DEATH(pc::advance_ns(1), "advance_ns\\(1\\) on the real clock");
    pc::reset_machine();
}

// A device that is a static object, as the packet driver's card is, built
// before the clock's own statics and so destroyed after them.
probe static_device(99);

TEST(clock_events_death, a_static_device_disarms_its_event_as_the_program_exits) {
    EXPECT_EXIT(
        {
            pc::reset_machine();
            pc::arm(static_device.event, 1000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(clock_events_death, event_that_keeps_rearming_in_the_past_stops_the_machine) {
    pc::reset_machine();
    static pc::timer_event stuck;
    // Armed for the present moment, the event is due again at once, so the advance could not get
    // past 5.
    stuck.fire = [](void*) { pc::arm(stuck, pc::now_ns()); };
    pc::arm(stuck, 5);
    EXPECT_DEATH(pc::advance_ns(10), "keep falling due");
    // The death happened in a child process; in this one the event is still armed.
    pc::disarm(stuck);
}

}  // namespace
