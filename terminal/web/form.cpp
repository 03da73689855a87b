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

nv_list* form_parse(net_socket* socket) {
    auto* body = static_cast<char*>(kcalloc(web_form_size, 1));
    if (!body) return nullptr;
    net_set_mode(socket, net_mode_ascii);
    net_read_some(socket, reinterpret_cast<uint8_t*>(body), web_form_size - 1);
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
