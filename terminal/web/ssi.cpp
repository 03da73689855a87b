// Pages with server-side includes: "##name##" (or "##name#") in a page file
// is replaced by what the table's handler for that name sends.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/dos_guard.h"
#include "terminal/web/files.h"

namespace {

// The file is read in pieces of at most this many characters; a marker
// split between two pieces is not seen.
constexpr int piece_size = 255;

// Sends `from` up to (not including) `end`.
void send_span(net_socket* socket, char* from, char* end) {
    const char kept = *end;
    *end = '\0';
    if (*from) web_send_text(socket, from);
    *end = kept;
}

void send_variable(net_socket* socket, const char* name, const ssi_entry* table, nv_list* cookies) {
    for (const ssi_entry* row = table; row && row->name; ++row)
        if (std::strcmp(row->name, name) == 0) {
            row->handler(socket, cookies);
            return;
        }
    web_send_text(socket, "--SSI not found: ");
    web_send_text(socket, name);
    net_put_line(socket, "--");
}

void send_piece(net_socket* socket, char* piece, const ssi_entry* table, nv_list* cookies) {
    char* at = piece;
    for (;;) {
        char* hash = std::strchr(at, '#');
        if (!hash) {
            if (*at) net_put_line(socket, at);
            return;
        }
        if (hash[1] != '#') {
            send_span(socket, at, hash + 1);
            at = hash + 1;
            continue;
        }
        send_span(socket, at, hash);
        char* name = hash + 2;
        char* close = std::strchr(name, '#');
        if (!close) return;
        *close = '\0';
        at = close + 1;
        if (*at == '#') ++at;
        send_variable(socket, name, table, cookies);
    }
}

}  // namespace

void web_send_ssi(net_socket* socket, const char* directory, const char* name, const char* extension,
                  const ssi_entry* table, nv_list* cookies) {
    auto* path = static_cast<char*>(kcalloc(web_path_size, 1));
    if (!path) return;
    if (pc::dos_stream* file = web_open(socket, directory, name, extension, path)) {
        char piece[piece_size + 1];
        while (under_dos_guard([&] { return pc::fgets(piece, sizeof piece, file); }))
            send_piece(socket, piece, table, cookies);
        under_dos_guard([&] { return pc::fclose(file); });
    }
    kfree(path);
}
