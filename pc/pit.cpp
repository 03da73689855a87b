// 8254 channel 0 driving IRQ 0.
#include "pc/pit.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace pc {

namespace {

constexpr uint64_t ns_per_second = 1000000000u;
constexpr int timer_line = 0;

struct channel {
    uint32_t divisor = 65536;
    uint64_t loaded_ns = 0;       // when the count was written
    uint64_t periods_counted = 0; // periods since then already turned into ticks
    uint64_t owed = 0;            // ticks not yet raised
    uint64_t raised = 0;
    bool counting = false;        // a control word stops the count until a new one is written
    uint8_t access = pit_access_low_high;
    bool high_byte_next = false;  // lo/hi access: the next write is the high byte
    bool read_high_next = false;  // lo/hi access: the next read is the high byte
    uint8_t low_byte = 0;
    bool latched = false;
    uint16_t latch = 0;
    timer_event tick;
};

channel timer;

// Time of the end of period k after the load, rounded up to the next
// nanosecond so that a tick never fires before its true time.
uint64_t period_end_ns(uint64_t k) {
    const unsigned __int128 scaled = (unsigned __int128)k * timer.divisor * ns_per_second;
    return timer.loaded_ns + uint64_t((scaled + pit_input_hz - 1) / pit_input_hz);
}

// Whole periods from the load to `now`.
uint64_t periods_at(uint64_t now) {
    const unsigned __int128 scaled = (unsigned __int128)(now - timer.loaded_ns) * pit_input_hz;
    return uint64_t(scaled / ((unsigned __int128)timer.divisor * ns_per_second));
}

// Raises IRQ 0 for an owed tick if the line has no request waiting. A
// masked line keeps one request and loses the rest, as on a PC; unmasked,
// the ticks wait (bounded) for the handler to catch up.
void offer_tick() {
    if (timer.owed > 0 && !(pic_request_bits(false) & (1u << timer_line))) {
        --timer.owed;
        ++timer.raised;
        raise_irq(timer_line);
    }
    if (pic_mask_bits(false) & (1u << timer_line))
        timer.owed = 0;
    timer.owed = std::min<uint64_t>(timer.owed, pit_max_owed_ticks);
}

void fire(void*) {
    const uint64_t periods = periods_at(now_ns());
    timer.owed += periods - timer.periods_counted;
    timer.periods_counted = periods;
    offer_tick();
    arm(timer.tick, period_end_ns(periods + 1));
}

void acknowledged(void*) { offer_tick(); }

void load(uint32_t count) {
    timer.divisor = count == 0 ? 65536 : count;
    timer.loaded_ns = now_ns();
    timer.periods_counted = 0;
    timer.counting = true;
    arm(timer.tick, period_end_ns(1));
}

// The count as the chip's down-counter would show it now.
uint16_t current_count() {
    if (!timer.counting)
        return uint16_t(timer.divisor);
    const unsigned __int128 inputs = (unsigned __int128)(now_ns() - timer.loaded_ns) * pit_input_hz / ns_per_second;
    return uint16_t(timer.divisor - uint32_t(inputs % timer.divisor));
}

void write_control(uint8_t value) {
    if ((value >> 6) != 0)
        return;  // channels 1 and 2 and read-back are not modelled
    const uint8_t access = value & 0x30;
    if (access == pit_access_latch) {
        if (!timer.latched) {
            timer.latched = true;
            timer.latch = current_count();
            timer.read_high_next = false;
        }
        return;
    }
    timer.access = access;
    timer.high_byte_next = false;
    timer.read_high_next = false;
    timer.latched = false;
    timer.counting = false;
    disarm(timer.tick);
}

void write_count(uint8_t value) {
    switch (timer.access) {
    case pit_access_low:
        load(value);
        break;
    case pit_access_high:
        load(uint32_t(value) << 8);
        break;
    default:
        if (!timer.high_byte_next) {
            timer.low_byte = value;
            timer.high_byte_next = true;
        } else {
            timer.high_byte_next = false;
            load(timer.low_byte | uint32_t(value) << 8);
        }
    }
}

uint8_t read_count() {
    const uint16_t count = timer.latched ? timer.latch : current_count();
    switch (timer.access) {
    case pit_access_low:
        timer.latched = false;
        return uint8_t(count);
    case pit_access_high:
        timer.latched = false;
        return uint8_t(count >> 8);
    default:
        if (!timer.read_high_next) {
            timer.read_high_next = true;
            return uint8_t(count);
        }
        timer.read_high_next = false;
        timer.latched = false;
        return uint8_t(count >> 8);
    }
}

uint8_t read_port(void*, uint16_t port) { return port == pit_channel0 ? read_count() : 0xFF; }

void write_port(void*, uint16_t port, uint8_t value) {
    if (port == pit_command)
        write_control(value);
    else if (port == pit_channel0)
        write_count(value);
}

}  // namespace

uint32_t pit_divisor() { return timer.divisor; }

uint64_t pit_period_ns() {
    return uint64_t(((unsigned __int128)timer.divisor * ns_per_second + pit_input_hz / 2) / pit_input_hz);
}

uint64_t pit_ticks() { return timer.raised; }

uint32_t pit_owed_ticks() { return uint32_t(timer.owed); }

void pit_reset() {
    disarm(timer.tick);
    timer = channel{};
    timer.tick.fire = fire;
    claim_ports(pit_channel0, 4, nullptr, read_port, write_port);
    on_irq_acknowledge(timer_line, acknowledged, nullptr);
    load(0);
}

}  // namespace pc
