// The pieces of an answer: plain text, the date lines and the wrappers of
// generated pages.
#include <cstring>
#include <ctime>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/web/server.h"

void web_send_text(net_socket* socket, const char* text) {
    net_write(socket, reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)));
}

void web_page_head(net_socket* socket, const char* title) {
    net_put_line(socket, "\r\n\r\n<html><head><title>");
    net_put_line(socket, title);
    net_put_line(socket, "</title></head><body>");
}

void web_page_tail(net_socket* socket) { net_put_line(socket, "</body></html>"); }

void web_time_header(net_socket* socket, const char* format, int32_t offset) {
    constexpr int stamp_size = 64;
    const size_t format_length = std::strlen(format);
    auto* line = static_cast<char*>(kcalloc(uint16_t(format_length + stamp_size), 1));
    if (!line) {
        net_put_line(socket, "no memory");
        return;
    }
    const std::time_t when = pc::time(nullptr) + offset;
    char stamp[stamp_size];
    if (pc::strftime(stamp, sizeof stamp, "%a, %d %b %Y %X %Z", pc::localtime(&when)) == 0) stamp[0] = '\0';
    // The format is ours, but it is filled in by hand all the same: the
    // date goes where its one "%s" stands.
    const char* mark = std::strstr(format, "%s");
    if (!mark) {
        std::memcpy(line, format, format_length + 1);
    } else {
        const auto before = size_t(mark - format);
        std::memcpy(line, format, before);
        std::strcpy(line + before, stamp);
        std::strcat(line, mark + 2);
    }
    net_put_line(socket, line);
    kfree(line);
}
