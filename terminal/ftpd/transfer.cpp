// Transfers over the data connection: a listing, a file sent (RETR) or
// received (STOR), one buffer or one listing line per step, each ending
// with one final reply on the control connection.
#include <cstring>

#include "terminal/dos_guard.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"

namespace {

constexpr int pattern_length = 79;
constexpr int listing_room = 80;  // free send-buffer bytes a listing line waits for
constexpr const char* done_reply = "250 Done\r\n";
constexpr const char* no_data_connection_reply = "425 Can't open data connection\r\n";
constexpr const char* incomplete_reply = "426 Connection closed; transfer aborted\r\n";
// After the "426" that answers ABOR, the transfer's own final reply.
constexpr const char* aborted_reply = "226 ABOR command successful\r\n";

bool find_first(ftp_session_record* s, const char* pattern) {
    return under_dos_guard([&] { return pc::findfirst(pattern, &s->find, pc::fa_direc) == 0; });
}

bool find_next(ftp_session_record* s) {
    return under_dos_guard([&] { return pc::findnext(&s->find) == 0; });
}

bool has_wildcard(const char* pattern) { return std::strpbrk(pattern, "*?") != nullptr; }

// Bytes queued on the data connection that have not gone out yet.
int unsent(const net_tcp_socket& t) { return t.tx_count - t.tx_sent; }

// Whether the peer answered our connection request (its sequence number is
// known): a connection that ended before a step saw it open was still made
// when it did.
bool peer_answered(const net_tcp_socket& t) { return t.rcv_next != 0; }

// Room left in the data connection's send buffer.
int room(const net_tcp_socket& t) { return net_tx_capacity - t.tx_count; }

// Whether the data connection still takes data: once the client closed
// its side it takes no more, and a write would wait for ever.
bool takes_data(const net_tcp_socket& t) { return t.state == tcp_state_established; }

// The transfer cannot be completed: it ends with a reply saying so, unless
// an earlier one (an error, ABOR) was chosen already.
void end_incomplete(ftp_session_record* s) {
    if (s->final_reply == done_reply) s->final_reply = incomplete_reply;
    s->kind = ftp_kind_finishing;
}

// Everything is queued: the transfer finishes once the client has
// acknowledged every byte, so that its "250" means the client has them all.
// A reset empties the send buffer too, so the connection must still be
// open for an empty one to count.
void finish_when_acknowledged(ftp_session_record* s) {
    if (s->data.tx_count == 0 && net_is_open(&s->data)) s->kind = ftp_kind_finishing;
}

void send_step(ftp_session_record* s) {
    // The file is closed at its end, while the last bytes wait to be
    // acknowledged.
    if (!s->file) return finish_when_acknowledged(s);
    // A buffer is read only once the last one has gone out, and no more of
    // it than the send buffer takes at once: a write that had to wait for
    // the client's acknowledgements would stop the thread, and with it ABOR,
    // QUIT and the check for a client that has gone.
    if (unsent(s->data) != 0 || room(s->data) <= 0) return;
    if (!takes_data(s->data)) return end_incomplete(s);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(ftpd_buffer);
    const int handle = s->file;
    const unsigned length = unsigned(room(s->data) < ftpd_bufsiz ? room(s->data) : ftpd_bufsiz);
    const int got = under_dos_guard([&] { return pc::read(handle, buffer, length); });
    if (got > 0) {
        // Each buffer is all the service has to send until the next step,
        // and it says so: the client acknowledges pushed data as soon as
        // it has read it. Unpushed, a full-sized segment with no second
        // behind it waits for the client's delayed acknowledgement (40 ms
        // from Linux): at the end of a file that held up the close, and
        // with it the client's end of data and the final reply.
        net_push_next(&s->data);
        if (net_write(&s->data, buffer, got) != got) end_incomplete(s);
        return;
    }
    if (got < 0) {
        s->final_reply = "550 Error while trying to read file\r\n";
        s->kind = ftp_kind_finishing;
        return;
    }
    ftpd_close_file(s);
    finish_when_acknowledged(s);
}

void receive_step(ftp_session_record* s) {
    uint8_t* buffer = reinterpret_cast<uint8_t*>(ftpd_buffer);
    const int got = net_read_some(&s->data, buffer, ftpd_bufsiz);
    if (got <= 0) return;
    const int handle = s->file;
    const int written = under_dos_guard([&] { return pc::write(handle, buffer, unsigned(got)); });
    if (written != got) {
        s->kind = ftp_kind_finishing;
        s->final_reply = "550 Error incurred while writing file\r\n";
    }
}

// The listing's find record holds the entry to send next; an empty name
// marks that none is left.
void listing_step(ftp_session_record* s) {
    if (s->find.ff_name[0] == '\0') return finish_when_acknowledged(s);
    if (room(s->data) <= listing_room) return;
    if (!takes_data(s->data)) return end_incomplete(s);
    ftpd_list_line(&s->find, ftpd_buffer);
    net_put_line(&s->data, ftpd_buffer);
    if (!find_next(s)) s->find.ff_name[0] = '\0';
}

void finish(ftp_session_record* s) {
    net_close(&s->data);
    ftpd_close_file(s);
    net_put_line(&s->control, s->final_reply);
    s->kind = ftp_kind_finished;
}

}  // namespace

