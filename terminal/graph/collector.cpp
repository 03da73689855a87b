// The collector thread and the traffic history it keeps.
#include <cstring>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/graph/graph.h"

// Turns a running byte counter into a sliding window, shifting, storing and resetting under one
// lock.
int16_t traffic_history[traffic_samples];
crit_x* stats_lock;

void collector_thread(uintptr_t) {
    std::memset(traffic_history, 0, sizeof traffic_history);
    cs_new(&stats_lock);
    for (;;) {
        xrt_sleep(traffic_interval_ms);
        cs_enter(stats_lock);
        // Moves entries 1 to 18 down one place; entry 19 is left for draw_traffic_graph to
        // overwrite.
        std::memmove(&traffic_history[0], &traffic_history[1], (traffic_samples - 2) * sizeof traffic_history[0]);
        traffic_history[traffic_samples - 2] = int16_t(uint16_t(byte_count));
        byte_count = 0;
        cs_exit(stats_lock);
    }
}
