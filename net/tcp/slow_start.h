#pragma once
// The congestion window's growth, counted in segments: after cwnd
// acknowledgements and one more, the window grows by one segment, up to
// tcp_cwnd_max. The stack's sender and the throughput benchmarks' bare
// station (which must make the same frames) both count with this.
#include <cstdint>

#include "net/defaults.h"

inline void tcp_count_towards_cwnd(uint8_t& cwnd, uint8_t& cwnd_count) {
    const uint8_t counted = cwnd_count;
    if (cwnd_count != 255) ++cwnd_count;
    if (counted >= cwnd) {
        if (cwnd < tcp_cwnd_max) ++cwnd;
        cwnd_count = 0;
    }
}
