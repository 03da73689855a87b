// The pieces of an answer: plain text, the date lines and the wrappers of
// generated pages.
#include <cstdlib>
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

namespace {

constexpr int stamp_size = 64;

// The last stamp made, for the second and the time zone it was made in:
// every answer has two date lines of the same second, and answers come
// many a second, while turning a time into local time costs more than the
// rest of the head (the zone is looked up on the host each time).
struct stamp_cache {
    std::time_t when = 0;
    char zone[64] = {};  // TZ as it was; "\1" for none
    char stamp[stamp_size] = {};
    bool valid = false;
};
stamp_cache cache;

// The time zone's setting as a key for the cache; false when it is too
// long to keep.
bool zone_key(char (&key)[64]) {
    const char* zone = std::getenv("TZ");
    if (!zone) zone = "\1";
    if (std::strlen(zone) >= sizeof key) return false;
    std::strcpy(key, zone);
    return true;
}

// The date and time of `when` as the date lines show it.
void make_stamp(std::time_t when, char* stamp) {
    char zone[64];
    const bool keyed = zone_key(zone);
    if (keyed && cache.valid && cache.when == when && std::strcmp(cache.zone, zone) == 0) {
        std::memcpy(stamp, cache.stamp, stamp_size);
        return;
    }
    if (pc::strftime(stamp, stamp_size, "%a, %d %b %Y %X %Z", pc::localtime(&when)) == 0) stamp[0] = '\0';
    cache.valid = keyed;
    if (!keyed) return;
    cache.when = when;
    std::strcpy(cache.zone, zone);
    std::memcpy(cache.stamp, stamp, stamp_size);
}

}  // namespace

void web_time_header(net_socket* socket, const char* format, int32_t offset) {
    const size_t format_length = std::strlen(format);
    auto* line = static_cast<char*>(kcalloc(uint16_t(format_length + stamp_size), 1));
    if (!line) {
        net_put_line(socket, "no memory");
        return;
    }
    char stamp[stamp_size];
    make_stamp(pc::time(nullptr) + offset, stamp);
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
