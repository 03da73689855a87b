/*
 * Splits configuration text into keyword and value with a small state machine fed one byte at a
 * time, where the caller reads both texts each time a line is reported complete.
 */
#include "net/config_line.h"

namespace {

void store(char* text, uint8_t& length, uint8_t byte) {
    if (length >= cfg_line_size - 1) return;  // cut at the buffer
    text[length++] = char(byte);
    text[length] = 0;
}

void start_line(cfg_line_reader& r) {
    r.keyword_length = 0;
    r.value_length = 0;
    r.state = cfg_line_state::keyword;
    r.quoted = false;
}

}  // namespace

void cfg_line_reset(cfg_line_reader& r) {
    start_line(r);
    r.keyword[0] = 0;
    r.value[0] = 0;
}

int cfg_line_take(cfg_line_reader& r, uint8_t byte) {
    if (byte == '\r' || byte == '\n') {
        r.keyword[r.keyword_length] = 0;
        r.value[r.value_length] = 0;
        const int complete = r.keyword_length > 0 && r.value_length > 0;
        // Resets lengths and state but leaves both texts alone, because the caller reads them
        // after this returns.
        start_line(r);
        return complete;
    }
    if (byte == '"') {
        r.quoted = !r.quoted;
        return 0;
    }
    if (!r.quoted) {
        switch (byte) {
        case ' ':
        case '\t': return 0;
        case '#':
        case ';': r.state = cfg_line_state::comment; return 0;
        case '=':
            // Only the first unquoted '=' switches to the value; later ones are dropped, so a
            // value containing '=' needs quotes.
            if (r.state == cfg_line_state::keyword) r.state = cfg_line_state::value;
            return 0;
        default: break;
        }
    }
    if (r.state == cfg_line_state::keyword) {
        store(r.keyword, r.keyword_length, byte);
    } else if (r.state == cfg_line_state::value) {
        store(r.value, r.value_length, byte);
    }
    return 0;
}
