// One lock-step exchange: a packet out, its reply in, with the resends.
#include "kernel/rtos.h"
#include "net/net.h"
#include "tftp/packet.h"
#include "tftp/tftp.h"

namespace {

constexpr int resends = 5;
constexpr uint16_t reply_wait_seconds = 1;
constexpr uint32_t poll_sleep_ms = 20;

enum class taken { nothing, reply };

// Takes what a socket holds: a reply of a size a server sends lands in the
// buffer; anything shorter than an opcode and a block number, or longer
// than the buffer, is thrown away unread, so the packet to send stays intact
// for the next resend.
taken take_reply(net_socket* socket, uint8_t* buffer, uint16_t* length) {
    const int n = net_ready(socket);
    if (n <= 0) return taken::nothing;
    if (n < tftp_shortest_reply || n > tftp_buffer_bytes) {
        net_read_some(socket, nullptr, n);
        return taken::nothing;
    }
    *length = uint16_t(net_read_some(socket, buffer, n));
    return taken::reply;
}

}  // namespace

int tftp_exchange(net_socket* request, net_socket* transfer, uint8_t* buffer, uint16_t* length) {
    net_socket* sending = request ? request : transfer;
    uint32_t deadline = deadline_after_seconds(reply_wait_seconds);
    net_write_some(sending, buffer, *length);
    int sent_again = 0;
    for (;;) {
        if (take_reply(transfer, buffer, length) == taken::reply) return 0;
        // A server that answers from port 69 (libslirp's does) reaches the
        // request socket, which is bound to that port.
        if (request && take_reply(request, buffer, length) == taken::reply) return 1;
        net_poll(nullptr);
        xrt_sleep(poll_sleep_ms);
        if (deadline_passed(deadline)) {
            if (sent_again == resends) return -1;
            ++sent_again;
            deadline = deadline_after_seconds(reply_wait_seconds);
            net_write_some(sending, buffer, *length);
        }
    }
}
