// The command part of the service: a line cut into its words, matched by
// prefix against the command table, checked for login and PORT, and
// carried out with its reply.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "terminal/dos_guard.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"

namespace {

// Turns one control line into session changes, file calls and replies. ftpd_command cuts the line
// in place, looks the word up and dispatches it; a transfer is only set up here, with its DOS
// handle left in s->file before ftpd_open_data starts it. The order of the enumerators is part of
// the checks: from del on a login is needed, and from list on an address and port from PORT as
// well. A new command must go into the group whose checks it needs.
enum class command { abor, quit, user, pass, help, noop, x, del, type, port, list, nlist, stor, retr, none };

struct command_entry {
    const char* text;
    command which;
};

// Matched in this order by the entry's length: DELE is DEL, RETRIEVE is
// RETR, and "x" takes every command that begins with X.
constexpr command_entry commands[] = {
    {"ABOR", command::abor}, {"QUIT", command::quit}, {"USER", command::user},  {"PASS", command::pass},
    {"HELP", command::help}, {"NOOP", command::noop}, {"x", command::x},        {"DEL", command::del},
    {"TYPE", command::type}, {"PORT", command::port}, {"LIST", command::list},  {"NLIST", command::nlist},
    {"STOR", command::stor}, {"RETR", command::retr},
};

// A word matches when it begins with an entry's text, in either case: "dele" gives del, while the
// shorter "DE" gives none.
command find_command(const char* word) {
    for (const command_entry& entry : commands)
        if (strncasecmp(entry.text, word, std::strlen(entry.text)) == 0) return entry.which;
    return command::none;
}

// Cuts `text` at its first space: that space and the ones after it become
// NUL. Returns what follows them, or null when there was no space.
char* cut_at_space(char* text) {
    char* space = std::strchr(text, ' ');
    if (!space) return nullptr;
    while (*space == ' ') *space++ = '\0';
    // With a trailing space, as in "LIST ", this is an empty string and not null.
    return space;
}

// Replies are sent as they stand: each carries its own CR LF, and the
// control socket is in binary mode while a command runs.
void reply(net_tcp_socket* control, const char* text) { net_put_line(control, text); }

void reply(net_tcp_socket* control, const char* head, const char* name, const char* tail) {
    reply(control, head);
    reply(control, name);
    reply(control, tail);
}

// `argument` must not be null; an empty one falls through to the 550 reply. "TYPE L 8" arrives as
// "L" and "8", and L is accepted only with that second word.
void do_type(ftp_session_record* s, net_tcp_socket* control, const char* argument, const char* second) {
    const char letter = char(std::toupper(static_cast<unsigned char>(argument[0])));
    if (letter == 'B' || letter == 'I' || (letter == 'L' && second && second[0] == '8')) {
        s->type = ftp_type_binary;
        reply(control, "200 Binary mode\r\n");
    } else if (letter == 'A') {
        s->type = ftp_type_ascii;
        reply(control, "200 ASCII mode\r\n");
    } else {
        reply(control, "550 Type not understood\r\n");
    }
}

void do_stor(ftp_session_record* s, net_tcp_socket* control, const char* name) {
    // Storing a new handle over an open one would lose the old handle, so that file is closed
    // first.
    ftpd_close_file(s);
    const int handle = under_dos_guard([&] { return pc::creat(name, pc::s_iread | pc::s_iwrite); });
    // Handle 0 counts as failure too, because 0 in s->file means that no file is open.
    if (handle <= 0) {
        reply(control, "550 Could not create file '", name, "'.\r\n");
        return;
    }
    s->file = uint16_t(handle);
    ftpd_open_data(s, ftp_kind_receive);
}

void do_retr(ftp_session_record* s, net_tcp_socket* control, const char* name) {
    ftpd_close_file(s);
    const int handle = under_dos_guard([&] { return pc::open(name, pc::o_rdonly | pc::o_binary); });
    if (handle <= 0) {
        reply(control, "550 Could not open file '", name, "' for reading\r\n");
        return;
    }
    s->file = uint16_t(handle);
    ftpd_open_data(s, ftp_kind_send);
}

void do_del(net_tcp_socket* control, const char* name) {
    // The guard covers the unlink alone; it is released before the reply goes to the network.
    const bool deleted = under_dos_guard([&] { return pc::unlink(name) == 0; });
    reply(control, deleted ? "250 File deleted - \"" : "550 Not Deleted - \"", name, "\"\r\n");
}

}  // namespace

