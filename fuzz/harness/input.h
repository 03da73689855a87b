#pragma once
// Reading a fuzz input as a little script: bytes, 16-bit lengths and
// length-prefixed blocks, each cut short where the input ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

class input {
public:
    input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }

    // The next byte, 0 past the end.
    uint8_t byte() { return done() ? 0 : data_[at_++]; }

    // The next big-endian 16-bit value.
    uint16_t word() {
        const uint16_t high = byte();
        return uint16_t((high << 8) | byte());
    }

    // A block of a 16-bit length (at most `limit` and what is left) and its
    // bytes; `length` receives how many there are.
    const uint8_t* block(int limit, int& length) {
        const int wanted = std::min<int>(word(), limit);
        length = int(std::min<size_t>(size_t(wanted), size_ - std::min(at_, size_)));
        const uint8_t* start = data_ + std::min(at_, size_);
        at_ += size_t(length);
        return start;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz
