/*
 * Encodes datagrams as SLIP bytes and decodes them one byte at a time, keeping partial frames and
 * escape state between calls so a datagram may span several reads.
 */
#include "pc/nic/slip_framing.h"

namespace pc {

void slip_encode(const uint8_t* datagram, int length, std::vector<uint8_t>& out) {
    out.push_back(slip_end);
    for (int i = 0; i < length; ++i) {
        const uint8_t byte = datagram[i];
        // Data 01 C0 goes out as C0 01 DB DC C0.
        if (byte == slip_end) {
            out.push_back(slip_esc);
            out.push_back(slip_esc_end);
        } else if (byte == slip_esc) {
            out.push_back(slip_esc);
            out.push_back(slip_esc_esc);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(slip_end);
}

bool slip_decoder::take(uint8_t byte) {
    if (byte == slip_end) {
        // Back-to-back ENDs leave frame_ empty and yield nothing; on true, feed() must clear
        // frame_ after delivery.
        const bool complete = !overflow_ && !frame_.empty();
        if (overflow_) frame_.clear();
        overflow_ = escaped_ = false;
        return complete;
    }
    if (escaped_) {
        escaped_ = false;
        // Anything else after ESC breaks the protocol; RFC 1055 keeps the
        // byte as it is, which loses least.
        if (byte == slip_esc_end) byte = slip_end;
        else if (byte == slip_esc_esc) byte = slip_esc;
    } else if (byte == slip_esc) {
        escaped_ = true;
        return false;
    }
    if (overflow_) return false;
    // Checked before the push, so exactly max_ decoded bytes still fit; overflow_ makes one
    // oversized datagram count once.
    if (int(frame_.size()) == max_) {
        overflow_ = true;
        ++oversized_;
        frame_.clear();
        return false;
    }
    frame_.push_back(byte);
    return false;
}

}  // namespace pc