void ftpd_open_data(ftp_session_record* s, uint16_t kind) {
    s->kind = kind;
    s->data_state = ftp_data_connect;
    s->state = ftp_state_transfer;
    s->final_reply = done_reply;
    net_put_line(&s->control, "150 Openning data connection\r\n");
}

void ftpd_abort_transfer(ftp_session_record* s) {
    net_abort(&s->data);
    if (s->kind < ftp_kind_finished) s->final_reply = aborted_reply;
}

void ftpd_list(ftp_session_record* s, const char* argument) {
    ftpd_close_file(s);
    char pattern[pattern_length + sizeof "\\*.*"];
    if (argument) {
        std::strncpy(pattern, argument, pattern_length);
        pattern[pattern_length] = '\0';
    } else {
        std::strcpy(pattern, "*.*");
    }
    bool found = find_first(s, pattern);
    // A directory named without wildcards lists its contents.
    if (found && !has_wildcard(pattern) && (s->find.ff_attrib & pc::fa_direc) && s->find.ff_name[0] != '.') {
        std::strcat(pattern, "\\*.*");
        found = find_first(s, pattern);
    }
    if (!found) {
        net_put_line(&s->control, "550 File or directory not found\r\n");
        return;
    }
    ftpd_open_data(s, ftp_kind_listing);
}

void ftpd_data_step(ftp_session_record* s) {
    switch (s->data_state) {
    case ftp_data_connect:
        // The data connection goes to the host the control connection comes
        // from, whatever address PORT named: a client cannot make the
        // service connect to a third host.
        net_open_tcp(&s->data, ftp_data_port, s->control.peer_ip, s->port_number, nullptr);
        s->data_state = ftp_data_connecting;
        break;
    case ftp_data_connecting:
        if (net_is_open(&s->data)) s->data_state = ftp_data_moving;
        break;
    case ftp_data_moving:
        switch (s->kind) {
        case ftp_kind_listing: listing_step(s); break;
        case ftp_kind_send: send_step(s); break;
        case ftp_kind_receive: receive_step(s); break;
        case ftp_kind_finishing: finish(s); break;
        default: break;
        }
        break;
    default: break;
    }
    if (net_poll(&s->data)) return;
    if (s->kind <= ftp_kind_finishing) {
        // The transfer finishes on the next step, with its final reply,
        // also when the connection ended before it was seen open. A file
        // or listing still being sent did not reach the client whole; a
        // STOR ends this way.
        if (s->data_state != ftp_data_moving && !peer_answered(s->data) && s->final_reply == done_reply)
            s->final_reply = no_data_connection_reply;
        else if (s->kind == ftp_kind_send || s->kind == ftp_kind_listing)
            end_incomplete(s);
        s->kind = ftp_kind_finishing;
        s->data_state = ftp_data_moving;
    } else {
        net_close(&s->data);
        s->state = ftp_state_commands;
        s->data_state = ftp_data_connect;
    }
}
