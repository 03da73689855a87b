#pragma once
// SLIP framing (RFC 1055): each datagram is sent between END bytes, with
// END and ESC inside it replaced by two-byte escapes.
#include <cstdint>
#include <vector>

namespace pc {

inline constexpr uint8_t slip_end = 0xC0;      // frame delimiter
inline constexpr uint8_t slip_esc = 0xDB;      // escape
inline constexpr uint8_t slip_esc_end = 0xDC;  // ESC ESC_END stands for a data END
inline constexpr uint8_t slip_esc_esc = 0xDD;  // ESC ESC_ESC stands for a data ESC

// Appends the framed datagram to `out`: END, the escaped bytes, END. The
// leading END flushes any line noise the peer collected before it.
void slip_encode(const uint8_t* datagram, int length, std::vector<uint8_t>& out);

// Reassembles datagrams from the byte stream of a serial line.
class slip_decoder {
public:
    explicit slip_decoder(int max_datagram) : max_(max_datagram) { frame_.reserve(max_datagram); }

    // Feeds received bytes; calls `datagram(bytes, length)` for each complete,
    // non-empty datagram. A datagram longer than the maximum is discarded up
    // to its END and counted.
    template <typename F>
    void feed(const uint8_t* bytes, int length, F&& datagram) {
        for (int i = 0; i < length; ++i)
            if (take(bytes[i])) datagram(frame_.data(), int(frame_.size())), frame_.clear();
    }

    uint64_t oversized() const { return oversized_; }

private:
    // True when `byte` ended a datagram that is waiting in frame_.
    bool take(uint8_t byte);

    int max_;
    std::vector<uint8_t> frame_;
    bool escaped_ = false;
    bool overflow_ = false;
    uint64_t oversized_ = 0;
};

}  // namespace pc
