// The collector on the kernel's virtual clock: one sample of byte_count
// every 5 seconds into entry 18, the history moving down, 16 bits kept.
#include <vector>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/graph/graph.h"
#include "terminal/graph/tests/graph_fixture.h"

namespace graph_test {
namespace {

class collector_test : public graph_fixture {
protected:
    void SetUp() override {
        graph_fixture::SetUp();
        stats_lock = graph_lock = nullptr;
        byte_count = 0;
        rt_init(100);
    }
    void TearDown() override {
        stats_lock = graph_lock = nullptr;
        byte_count = 0;
        graph_fixture::TearDown();
    }
    static void sleep_ms(uint32_t ms) { xrt_sleep(ms); }
};

TEST_F(collector_test, samples_fill_the_history_from_the_right) {
    for (int16_t& entry : traffic_history) entry = 77;  // left from before: the collector empties it
    rt_newthread(collector_thread, 1, 2048, 0, "collector");
    // Halfway through each interval, so that the sample falls between two
    // counts.
    sleep_ms(traffic_interval_ms / 2);
    ASSERT_NE(stats_lock, nullptr);
    EXPECT_EQ(std::vector<int16_t>(traffic_history, traffic_history + 20), std::vector<int16_t>(20, 0));

    struct interval {
        uint32_t relayed;
        int16_t kept;
    };
    const interval intervals[] = {
        {1234, 1234}, {0, 0}, {32767, 32767}, {40000, -25536}, {65536, 0}, {70000, 4464}, {65535, -1},
    };
    std::vector<int16_t> expected(20, 0);
    for (const interval& i : intervals) {
        byte_count = i.relayed;
        sleep_ms(traffic_interval_ms);
        expected.erase(expected.begin());
        expected.insert(expected.begin() + 18, i.kept);
        EXPECT_EQ(std::vector<int16_t>(traffic_history, traffic_history + 20), expected) << i.relayed;
        EXPECT_EQ(byte_count, 0u);
    }
}

TEST_F(collector_test, twenty_intervals_push_the_oldest_out) {
    rt_newthread(collector_thread, 1, 2048, 0, "collector");
    sleep_ms(traffic_interval_ms / 2);
    for (uint32_t n = 1; n <= 21; ++n) {
        byte_count = n;
        sleep_ms(traffic_interval_ms);
    }
    // Entries 0 to 18 hold the last 19 intervals, oldest first.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(traffic_history[i], i + 3) << i;
}

}  // namespace
}  // namespace graph_test