void ftpd_close_file(ftp_session_record* s) {
    if (!s->file) return;
    const int handle = s->file;
    under_dos_guard([&] { return pc::close(handle); });
    // Clearing the handle makes a second call do nothing, instead of closing a number DOS may have
    // given out again.
    s->file = 0;
}

// Reads up to six comma-separated numbers, each cut to its low 8 bits. "10,0,0,5,4,1" gives
// address 0x0A000005 and port 4 * 256 + 1 = 1025. An empty field between commas counts as 0, and
// text after the sixth number is ignored.
int ftpd_parse_port(ftp_session_record* s, const char* argument) {
    uint8_t numbers[6];
    int count = 0;
    const char* field = argument;
    while (count < 6 && *field) {
        numbers[count++] = uint8_t(ftpd_number(field));
        const char* comma = std::strchr(field, ',');
        if (!comma) break;
        field = comma + 1;
    }
    if (count < 6) {
        // A bad PORT also discards the earlier address, so transfers are refused until a good one
        // arrives.
        s->port_address = 0;
        s->port_number = 0;
        return 0;
    }
    s->port_address = uint32_t(numbers[0]) << 24 | uint32_t(numbers[1]) << 16 | uint32_t(numbers[2]) << 8 | numbers[3];
    s->port_number = uint16_t(numbers[4] << 8 | numbers[5]);
    return 1;
}

void ftpd_command(ftp_session_record* s, net_tcp_socket* control, char* line) {
    char* argument = cut_at_space(line);
    char* second = argument ? cut_at_space(argument) : nullptr;
    // An empty line, or one that starts with a space, ends here without a reply.
    if (line[0] == '\0') return;
    const command which = find_command(line);
    if (which == command::none) {
        reply(control, "501 Command not understood '", line, "'\r\n");
        return;
    }
    if (which >= command::del && !s->logged_in) {
        reply(control, "530 You're not logged in yet\r\n");
        return;
    }
    // This also catches a PORT that parsed well but gave address 0 or port 0.
    if (which >= command::list && (s->port_number == 0 || s->port_address == 0)) {
        reply(control, "425 Sorry, need PORT command first\r\n");
        return;
    }
    // The handlers read their argument without a null check, so a missing one becomes "".
    // ftpd_list gets the raw pointer, since null tells it that none was given.
    const char* given = argument ? argument : "";
    switch (which) {
    case command::abor:
        if (s->state == ftp_state_transfer) {
            ftpd_abort_transfer(s);
            reply(control, "426 Aborting at user's request\r\n");
        } else {
            reply(control, "550 Abort what?\r\n");
        }
        break;
    case command::quit:
        // The goodbye must be queued before net_close ends sending on the control socket.
        reply(control, "221 Goodbye\r\n");
        net_close(control);
        net_close(&s->data);
        s->state = ftp_state_closing;
        break;
    case command::user: reply(control, "331 Password required\r\n"); break;
    case command::pass:
        // The result replaces the old login state, so a wrong password also logs out a client that
        // was logged in.
        s->logged_in = uint16_t(ftpd_password_matches(given));
        reply(control, s->logged_in ? "230 User logged in\r\n" : "530 Not quite\r\n");
        break;
    case command::help:
        reply(control, "214-HELP - list of command accepted by LUMBRA debug daemon\r\n");
        reply(control, "    ABOR  QUIT  USER  PASS  HELP  NOOP  DEL   TYPE  PORT\r\n");
        reply(control, "    LIST  NLIST STOR  RETR\r\n");
        reply(control, "214 OK\r\n");
        break;
    case command::noop:
    case command::x: break;
    case command::del: do_del(control, given); break;
    case command::type: do_type(s, control, given, second); break;
    case command::port:
        reply(control, ftpd_parse_port(s, given) ? "200 Port command successful\r\n" : "501 Bad port command\r\n");
        break;
    case command::list:
    case command::nlist: ftpd_list(s, argument); break;
    case command::stor: do_stor(s, control, given); break;
    case command::retr: do_retr(s, control, given); break;
    case command::none: break;
    }
}
