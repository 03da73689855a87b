// Reading the request head: the request line and the cookie lines.
#include "terminal/web/request.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kernel/rtos.h"

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// "GET /a/b.htm HTTP/1.0": the method is the line's first five characters
// with white space made NUL; the extension is what follows the last "." of
// the path's last component, whose "." ends the path.
void take_request_line(web_request& request, char* line) {
    std::memset(request.method, 0, sizeof request.method);
    for (int i = 0; i < web_method_size - 1 && line[i]; ++i) request.method[i] = is_space(line[i]) ? '\0' : line[i];
    request.extension = nullptr;
    // A path too long for its buffer is not taken: the request then names no
    // page at all rather than a shortened one.
    if (!web_word(line, 1, request.path, web_path_size)) {
        request.path[0] = '\0';
        return;
    }
    char* dot = std::strrchr(request.path, '.');
    if (dot && !std::strchr(dot, '/')) {
        *dot = '\0';
        request.extension = dot + 1;
    }
}

// "Cookie: ticket=ABC; userid=x": each value ends at the first blank (where
// the next cookie begins) and at the first ";".
void take_cookies(web_request& request, char* text) {
    if (!request.cookies) request.cookies = nv_new();
    if (!request.cookies) return;
    while (is_space(*text)) ++text;
    while (*text) {
        char* equals = std::strchr(text, '=');
        if (!equals) return;
        *equals = '\0';
        const char* name = text;
        char* value = equals + 1;
        char* blank = std::strchr(value, ' ');
        if (blank) {
            *blank = '\0';
            text = blank + 1;
        } else {
            text = value + std::strlen(value);
        }
        if (char* semicolon = std::strchr(value, ';')) *semicolon = '\0';
        // The list lives on the heap all workers share; a client that sends
        // cookies without end must not take it all.
        if (request.cookie_count >= web_cookies_most) return;
        char* copy = kstrdup(value);
        if (!copy) return;
        if (!nv_add(request.cookies, name, copy)) {
            kfree(copy);
            return;
        }
        ++request.cookie_count;
    }
}

// "Content-Length: 42": the decimal number after blanks; -1 when there is
// none or more follows it. A length beyond any body the server reads is
// kept at a bound instead of overflowing.
int32_t take_content_length(const char* text) {
    constexpr int32_t bound = 1 << 30;
    while (is_space(*text)) ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return -1;
    int32_t length = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        length = int32_t(std::min<int64_t>(bound, int64_t(length) * 10 + (*text - '0')));
    while (is_space(*text)) ++text;
    return *text ? -1 : length;
}

}  // namespace

void web_request_clear(web_request& request) {
    std::memset(request.method, 0, sizeof request.method);
    request.path[0] = '\0';
    request.extension = nullptr;
    request.cookies = nullptr;
    request.cookie_count = 0;
    request.content_length = -1;
}

void web_request_line(web_request& request, char* line) {
    if (std::strncmp(line, "GET ", 4) == 0 || std::strncmp(line, "POST", 4) == 0) {
        take_request_line(request, line);
    } else if (strncasecmp(line, "COOKIE:", 7) == 0) {
        take_cookies(request, line + 7);
    } else if (strncasecmp(line, "CONTENT-LENGTH:", 15) == 0) {
        request.content_length = take_content_length(line + 15);
    }
}

void web_request_free_cookies(web_request& request) {
    if (!request.cookies) return;
    nv_node* iterator = nullptr;
    char* value = nullptr;
    for (const char* name = nv_first(request.cookies, &iterator, &value); name;
         name = nv_next(request.cookies, &iterator, &value))
        if (value) kfree(value);
    nv_free(request.cookies);
    request.cookies = nullptr;
    request.cookie_count = 0;
}

char* web_word(char* line, int n, char* out, int size) {
    char* p = net_strip_eol(line);
    for (int i = 0; i < n; ++i) {
        while (*p && !is_space(*p)) ++p;
        while (*p && is_space(*p)) ++p;
        if (!*p) return nullptr;
    }
    // n = 0 on a line that starts with white space gives the empty word.
    const char* end = p;
    while (*end && !is_space(*end)) ++end;
    const auto length = size_t(end - p);
    if (length >= size_t(size)) return nullptr;
    std::memcpy(out, p, length);
    out[length] = '\0';
    return out;
}
