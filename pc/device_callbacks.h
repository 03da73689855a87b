#pragma once
// What a device model's host callbacks (timer events, descriptor callbacks)
// run under: the clock and the host backends mark those runs, the CPU reads
// the mark.
#include <cstdint>

#include "pc/clock.h"

namespace pc {

// Marks the time device callbacks run: they only update device state, so
// meanwhile interrupt points neither deliver nor call back into the devices.
// The machine time they take is counted too: the program cannot run during
// it, so a device that times the program's answer to an event leaves it out
// (a host write to a pseudo-terminal can take a few characters' time at
// 115200 baud on a loaded host).
class device_callbacks {
public:
    static bool running;
    device_callbacks() : outer(running) {
        if (!outer) opened_ns = now_ns();
        running = true;
    }
    ~device_callbacks() {
        running = outer;
        if (!outer) closed_ns += now_ns() - opened_ns;
    }
    device_callbacks(const device_callbacks&) = delete;
    device_callbacks& operator=(const device_callbacks&) = delete;

    // Machine nanoseconds spent in device callbacks since reset, the run in
    // progress included.
    static uint64_t spent_ns() { return closed_ns + (running ? now_ns() - opened_ns : 0); }

    // Back to none spent (machine reset).
    static void reset() {
        running = false;
        closed_ns = opened_ns = 0;
    }

private:
    static uint64_t closed_ns;  // in runs that have ended
    static uint64_t opened_ns;  // when the run in progress began
    bool outer;
};

}  // namespace pc
