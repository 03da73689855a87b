#include "net/dns/message.h"

#include <cstring>

#include "net/wire.h"

namespace {

// Names compare without regard to letter case (RFC 1035, 2.3.3).
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Appends the dot-separated parts of `text` (up to its terminator) as
// labels at `out` + `at`; the new position, or -1.
int pack_parts(uint8_t* out, int room, int at, const char* text) {
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '.');
        const int n = end ? int(end - p) : int(std::strlen(p));
        if (n == 0 || n > dns_max_label) return -1;
        if (at + 1 + n > room) return -1;
        out[at++] = uint8_t(n);
        std::memcpy(out + at, p, size_t(n));
        at += n;
        if (!end) break;
        p = end + 1;  // a dot at the very end leaves nothing: the name is complete
    }
    return at;
}

}  // namespace

int dns_pack_name(uint8_t* destination, int room, const char* text, const char* suffix) {
    int at = pack_parts(destination, room, 0, text);
    if (at < 0) return -1;
    if (!std::strchr(text, '.') && suffix && *suffix) {
        at = pack_parts(destination, room, at, suffix);
        if (at < 0) return -1;
    }
    if (at == 0 && *text) return -1;  // a text of dots alone
    if (at + 1 > room) return -1;
    destination[at++] = 0;
    return at;
}

int dns_build_query(uint8_t* packet, int room, const char* text, const char* suffix, uint16_t identifier,
                    uint8_t type) {
    if (room < dns_field::header) return -1;
    std::memset(packet, 0, dns_field::header);
    const int n = dns_pack_name(packet + dns_field::header, room - dns_field::header - 4, text, suffix);
    if (n < 0) return -1;
    wire_put16(packet + dns_field::identifier, identifier);
    wire_put16(packet + dns_field::flags, dns_flags_query);
    wire_put16(packet + dns_field::question_count, 1);
    uint8_t* question = packet + dns_field::header + n;
    wire_put16(question, type);
    wire_put16(question + 2, dns_class_internet);
    return dns_field::header + n + 4;
}

int dns_unpack_name(char* destination, int size, const uint8_t* packet, int length, int offset) {
    int at = offset;       // where the next length byte is read
    int occupied = -1;     // bytes at `offset`, fixed at the first pointer
    int written = 0;
    int pointers = 0;
    if (size < 1) return -1;
    for (;;) {
        if (at < 0 || at >= length) return -1;
        const uint8_t byte = packet[at];
        if (byte == 0) break;
        if ((byte & 0xC0) == 0xC0) {
            if (at + 1 >= length || ++pointers > dns_max_pointers) return -1;
            if (occupied < 0) occupied = at - offset + 2;
            at = ((byte & 0x3F) << 8) | packet[at + 1];  // unsigned 14-bit offset
            continue;
        }
        const int n = byte & 0x3F;
        if (at + 1 + n > length) return -1;
        if (written + n + 1 > size) return -1;  // the label and its dot, which may become the terminator
        std::memcpy(destination + written, packet + at + 1, size_t(n));
        written += n;
        destination[written++] = '.';
        at += 1 + n;
    }
    // The last dot becomes the terminator; a root name is empty.
    destination[written > 0 ? written - 1 : 0] = 0;
    return occupied >= 0 ? occupied : at + 1 - offset;
}

bool dns_reply_answers(const uint8_t* reply, int length, const uint8_t* query, int query_length) {
    if (length < dns_field::header || query_length < dns_field::header) return false;
    if (wire_get16(reply + dns_field::identifier) != wire_get16(query + dns_field::identifier)) return false;
    if (wire_get16(reply + dns_field::question_count) != 1) return false;
    // An unpacked name is never longer than the packet it came from.
    char asked[dns_packet_size], answered[dns_packet_size];
    const int n = dns_unpack_name(asked, sizeof asked, query, query_length, dns_field::header);
    const int m = dns_unpack_name(answered, sizeof answered, reply, length, dns_field::header);
    if (n < 0 || m < 0) return false;
    if (dns_field::header + n + 4 > query_length || dns_field::header + m + 4 > length) return false;
    for (int i = 0;; ++i) {
        if (ascii_lower(asked[i]) != ascii_lower(answered[i])) return false;
        if (asked[i] == 0) break;
    }
    // Type and class, as the query asked.
    return std::memcmp(query + dns_field::header + n, reply + dns_field::header + m, 4) == 0;
}

int dns_parse_reply(const uint8_t* packet, int length, uint8_t type, dns_answer_handler handler, void* data) {
    if (length < dns_field::header) return -1;
    const uint16_t flags = wire_get16(packet + dns_field::flags);
    if (flags & dns_rcode_mask) return flags & dns_rcode_mask;
    const uint16_t answers = wire_get16(packet + dns_field::answer_count);
    if (answers == 0 || !(flags & dns_flag_response)) return -1;

    char name[dns_name_size];
    int at = dns_field::header;
    int n = dns_unpack_name(name, sizeof name, packet, length, at);
    if (n < 0) return -1;
    at += n + 4;  // the question's type and class
    for (uint16_t i = 0; i < answers; ++i) {
        n = dns_unpack_name(name, sizeof name, packet, length, at);
        if (n < 0) return -1;
        at += n;
        if (at + dns_field::record_data > length) return -1;
        const uint8_t* record = packet + at;
        const uint16_t data_length = wire_get16(record + dns_field::record_data_length);
        if (at + dns_field::record_data + data_length > length) return -1;
        if (wire_get16(record + dns_field::record_type) == type &&
            wire_get16(record + dns_field::record_class) == dns_class_internet)
            return handler(data, record, data_length, packet) ? 0 : -1;
        at += dns_field::record_data + data_length;
    }
    return -1;
}
