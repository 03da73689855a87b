#include "net/reassembly.h"

#include <algorithm>
#include <cstring>

#include "net/checksum.h"
#include "net/defaults.h"
#include "net/ip.h"
#include "net/link.h"
#include "net/ticks.h"
#include "net/wire.h"

uint16_t ip_frag_count;
ip_frag_entry ip_frag_slots[ip_frag_max];

namespace {

constexpr int16_t no_hole = -1;
constexpr int16_t open_end = 30000;  // last byte of a trailing hole whose end is not known yet

// A hole's description, stored in the first bytes of the hole itself. The
// link to the next hole is that hole's first offset, which is where its own
// record lies; fragments other than the last are multiples of 8 bytes at
// multiples of 8, so every hole but a trailing one has room for it.
struct hole {
    int16_t next;
    int16_t first;
    int16_t last;
};
constexpr int hole_record = sizeof(hole);
static_assert(hole_record <= 8);

hole read_hole(const ip_frag_entry& e, int16_t at) {
    hole h;
    std::memcpy(&h, e.data + at, sizeof h);
    return h;
}

void write_hole(ip_frag_entry& e, const hole& h) { std::memcpy(e.data + h.first, &h, sizeof h); }

// Makes `successor` follow the record at `before`, or head the list.
void link_after(ip_frag_entry& e, int16_t before, int16_t successor) {
    if (before == no_hole) {
        e.holes = successor;
        return;
    }
    hole p = read_hole(e, before);
    p.next = successor;
    write_hole(e, p);
}

// Payload bytes a datagram whose header is `ip` can hold in its slot.
int payload_room(const uint8_t* ip) { return ip_slot_capacity() - ip_header_bytes(ip); }

// A hole record starting at `first` must lie within the slot.
bool hole_fits(const uint8_t* ip, int first) { return first + hole_record <= payload_room(ip); }

struct fragment {
    int header;  // header length in bytes
    int offset;  // payload offset of the first data byte
    int length;  // data bytes
    int last;    // payload offset of the last data byte
    bool more;
    uint8_t ttl;
};

fragment describe(const ip_view& datagram) {
    fragment f;
    f.header = datagram.header;
    f.offset = datagram.fragment_offset();
    f.length = datagram.payload_length();
    f.last = f.offset + f.length - 1;
    f.more = datagram.more_fragments();
    f.ttl = datagram.ttl();
    return f;
}

// A fragment other than the last must be a multiple of 8 bytes (RFC 791);
// accepting others would leave holes too small for their records.
bool fragment_sound(const ip_view& datagram) {
    if (inet_checksum(datagram.ip, uint16_t(datagram.header)) != 0xFFFF) return false;
    return !(datagram.more_fragments() && datagram.payload_length() % 8 != 0);
}

void make_key(uint8_t key[7], const ip_view& datagram) {
    wire_put32(key, datagram.source());
    key[4] = datagram.protocol();
    wire_put16(key + 5, datagram.identification());
}

void release(ip_frag_entry& e) {
    e.busy = 0;
    --ip_frag_count;
}

// Gives up a datagram together with the fragment that made it impossible.
uint8_t* drop_datagram(ip_frag_entry& e, uint8_t* ip) {
    release(e);
    pkt_free(e.header);
    pkt_free(ip);
    return nullptr;
}

uint8_t* start_datagram(uint8_t* ip, const fragment& f, const uint8_t key[7]) {
    ip_frag_entry* e = nullptr;
    for (auto& slot : ip_frag_slots)
        if (!slot.busy) {
            e = &slot;
            break;
        }
    int end = f.offset + f.length;
    bool fits = end <= payload_room(ip) && (!f.more || hole_fits(ip, end));
    if (!e || !fits) {
        pkt_free(ip);
        return nullptr;
    }
    // The fragment's receive slot becomes the buffer the datagram is built in.
    pkt_hold(ip);
    e->busy = 1;
    ++ip_frag_count;
    std::memcpy(e->key, key, 7);
    e->deadline = deadline_after_seconds(std::max<uint16_t>(f.ttl, ip_reassembly_min_lifetime_seconds));
    e->header = ip;
    e->data = ip + f.header;
    if (f.offset == 0) {
        write_hole(*e, {no_hole, int16_t(f.length), open_end});
        e->holes = int16_t(f.length);
        return nullptr;
    }
    std::memmove(e->data + f.offset, e->data, size_t(f.length));
    int16_t after = no_hole;
    if (f.more) {
        write_hole(*e, {no_hole, int16_t(end), open_end});
        after = int16_t(end);
    } else {
        wire_put16(ip + ip_field::total_length, uint16_t(f.header + end));
    }
    write_hole(*e, {after, 0, int16_t(f.offset - 1)});
    e->holes = 0;
    return nullptr;
}

// The datagram is whole: it leaves reassembly and reads as unfragmented.
uint8_t* finish_datagram(ip_frag_entry& e) {
    release(e);
    uint8_t* ip = e.header;
    uint16_t field = wire_get16(ip + ip_field::fragment);
    wire_put16(ip + ip_field::fragment, field & ip_flag_dont_fragment);
    host_put16(ip + ip_field::checksum, 0);
    host_put16(ip + ip_field::checksum, uint16_t(~inet_checksum(ip, uint16_t(ip_header_bytes(ip)))));
    pkt_set_packet_length(ip, uint16_t(ip_total_bytes(ip)));
    return ip - pkt_hdr_len;
}

uint8_t* add_fragment(ip_frag_entry& e, uint8_t* ip, const fragment& f) {
    if (f.offset + f.length > payload_room(e.header)) return drop_datagram(e, ip);
    // The total length counts the header the datagram is built with, which
    // may carry options that this fragment's header does not.
    if (!f.more) wire_put16(e.header + ip_field::total_length, uint16_t(ip_header_bytes(e.header) + f.last + 1));
    bool filled = false;
    int16_t previous = no_hole;  // the record that leads to `at`; none: the list head
    int16_t at = e.holes;
    for (int guard = 0; at != no_hole && guard < ip_slot_capacity(); ++guard) {
        hole h = read_hole(e, at);
        int16_t next = h.next;
        if (h.last < f.offset || h.first > f.last) {
            previous = at;
            at = next;
            continue;
        }
        filled = true;
        // The part before the fragment stays a hole; a hole that starts
        // inside the fragment is unlinked.
        int16_t before = previous;
        int16_t old_last = h.last;
        if (h.first < f.offset) {
            h.last = int16_t(f.offset - 1);
            write_hole(e, h);
            before = at;
        }
        // The part after the fragment becomes a hole of its own, unless this
        // was the last fragment and nothing lies beyond it.
        int16_t successor = next;
        if (old_last > f.last && f.more) {
            int16_t first = int16_t(f.last + 1);
            if (!hole_fits(e.header, first)) return drop_datagram(e, ip);
            write_hole(e, {next, first, old_last});
            successor = first;
        }
        link_after(e, before, successor);
        previous = successor != next ? successor : before;
        at = next;
    }
    if (filled) std::memcpy(e.data + f.offset, ip + f.header, size_t(f.length));
    pkt_free(ip);
    if (e.holes == no_hole) return finish_datagram(e);
    return nullptr;
}

}  // namespace

uint8_t* ip_reassemble(uint8_t* ip) {
    ip_view datagram;
    if (!ip_take_received(datagram, ip) || !fragment_sound(datagram)) {
        pkt_free(ip);
        return nullptr;
    }
    fragment f = describe(datagram);
    // Only a reserved flag bit can bring a datagram here that is not cut at
    // all; it is whole as it stands.
    if (f.offset == 0 && !f.more) return ip - pkt_hdr_len;
    uint8_t key[7];
    make_key(key, datagram);
    for (auto& e : ip_frag_slots)
        if (e.busy && std::memcmp(e.key, key, 7) == 0) return add_fragment(e, ip, f);
    return start_datagram(ip, f, key);
}

void ip_reassembly_expire() {
    for (auto& e : ip_frag_slots)
        if (e.busy && deadline_passed(e.deadline)) {
            release(e);
            pkt_free(e.header);
        }
}

void ip_reassembly_clear() {
    std::memset(ip_frag_slots, 0, sizeof ip_frag_slots);
    ip_frag_count = 0;
}
