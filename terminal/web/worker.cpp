// The web worker thread: one connection at a time on port 80, the request
// head read line by line, the fixed status and date lines, then the page
// function.
#include <strings.h>

#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/web/request.h"
#include "terminal/web/server.h"

namespace {

// The socket records of all workers, allocated as they are needed and kept
// for the program's life.
//
// Several records listen at once, more than there are workers: while every
// worker is busy, the stack still completes the next clients' handshakes
// on the spare listeners and they wait there, instead of being refused
// (the stack answers a connection request with no listener by a reset).
// An idle worker takes whichever listener has a client, so no client waits
// behind a busy worker while another is idle.
//
// A record stays with the stack after its close until the connection has
// ended (our FIN acknowledged, TIME-WAIT run out); the workers go on with
// other records meanwhile, so that a browser fetching a page and its
// images twice in a row is neither refused nor kept waiting for seconds.
struct pooled_record {
    net_tcp_socket* socket;
    bool held;            // listening, or a worker's current connection
    int32_t body_length;  // what the request being answered announced, -1: nothing
};

struct record_pool {
    pooled_record records[web_records_most];
    int count;
    pooled_record* listeners[web_listeners];
    bool filling;  // a worker is filling the listeners
};

record_pool pool;

// A record the stack no longer holds, or a new one while there is room, or
// else one whose connection is over but for its TIME-WAIT: that is ended
// at once (the peer has closed too, and ignores the reset), since a client
// refused is worse than a late duplicate segment answered with a reset.
// Null when every record is busy. It comes back held.
pooled_record* free_record() {
    for (int i = 0; i < pool.count; ++i) {
        pooled_record& r = pool.records[i];
        if (!r.held && net_poll(r.socket) == 0 && !r.held) {
            r.held = true;
            return &r;
        }
    }
    if (pool.count < web_records_most) {
        auto* socket = static_cast<net_tcp_socket*>(kcalloc(1, sizeof(net_tcp_socket)));
        if (socket) {
            pool.records[pool.count] = {socket, true, -1};
            return &pool.records[pool.count++];
        }
    }
    for (int i = 0; i < pool.count; ++i) {
        pooled_record& r = pool.records[i];
        if (!r.held && r.socket->state == tcp_state_time_wait) {
            r.held = true;
            net_abort(r.socket);
            return &r;
        }
    }
    return nullptr;
}

// Opens a listener in every empty slot (one that the stack dropped is
// replaced as well). The socket calls may switch threads, so one worker at
// a time does it; the others find the slots filled.
void fill_listeners() {
    if (pool.filling) return;
    pool.filling = true;
    for (pooled_record*& listener : pool.listeners) {
        if (listener && net_poll(listener->socket) == 0) {
            listener->held = false;
            listener = nullptr;
        }
        if (listener) continue;
        pooled_record* r = free_record();
        if (!r) break;
        net_listen_tcp(r->socket, web_port, 0, 0, nullptr, 0);
        listener = r;
    }
    pool.filling = false;
}

// Waits until a client has connected to one of the listeners and takes
// that record out of the listeners (refilling them).
pooled_record* next_client() {
    for (;;) {
        fill_listeners();
        // No yield between the look and the take: another worker cannot
        // take the same client.
        for (pooled_record*& listener : pool.listeners)
            if (listener && net_is_open(listener->socket)) {
                pooled_record* client = listener;
                listener = nullptr;
                fill_listeners();
                return client;
            }
        xrt_sleep(0);
    }
}

// Sleeps one scheduling round; false once the connection has gone.
bool still_there(net_socket* socket) {
    xrt_sleep(0);
    return net_poll(socket) != 0;
}

// Reads the head up to its empty line; false when the client left first.
bool read_head(net_socket* socket, char* line, web_request& request) {
    // A line longer than the buffer arrives in pieces: the first is taken,
    // the rest of that line is dropped. A piece that fills the buffer has
    // not reached its line end.
    bool in_long_line = false;
    for (;;) {
        while (!net_ready(socket))
            if (!still_there(socket)) return false;
        const int length = net_get_line(socket, line, web_line_size);
        net_strip_eol(line);
        const bool cut = length >= web_line_size - 1;
        if (in_long_line) {
            in_long_line = cut;
            continue;
        }
        in_long_line = cut;
        if (line[0] == '\0') return true;
        // The cookies carry the login ticket: the debugging trace names the
        // line, not the secret.
        if (kdebug > 1) pc::cprintf("RECEIVED: %s\r\n", strncasecmp(line, "COOKIE:", 7) == 0 ? "Cookie: ..." : line);
        web_request_line(request, line);
    }
}

void answer(pooled_record* client, web_request& request, char* line, web_handler handler) {
    net_socket* socket = client->socket;
    net_set_mode(socket, net_mode_ascii);
    if (!read_head(socket, line, request)) return;
    net_put_line(socket, "HTTP/1.1 200 OK\r\nServer: Halvex\r\nConnection: close");
    web_time_header(socket, "Date: %s", 0);
    web_time_header(socket, "Last-Modified: %s", 0);
    // The page function's form reader asks for it by the socket.
    client->body_length = request.content_length;
    handler(socket, request.method, request.path, request.extension, request.cookies);
    client->body_length = -1;
    // The answer is complete: its last small piece goes now, not when the
    // stack's send-soon timer would have sent it a tick later.
    net_push(socket);
}

}  // namespace

void web_worker(uintptr_t argument) {
    auto* line = static_cast<char*>(kcalloc(web_line_size, 1));
    if (!line) rt_halt("out of memory starting httpd");
    const auto handler = reinterpret_cast<web_handler>(argument);
    if (!handler) rt_halt("httpd passed user proc of NULL");
    web_request request;
    for (;;) {
        pooled_record* client = next_client();
        net_socket* socket = client->socket;
        web_request_clear(request);
        answer(client, request, line, handler);
        net_close(socket);
        web_request_free_cookies(request);
        client->held = false;
    }
}

int32_t web_body_length(const net_socket* socket) {
    for (int i = 0; i < pool.count; ++i)
        if (pool.records[i].socket == socket) return pool.records[i].body_length;
    return -1;
}

void web_workers_forget() { pool = {}; }
