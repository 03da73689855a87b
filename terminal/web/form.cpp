// Posted forms: the body that has arrived, "+" and percent escapes decoded,
// split into fields at "&".
#include <cctype>
#include <cstring>

#include "kernel/rtos.h"
#include "terminal/web/form.h"

uint8_t hex_pair(const char* pair) {
    auto digit = [](char c) {
        const int upper = std::toupper(static_cast<unsigned char>(c));
        return upper >= 'A' ? upper - 55 : upper - 48;
    };
    return uint8_t(digit(pair[0]) * 16 + digit(pair[1]));
}

namespace {

// "+" is a blank; then percent escapes are decoded in place, once, from
// left to right: a "%" made by decoding is not decoded again. A "%" without
// two characters after it stays as it is.
void decode(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '+') *p = ' ';
    char* out = text;
    for (char* in = text; *in;) {
        if (*in == '%' && in[1] && in[2]) {
            *out++ = char(hex_pair(in + 1));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// Decodes one part of a field and cuts it at a decoded line end, as the
// body itself is cut: no value carries a line break into a command or a
// settings line.
void decode_part(char* text) {
    decode(text);
    net_strip_eol(text);
}

// Adds one "name=value" field, each part decoded on its own: an escaped "&"
// or "=" (a password may hold one) stays in its field. False when memory
// runs out.
bool add_field(nv_list* list, char* field) {
    char* equals = std::strchr(field, '=');
    char* value = nullptr;
    if (equals) {
        *equals = '\0';
        decode_part(equals + 1);
        value = kstrdup(equals + 1);
        if (!value) return false;
    }
    decode_part(field);
    if (nv_add(list, field, value)) return true;
    if (value) kfree(value);
    return false;
}

}  // namespace

nv_list* form_fields(char* body) {
    nv_list* list = nv_new();
    if (!list) return nullptr;
    char* text = body;
    while (*text == '\r' || *text == '\n') ++text;
    net_strip_eol(text);
    while (*text) {
        char* amp = std::strchr(text, '&');
        if (amp) *amp = '\0';
        if (!*text || !add_field(list, text)) break;
        if (!amp) break;
        text = amp + 1;
    }
    return list;
}

namespace {

// Whether the client has closed its side: it sends nothing more.
bool client_done(const net_socket* socket) {
    return socket->kind != net_kind_tcp ||
           static_cast<const net_tcp_socket*>(socket)->state != tcp_state_established;
}

// The body into `body` (web_form_size bytes, zeroed): what has arrived,
// and, up to the announced length, what follows while the client is
// there. A client silent for web_body_idle_seconds is answered with what
// it sent. Only held bytes are read: a read that finds none on a
// connection the client closed would close ours before the answer.
void read_body(net_socket* socket, char* body, int32_t announced) {
    auto* bytes = reinterpret_cast<uint8_t*>(body);
    constexpr int most = web_form_size - 1;
    const int wanted = announced < 0 ? most : announced < most ? int(announced) : most;
    constexpr uint32_t idle_ms = uint32_t(web_body_idle_seconds) * 1000;
    uint32_t last_byte = ktime;
    for (int got = 0; got < wanted;) {
        if (socket->rx_count > 0) {
            got += net_read_some(socket, bytes + got, wanted - got);
            last_byte = ktime;
            continue;
        }
        // Without a length, what has arrived is the body.
        if (announced < 0 || client_done(socket) || ktime - last_byte >= idle_ms) return;
        xrt_sleep(0);
        if (net_poll(socket) == 0) return;
    }
}

}  // namespace

nv_list* form_parse(net_socket* socket) {
    auto* body = static_cast<char*>(kcalloc(web_form_size, 1));
    if (!body) return nullptr;
    net_set_mode(socket, net_mode_ascii);
    read_body(socket, body, web_body_length(socket));
    nv_list* list = form_fields(body);
    kfree(body);
    return list;
}

void form_free(nv_list* list) {
    nv_node* iterator = nullptr;
    char* value = nullptr;
    for (const char* name = nv_first(list, &iterator, &value); name; name = nv_next(list, &iterator, &value))
        if (value) kfree(value);
    nv_free(list);
}
