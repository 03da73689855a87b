// The LZW compressor of the GIF encoder: a string table of at most 4096
// codes (each a prefix code and a last byte) found through an
// open-addressing hash of (prefix, byte) pairs. Codes grow from
// min_code_size + 1 bits to 12; a full table is cleared and begun again.
#include <cstring>

#include "kernel/rtos.h"
#include "terminal/graph/gif_state.h"

namespace {

inline constexpr int16_t max_code_bits = 12;
inline constexpr uint16_t max_codes = 4096;
inline constexpr uint16_t hash_slots = 9973;  // prime, so the probe visits every slot
inline constexpr uint16_t hash_step = 2039;
inline constexpr uint16_t no_code = 0xFFFF;   // an empty slot; the prefix of a root

// The tables, one block: last bytes, prefixes, then the hash slots.
struct lzw_tables {
    uint8_t last_byte[max_codes];
    uint16_t prefix[max_codes];
    uint16_t slot[hash_slots];
};
static_assert(sizeof(lzw_tables) == 4096 + 8192 + 19946);

uint16_t first_slot(uint16_t prefix, uint16_t byte) {
    return uint16_t(uint16_t(uint16_t(byte << 8) ^ prefix) % hash_slots);
}

// The slot of (prefix, byte): the one holding the pair, or the empty slot
// where it belongs.
uint16_t find_slot(const lzw_tables& t, uint16_t prefix, uint16_t byte) {
    uint16_t s = first_slot(prefix, byte);
    for (;;) {
        const uint16_t code = t.slot[s];
        if (code == no_code || (t.prefix[code] == prefix && t.last_byte[code] == byte)) return s;
        s = uint16_t(s + hash_step);
        if (s >= hash_slots) s = uint16_t(s - hash_slots);
    }
}

void add_code(lzw_tables& t, uint16_t s, uint16_t code, uint16_t prefix, uint16_t byte) {
    t.prefix[code] = prefix;
    t.last_byte[code] = uint8_t(byte);
    t.slot[s] = code;
}

// Empties the table and enters the roots: the colours, the clear code and
// the end code. Returns the next free code.
uint16_t reset_table(lzw_tables& t, uint16_t clear) {
    std::memset(t.slot, 0xFF, sizeof t.slot);
    for (uint16_t code = 0; code < clear + 2; ++code) add_code(t, find_slot(t, no_code, code), code, no_code, code);
    return uint16_t(clear + 2);
}

void start_sub_blocks() {
    gif.block[0] = 0;
    gif.block_index = 0;
    gif.free_bits = 8;
}

}  // namespace

int lzw_compress(int16_t min_code_size, lzw_source_fn source) {
    auto* t = static_cast<lzw_tables*>(kcalloc(1, sizeof(lzw_tables)));
    if (!t) return lzw_no_memory;
    start_sub_blocks();
    const uint16_t clear = uint16_t(1u << min_code_size), end = uint16_t(clear + 1);
    const uint16_t pixel_mask = uint16_t(clear - 1);
    uint16_t next = reset_table(*t, clear);
    int16_t width = int16_t(min_code_size + 1);
    uint16_t limit = uint16_t((1u << width) - 1);
    lzw_put_code(clear, width);

    int32_t prefix = -1;  // none yet
    for (int value; (value = source()) >= 0;) {
        const uint16_t p = uint16_t(value) & pixel_mask;
        if (prefix < 0) {
            prefix = p;
            continue;
        }
        const uint16_t s = find_slot(*t, uint16_t(prefix), p);
        if (t->slot[s] != no_code) {
            prefix = t->slot[s];
            continue;
        }
        lzw_put_code(uint16_t(prefix), width);
        const bool full = next >= max_codes;
        if (!full) add_code(*t, s, next++, uint16_t(prefix), p);
        if (full || next - 1 > limit) {
            if (++width > max_code_bits) {
                lzw_put_code(clear, max_code_bits);
                next = reset_table(*t, clear);
                width = int16_t(min_code_size + 1);
            }
            limit = uint16_t((1u << width) - 1);
        }
        prefix = p;
        if (gif.failed) break;
    }
    if (prefix >= 0 && !gif.failed) {
        lzw_put_code(uint16_t(prefix), width);
        // The decoder enters a string for this last code as well, and
        // widens its codes when that string's code no longer fits: the end
        // code must come in the width the decoder then reads.
        if (next > limit && width < max_code_bits) ++width;
    }
    if (!gif.failed) {
        lzw_put_code(end, width);
        lzw_flush();
    }
    kfree(t);
    return gif.failed ? lzw_write_failed : 0;
}
