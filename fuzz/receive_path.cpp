// Fuzz target: the stack's receive path. An input is a script of frames
// from the wire (Ethernet frames, IP datagrams behind a link header, SLIP
// byte streams), time steps, stack polls and what the application does with
// its UDP sockets and TCP connections (listening, opening, established,
// closing), played against a configured station. Every frame the
// station sends is checked for well-formed headers and checksums, and the
// receive pool for consistency after every poll.
//
// Input: one byte of station settings, then operations until the end:
//   settings  bit 0 SLIP driver, bit 1 no address yet, bit 2 two further
//             addresses, bit 3 console diagnostics, bit 4 MSS 100, bit 5
//             a default gateway (10.0.0.254)
//   operation kind in bits 0-2, then
//     0 FRAME    length16, bytes: a whole link frame as it stands
//     1 DATAGRAM length16, bytes: an IP datagram behind a link header;
//                bit 3 to the broadcast address, bit 4 the IP header
//                checksum made right, bit 5 the ICMP/UDP/TCP checksum too,
//                bit 7 TCP sequence and acknowledgement numbers relative
//                to the connection's (see tcp_sockets.h)
//     2 SLIP     length16, bytes: a serial byte stream, each datagram it
//                frames put on the wire
//     3 TIME     ticks16: stack time moves on
//     4 APP      action byte, argument byte: the application uses one of
//                its UDP sockets (see udp_sockets.h), or with bit 7 of the
//                action one of its TCP connections (tcp_sockets.h)
//     5 ANSWER   length16, bytes: a whole link frame the peer sends when the
//                station next sends one (an ARP reply, say)
//     6-7 POLL
//   Frame operations are followed by a poll unless bit 6 is set.
#include <cstring>

#include "fuzz/harness/input.h"
#include "fuzz/harness/repair.h"
#include "fuzz/harness/station.h"
#include "fuzz/harness/tcp_sockets.h"
#include "fuzz/harness/udp_sockets.h"
#include "net/link.h"
#include "pc/nic/nic.h"
#include "pc/nic/slip_framing.h"

namespace {

using namespace fuzz;

constexpr int slip_max_datagram = 1600;  // what the SLIP backend hands the card at most
constexpr int largest_block = 4096;

void poll_and_check() {
    station_poll();
    station_take_sent();
    station_check_pool();
}

void datagram(const uint8_t* data, int length, uint8_t op) {
    bytes copy(data, data + length);
    if (op & 0x80) tcp_make_relative(copy.data(), length);
    if (op & 0x20) repair_transport_checksum(copy.data(), length);
    if (op & 0x10) repair_ip_checksum(copy.data(), length);
    station_inject_ip(copy.data(), length, op & 0x08);
}

void frame(const uint8_t* data, int length) { station_inject(data, length); }

void slip_stream(const uint8_t* data, int length) {
    pc::slip_decoder decoder(slip_max_datagram);
    decoder.feed(data, length, [](const uint8_t* datagram, int size) { frame(datagram, size); });
}

void play(input& in) {
    while (!in.done()) {
        const uint8_t op = in.byte();
        int length = 0;
        const uint8_t* data = nullptr;
        switch (op & 0x07) {
        case 0:
            data = in.block(pc::nic_max_frame + 64, length);
            frame(data, length);
            break;
        case 1:
            data = in.block(pkt_frame_size, length);
            datagram(data, length, op);
            break;
        case 2:
            data = in.block(largest_block, length);
            slip_stream(data, length);
            break;
        case 3: station_advance(in.word()); continue;
        case 4: {
            const uint8_t action = in.byte();
            const uint8_t argument = in.byte();
            if (action & 0x80)
                tcp_sockets_act(action, argument);
            else
                udp_sockets_act(action, argument);
            station_take_sent();
            continue;
        }
        case 5:
            data = in.block(pc::nic_max_frame, length);
            station_queue_answer(data, length);
            continue;
        default: poll_and_check(); continue;
        }
        if (!(op & 0x40)) poll_and_check();
    }
    poll_and_check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in(data, size);
    const uint8_t settings = in.byte();
    station_setup setup;
    setup.slip = settings & 0x01;
    setup.configured = !(settings & 0x02);
    setup.multihomes = settings & 0x04 ? 2 : 0;
    setup.debug = settings & 0x08;
    setup.mss = settings & 0x10 ? 100 : 576;
    setup.gateway = settings & 0x20;
    station_start(setup);
    udp_sockets_open();
    tcp_sockets_open();
    play(in);
    udp_sockets_check();
    tcp_sockets_check();
    station_stop();
    return 0;
}
