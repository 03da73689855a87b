// inet_checksum over a 1500-byte datagram against the straightforward
// word-by-word loop that RFC 1071 describes, measured in the same run. The
// target is a ratio of at most 1 (at least as fast as the loop).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "net/checksum.h"

namespace {

std::vector<uint8_t> datagram() {
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + 7);
    return bytes;
}

// The anchor: 16-bit words in the machine's order, end-around carry folded
// at the end.
uint16_t straightforward_sum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint16_t word;
        std::memcpy(&word, p + i, 2);
        sum += word;
    }
    if (n & 1) sum += p[n - 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

void anchor_reference_loop(benchmark::State& state) {
    const auto bytes = datagram();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(straightforward_sum(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(anchor_reference_loop);

void inet_checksum_1500(benchmark::State& state) {
    const auto bytes = datagram();
    if (inet_checksum(bytes.data(), uint16_t(bytes.size())) != straightforward_sum(bytes.data(), bytes.size())) {
        state.SkipWithError("the sums differ");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(inet_checksum(bytes.data(), uint16_t(bytes.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(inet_checksum_1500);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ratio = reporter.ratio("inet_checksum_1500", "anchor_reference_loop");
    if (ratio > 0)
        std::printf("inet_checksum over 1500 bytes: %.2f of the reference loop's time (%s)\n", ratio,
                    ratio <= 1.0 ? "at least as fast" : "SLOWER");
    benchmark::Shutdown();
    return 0;
}
