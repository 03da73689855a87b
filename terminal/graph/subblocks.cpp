// Packing of LZW codes into GIF data sub-blocks: codes least significant
// bit first, each byte filled from its low bits up, and every sub-block
// sent with its length byte as one piece.
#include "terminal/graph/gif_state.h"

namespace {

// Sends `count` bytes of the buffer as one sub-block and empties it.
void send_block(int count) {
    uint8_t piece[1 + gif_block_bytes];
    piece[0] = uint8_t(count);
    for (int i = 0; i < count; ++i) piece[1 + i] = gif.block[i];
    gif_write(piece, 1 + count);
    gif.block[0] = 0;
    gif.block_index = 0;
    gif.free_bits = 8;
}

}  // namespace

void lzw_put_code(uint16_t code, int16_t width) {
    uint32_t bits = code;
    while (width > 0) {
        if (gif.free_bits == 0) {
            // The buffer is sent only when a further bit comes, so the last
            // sub-block is never empty.
            if (gif.block_index == gif_block_bytes - 1) {
                send_block(gif_block_bytes);
            } else {
                gif.block[++gif.block_index] = 0;
                gif.free_bits = 8;
            }
        }
        gif.block[gif.block_index] |= uint8_t(bits << (8 - gif.free_bits));
        const int16_t taken = width < gif.free_bits ? width : gif.free_bits;
        bits >>= taken;
        width = int16_t(width - taken);
        gif.free_bits = int16_t(gif.free_bits - taken);
    }
}

void lzw_flush() {
    const int count = gif.block_index + (gif.free_bits < 8 ? 1 : 0);
    if (count > 0) send_block(count);
}
