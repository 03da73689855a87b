#pragma once
// What a device model's host callbacks (timer events, descriptor callbacks)
// run under: the clock and the host backends mark those runs, the CPU reads
// the mark.
namespace pc {

// Marks the time device callbacks run: they only update device state, so
// meanwhile interrupt points neither deliver nor call back into the devices.
class device_callbacks {
public:
    static bool running;
    device_callbacks() : outer(running) { running = true; }
    ~device_callbacks() { running = outer; }
    device_callbacks(const device_callbacks&) = delete;
    device_callbacks& operator=(const device_callbacks&) = delete;

private:
    bool outer;
};

}  // namespace pc
