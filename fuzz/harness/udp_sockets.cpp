/*
 * Keeps four UDP sockets in fixed records and makes the application's calls on them as input bytes
 * direct. The sockets are opened once on a started station, then calls and checks may alternate
 * with polls. Closing can take a record off the stack's udp_list, so that list decides whether a
 * write is made and which records are checked.
 */
#include "fuzz/harness/udp_sockets.h"

#include <cstring>

#include "fuzz/harness/station.h"
#include "net/socket.h"
#include "net/udp.h"

namespace fuzz {

namespace {

struct opening {
    uint16_t port;
    uint32_t peer;
    uint16_t peer_port;
    bool handler;
};
// Indexed by socket; a later reopening uses the same row as the start.
constexpr opening openings[4] = {
    {69, 0, 0, false},
    {53, peer_ip, 53, false},
    {520, 0xFFFFFFFF, 520, false},
    {2000, 0, 0, true},
};

net_socket sockets[4];
uint8_t scratch[2048];

// Reads every byte it is given, so that a length beyond the datagram shows
// as an overflow.
int handler(net_socket* socket, uint8_t* data, int16_t length, const net_pseudo_header* pseudo,
            const uint8_t* header) {
    // Unlike the TCP handler, this one treats a length of 0 as a finding.
    if (!socket || !pseudo || !header || length <= 0) finding("UDP data handler called with nothing");
    uint8_t sum = 0;
    for (int i = 0; i < length; ++i) sum = uint8_t(sum + data[i]);
    scratch[0] = sum;
    return length;
}

bool open(int i) {
    const opening& o = openings[i];
    return udp_open(&sockets[i], o.port, o.peer, o.peer_port, o.handler ? handler : nullptr) == 1;
}

bool listed(const net_socket* socket) {
    for (const net_socket* s = udp_list; s; s = s->next)
        if (s == socket) return true;
    return false;
}

// Sends the data piece by piece, moving on by what udp_write reports as sent and giving up at 0 or
// less. A length of 0 still makes one call, for an empty datagram.
void write(net_socket& s, int length) {
    for (int i = 0; i < length; ++i) scratch[i] = uint8_t(i * 13);
    int offset = 0;
    while (offset < length || (length == 0 && offset == 0)) {
        const int sent = udp_write(&s, scratch + offset, length - offset, offset);
        if (sent <= 0) break;
        offset += sent;
    }
}

}  // namespace

void udp_sockets_open() {
    for (int i = 0; i < 4; ++i) {
        std::memset(&sockets[i], 0, sizeof sockets[i]);
        if (!open(i)) finding("a UDP socket did not open");
    }
}

void udp_sockets_act(uint8_t action, uint8_t argument) {
    net_socket& s = sockets[action & 3];
    switch ((action >> 2) & 3) {
    case 0: udp_read(&s, scratch, int(sizeof scratch)); break;
    case 1:
        // The largest write is 255 * 8 = 2040 bytes, within scratch.
        if (listed(&s)) write(s, argument * 8);
        break;
    case 2: udp_close(&s); break;
    default:
        if ((action & 3) == 1 && (action & 0x10)) {
            const uint32_t peer = action & 0x20 ? 0xC0A80001 | (uint32_t(argument) << 8) : 0x0A000000 | argument;
            udp_open(&s, 53, peer, 53, nullptr);
        } else {
            // The result is ignored here, whereas a failure at the start is a finding.
            open(action & 3);  // may fail once ARP has forgotten the peer
        }
        break;
    }
}

void udp_sockets_check() {
    int count = 0;
    for (const net_socket* s = udp_list; s; s = s->next) {
        // Counting first bounds the walk even if the list has become circular.
        if (++count > 4) finding("the UDP list holds more than the four sockets, or a loop");
        if (s < sockets || s >= sockets + 4) finding("the UDP list holds a record that is not a socket");
        if (s->guard_a != udp_guard_a || s->guard_b != udp_guard_b) finding("UDP socket guards damaged");
        if (s->rx_count < 0 || s->rx_count > s->rx_size || s->rx_ptr != s->rx_buffer)
            finding("UDP receive buffer bookkeeping out of bounds");
    }
}

}  // namespace fuzz
