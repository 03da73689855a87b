// The mail client's line I/O: command lines built in a bounded buffer and
// refused rather than cut, replies read up to their last line, and the log.
#include <cstdlib>
#include <cstring>

#include "kernel/rtos.h"
#include "net/net.h"
#include "pc/rtl/rtl.h"
#include "terminal/dos_guard.h"
#include "terminal/smtp.h"

namespace {

// Appends `text` at `used` characters into `line`; false when it would not
// fit with the terminator or carries a line break, which would end the
// command early and start another of the peer's choosing.
bool append(char* line, int& used, const char* text) {
    if (!text) return true;
    for (; *text; ++text) {
        if (*text == '\r' || *text == '\n' || used + 1 >= smtp_line_size) return false;
        line[used++] = *text;
    }
    line[used] = '\0';
    return true;
}

// The last line of a reply has a space after its code, or nothing at all.
bool is_last_reply_line(const char* line, int length) {
    return length == 3 || (length > 3 && line[3] == ' ');
}

}  // namespace

bool smtp_join(char* line, const char* first, const char* second, const char* third) {
    int used = 0;
    line[0] = '\0';
    if (append(line, used, first) && append(line, used, second) && append(line, used, third)) return true;
    line[0] = '\0';
    return false;
}

int smtp_command(net_socket* socket, const char* first, const char* second, const char* third) {
    if (net_poll(socket) == net_kind_closed) return 0;
    char line[smtp_line_size];
    if (!smtp_join(line, first, second, third)) return -1;
    net_put_line(socket, line);
    smtp_log(">>>", line);
    return 1;
}

int smtp_reply(net_socket* socket, char* line) {
    line[3] = '\0';
    // A reply line longer than the buffer comes in pieces: its first piece
    // is the line (code and all), the rest is skipped, so that no tail is
    // ever taken for a line of its own.
    char tail[smtp_line_size];
    bool in_tail = false;
    bool last = false;
    const uint32_t asked = ktime;
    constexpr uint32_t limit_ms = uint32_t(smtp_reply_seconds) * 1000;
    for (;;) {
        if (net_poll(socket) == net_kind_closed) return smtp_closed_reply;
        if (!net_ready(socket)) {
            if (ktime - asked >= limit_ms) return smtp_silent_reply;
            // The other threads run meanwhile: the notification is sent
            // while the program already serves.
            xrt_sleep(0);
            continue;
        }
        const int length = net_get_line(socket, in_tail ? tail : line, smtp_line_size);
        if (!in_tail) last = is_last_reply_line(line, length);
        in_tail = length == smtp_line_size - 1;
        if (last && !in_tail) break;
    }
    smtp_log("<<<", line);
    return int(std::atol(line));
}

void smtp_log(const char* direction, const char* text) {
    if (!smtp_logfile) return;
    dos_guard guard;
    if (pc::dos_stream* log = pc::fopen(smtp_logfile, "at")) {
        pc::fprintf(log, "%s %s\n", direction, text);
        pc::fclose(log);
    }
}
