// The mail client's dialogue: connect to the gateway, HELO, envelope, the
// message with its header and dot-stuffed body, and QUIT whatever happened.
#include <cstring>

#include "kernel/rtos.h"
#include "net/config_vars.h"
#include "net/net.h"
#include "terminal/smtp.h"

namespace {

// Every command line of one message, built and checked before the gateway
// is reached, so that a text that cannot be sent stops the message before
// any of it has gone out (a refusal in the middle of the data would leave
// the gateway reading the rest of the dialogue as the message).
struct smtp_lines {
    char hello[smtp_line_size];
    char mail_from[smtp_line_size];
    char rcpt_to[smtp_line_size];
    char from_header[smtp_line_size];  // empty: no From line
    char to_header[smtp_line_size];
    char subject_header[smtp_line_size];
};

// The envelope form of an address: as given when it names its domain, else
// with "@" and this host's name.
bool envelope_address(char* address, const char* given) {
    if (std::strchr(given, '@')) return smtp_join(address, given);
    return smtp_join(address, given, "@", smtp_hostname);
}

bool build_lines(smtp_lines& lines, const char* sender, const char* recipient, const char* subject) {
    if (!sender || !recipient || !subject) return false;
    char address[smtp_line_size];
    if (!smtp_join(lines.hello, "HELO ", smtp_hostname)) return false;
    if (!envelope_address(address, sender) || !smtp_join(lines.mail_from, "mail from: <", address, ">"))
        return false;
    if (!envelope_address(address, recipient) || !smtp_join(lines.rcpt_to, "rcpt to: <", address, ">"))
        return false;
    lines.from_header[0] = '\0';
    if (std::strchr(sender, '@') && !smtp_join(lines.from_header, "From: ", sender)) return false;
    return smtp_join(lines.to_header, "To: ", recipient) && smtp_join(lines.subject_header, "Subject: ", subject);
}

// Sends one body line, a leading "." doubled so that the gateway takes it
// as text and not as the end of the data.
void put_body_line(net_socket* socket, const char* text, int length) {
    if (length > 0 && text[0] == '.') net_write(socket, reinterpret_cast<const uint8_t*>("."), 1);
    if (length > 0) net_write(socket, reinterpret_cast<const uint8_t*>(text), length);
    net_put_line(socket, "");
}

// Sends the body line by line, whatever its line ends (CR LF, LF or CR),
// each as a CR LF line; a final line end does not add an empty line.
void put_body(net_socket* socket, const char* body) {
    if (!body) body = "";
    const char* line = body;
    for (;;) {
        const int length = int(std::strcspn(line, "\r\n"));
        const char* end = line + length;
        if (*end == '\0') {
            if (length > 0 || line == body) put_body_line(socket, line, length);
            return;
        }
        put_body_line(socket, line, length);
        line = end + (end[0] == '\r' && end[1] == '\n' ? 2 : 1);
    }
}

// One command and its reply: true when the reply has the expected code,
// which `code` keeps.
bool exchange(net_socket* socket, char* reply, const char* line, int expected, int& code) {
    if (line && smtp_command(socket, line) != 1) return false;
    code = smtp_reply(socket, reply);
    return code == expected;
}

// The dialogue up to the reply to the message; true when that was 250.
// `code` keeps the last reply's code.
bool dialogue(net_socket* socket, const smtp_lines& lines, const char* body, int& code) {
    char reply[smtp_line_size];
    if (!exchange(socket, reply, nullptr, 220, code) || !exchange(socket, reply, lines.hello, 250, code) ||
        !exchange(socket, reply, lines.mail_from, 250, code) || !exchange(socket, reply, lines.rcpt_to, 250, code) ||
        !exchange(socket, reply, "data", 354, code))
        return false;
    if (lines.from_header[0] && smtp_command(socket, lines.from_header) != 1) return false;
    if (smtp_command(socket, lines.to_header) != 1 || smtp_command(socket, lines.subject_header) != 1)
        return false;
    smtp_log(">>>", "...message body...");
    net_put_line(socket, "");
    put_body(socket, body);
    net_put_line(socket, ".");
    return exchange(socket, reply, nullptr, 250, code);
}

}  // namespace

int smtp_send(uint32_t gateway, const char* sender, const char* recipient, const char* subject,
              const char* body) {
    auto* socket = static_cast<net_tcp_socket*>(kcalloc(1, sizeof(net_tcp_socket)));
    if (!socket) return smtp_no_memory;
    if (gateway == 0) gateway = smtp_gateway;
    if (gateway == 0) rt_halt("no smtp gateway set (smtp.gateway=... in TCP.CFG)");
    if (!smtp_hostname) rt_halt("no hostname set (smtp.hostname=... in TCP.CFG");
    smtp_lines lines;
    if (!build_lines(lines, sender, recipient, subject)) {
        kfree(socket);
        return smtp_failed;
    }
    if (!net_open_tcp(socket, 0, gateway, smtp_port, nullptr)) {
        kfree(socket);
        return smtp_no_connection;
    }
    // A refused or unanswered open is told apart from a failed dialogue.
    const uint16_t open_seconds = cfg_sockdelay > 0 ? uint16_t(cfg_sockdelay) : 0;
    if (net_wait_established(socket, open_seconds, nullptr, nullptr) != 0) {
        net_abort(socket);
        kfree(socket);
        return smtp_no_connection;
    }
    net_set_mode(socket, net_mode_ascii);
    int code = 0;
    const bool accepted = dialogue(socket, lines, body, code);
    char reply[smtp_line_size];
    net_put_line(socket, "QUIT");
    // A gateway that let one reply time out is not waited for again.
    if (code != smtp_silent_reply) smtp_reply(socket, reply);
    net_close(socket);
    net_wait_closed(socket, 3, nullptr, nullptr);
    net_abort(socket);
    kfree(socket);
    return accepted ? smtp_accepted : smtp_failed;
}
