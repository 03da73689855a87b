// One transfer: the request, then DATA and ACK in lock-step until a short
// block ends it.

#include "kernel/rtos.h"
#include "net/net.h"
#include "tftp/packet.h"
#include "tftp/tftp.h"

namespace {

// What one transfer holds; the sockets and the buffer come from the heap.
struct transfer_state {
    net_socket* request = nullptr;   // null once the first reply arrived
    net_socket* transfer = nullptr;  // adopts the server's transfer port
    uint8_t* buffer = nullptr;       // the packet to send, then the one received
    uint16_t length = 0;
    uint16_t block = 0;
    uint32_t file_size = 0;          // uploads
    bool running = true;
    int result = -1;
};

bool allocate(transfer_state& t) {
    t.request = static_cast<net_socket*>(kcalloc(1, sizeof(net_socket)));
    t.transfer = static_cast<net_socket*>(kcalloc(1, sizeof(net_socket)));
    t.buffer = static_cast<uint8_t*>(kcalloc(1, tftp_buffer_bytes));
    return t.request && t.transfer && t.buffer;
}

void release(transfer_state& t) {
    if (t.request) kfree(t.request);
    if (t.transfer) kfree(t.transfer);
    if (t.buffer) kfree(t.buffer);
    t = {};
}

// The first reply has come: from now on everything goes through the socket
// it reached, and the other one is closed. That is the transfer socket,
// which has adopted the server's transfer port, unless the server answered
// from its request port.
void first_reply(transfer_state& t, int reached) {
    net_socket* unused = t.request;
    if (reached == 1) {
        unused = t.transfer;
        t.transfer = t.request;
    }
    net_close(unused);
    kfree(unused);
    t.request = nullptr;
}

// Ends the loop with `result`.
void finish(transfer_state& t, int result) {
    t.result = result;
    t.running = false;
}

// Turns a DATA packet into its ACK and writes its data to the file. Ends
// the loop (with the result set) when the data was short or cannot be kept.
void on_data(transfer_state& t, const char* name) {
    const int data_length = t.length - tftp_data_field;
    t.block = tftp_block(t.buffer);
    tftp_set_header(t.buffer, tftp_op_ack, t.block);
    t.length = tftp_ack_bytes;
    if (tftp_write_block(name, t.block, t.buffer + tftp_data_field, data_length) != 0) {
        // The server would wait in vain for the ACK: tell it once that the
        // transfer is over.
        net_write(t.transfer, t.buffer, tftp_build_error(t.buffer));
        finish(t, -1);
        return;
    }
    if (data_length == tftp_block_bytes) return;  // the ACK goes with the next exchange
    net_write(t.transfer, t.buffer, t.length);
    finish(t, 0);
}

// Answers an ACK with the next block, or with the current one again when it
// acknowledged another. Ends the loop when the last block was acknowledged.
void on_ack(transfer_state& t, const char* name) {
    if (tftp_block(t.buffer) == t.block) ++t.block;
    const int32_t offset = tftp_block_offset(t.block);
    if (int64_t(t.file_size) < offset) {
        finish(t, 0);
        return;
    }
    tftp_set_header(t.buffer, tftp_op_data, t.block);
    const int n = tftp_read_block(name, t.block, t.buffer + tftp_data_field);
    if (n == 0 && offset < int64_t(t.file_size)) {
        finish(t, -1);
        return;
    }
    t.length = uint16_t(n + tftp_data_field);
}

void run(transfer_state& t, const char* name) {
    for (;;) {
        const int reached = tftp_exchange(t.request, t.transfer, t.buffer, &t.length);
        if (reached < 0) {
            t.result = -1;
            return;
        }
        if (t.request) first_reply(t, reached);
        // An ERROR packet of ours has just gone out.
        if (!t.running) return;
        switch (tftp_opcode(t.buffer)) {
        case tftp_op_error:  // the server's code and text are not shown
            t.result = -1;
            return;
        case tftp_op_data:
            on_data(t, name);
            break;
        case tftp_op_ack:
            on_ack(t, name);
            break;
        default:
            finish(t, -1);
            t.length = tftp_build_error(t.buffer);
            continue;  // the ERROR goes with the next exchange
        }
        if (!t.running) return;
    }
}

}  // namespace

int tftp_transfer(uint32_t server, uint16_t kind, const char* name) {
    transfer_state t;
    if (!allocate(t)) {
        release(t);
        return -1;
    }
    if (kind == tftp_kind_read) {
        tftp_remove_file(name);
    } else if (!tftp_file_size(name, &t.file_size)) {
        release(t);
        return -1;
    }
    const uint16_t request_length =
        tftp_build_request(t.buffer, kind == tftp_kind_read ? tftp_op_rrq : tftp_op_wrq, name);
    if (request_length == 0 || !net_open_udp(t.request, tftp_client_port, server, tftp_server_port, nullptr)) {
        release(t);
        return -1;
    }
    net_open_udp(t.transfer, tftp_client_port, 0, 0, nullptr);
    t.length = request_length;
    run(t, name);
    if (t.request) net_close(t.request);
    net_close(t.transfer);
    const int result = t.result;
    release(t);
    return result;
}
