// The service's thread and its control state machine: listen on port 21,
// greet the client, run its commands and transfers, and listen again when
// it leaves.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/cpu.h"
#include "pc/rtl/rtl.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"

char* ftpd_buffer;

namespace {

// DOS asks the critical-error handler when a disk transfer fails: the
// service answers "fail", so that the call reports its error and the client
// gets the 550 reply, instead of DOS ending the program or retrying.
pc::native_entry critical_entry;
pc::far_address previous_critical;

void critical_error_handler(pc::registers& r) { r.set_al(pc::critical_fail); }

constexpr uint8_t critical_error_vector = 0x24;

void to_ascii(net_tcp_socket* t) { net_set_mode(t, net_mode_ascii); }
void to_binary(net_tcp_socket* t) { net_set_mode(t, 0); }

// Whether the line net_get_line takes next (net_ready found one) ends
// within the transfer buffer, a line end included, or is the last the
// client sent before it closed. Otherwise net_get_line takes only the
// buffer's worth, and the rest would come as a further line.
bool next_line_fits(const net_tcp_socket* control) {
    const int held = control->rx_count;
    const int seen = held < ftpd_bufsiz ? held : ftpd_bufsiz;
    for (int i = 0; i < seen; ++i)
        if (control->rx_ptr[i] == '\r' || control->rx_ptr[i] == '\n') return true;
    return held < ftpd_bufsiz - 1 && held < control->rx_size;
}

// A command line, if a whole one is held, carried out; then the end of
// the connection noticed. A line too long for the buffer is refused once,
// and everything up to its line end is dropped, so that no part of it is
// run as a command.
void command_part(ftp_session_record* s) {
    net_tcp_socket* control = &s->control;
    while (net_ready(control) > 0) {
        const bool fits = next_line_fits(control);
        net_get_line(control, ftpd_buffer, ftpd_bufsiz);
        to_binary(control);
        if (s->skipping_line) {
            s->skipping_line = !fits;
        } else if (!fits) {
            net_put_line(control, "500 Command line too long\r\n");
            s->skipping_line = 1;
        } else {
            ftpd_command(s, control, ftpd_buffer);
        }
        to_ascii(control);
        // One command per step; the pieces of a dropped line go at once.
        if (!s->skipping_line) break;
    }
    if (net_poll(control) == 0) {
        net_close(control);
        s->state = ftp_state_closing;
    }
}

void start_over(ftp_session_record* s) {
    net_abort(&s->control);
    // A data connection still open, or a file still open after a client
    // that left during a transfer, must not outlive the cleared record: the
    // stack still holds the connection in its list, DOS the handle.
    net_abort(&s->data);
    ftpd_close_file(s);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    net_listen_tcp(&s->control, ftp_control_port, 0, 0, nullptr, 0);
    s->state = ftp_state_listening;
}

}  // namespace

int ftpd_start() {
    if (!ftp_session) {
        pc::cprintf("FTP service off: no session record\r\n");
        return 0;
    }
    if (ftpd_bufsiz == 0) ftpd_bufsiz = ftpd_default_bufsiz;
    if (ftpd_bufsiz < ftpd_min_bufsiz) {
        pc::cprintf("ftpd.bufsiz %u is too small (at least %u bytes); using %u\r\n", unsigned(ftpd_bufsiz),
                    unsigned(ftpd_min_bufsiz), unsigned(ftpd_default_bufsiz));
        ftpd_bufsiz = ftpd_default_bufsiz;
    }
    ftpd_buffer = static_cast<char*>(kcalloc(1, ftpd_bufsiz));
    if (!ftpd_buffer) {
        pc::cprintf("FTP service off: no memory for a %u-byte buffer\r\n", unsigned(ftpd_bufsiz));
        return 0;
    }
    previous_critical = pc::getvect(critical_error_vector);
    pc::make_native_entry(critical_entry, critical_error_handler);
    pc::setvect(critical_error_vector, &critical_entry);
    if (ftpd_password[0] == '\0')
        pc::cprintf("Warning: ftpd.password is not set in the configuration file; FTP logins are refused\r\n");
    return 1;
}

void ftpd_step() {
    ftp_session_record* s = ftp_session;
    switch (s->state) {
    case ftp_state_start: start_over(s); break;
    case ftp_state_listening:
        if (net_is_open(&s->control)) {
            // Every reply goes out as it is written. Held back behind one
            // not yet acknowledged (a transfer's final reply behind its
            // 150), it would wait for the client's delayed acknowledgement,
            // 40 ms from Linux, at the end of every transfer.
            net_set_mode(&s->control, net_mode_send_at_once);
            net_put_line(&s->control, "220-FTP Server\r\n");
            net_put_line(&s->control, "220 Login\r\n");
            s->state = ftp_state_commands;
            to_ascii(&s->control);
        }
        if (net_poll(&s->control) == 0) s->state = ftp_state_commands;
        break;
    case ftp_state_commands: command_part(s); break;
    case ftp_state_transfer:
        to_binary(&s->control);
        ftpd_data_step(s);
        to_ascii(&s->control);
        if (net_poll(&s->control) == 0) {
            net_abort(&s->control);
            net_abort(&s->data);
            s->state = ftp_state_closing;
        }
        command_part(s);
        break;
    case ftp_state_closing:
        // A connection we closed first waits out its time in TimeWait;
        // meanwhile nothing would listen and the next client be refused.
        if (net_poll(&s->control) == 0 || s->control.state == tcp_state_time_wait) {
            s->state = ftp_state_start;
            net_close(&s->control);
        }
        break;
    default: s->state = ftp_state_start; break;
    }
}

namespace {

// Where the service stands: its control and data states and the
// transfer's kind.
struct standing {
    uint16_t state, data_state, kind;
    bool operator==(const standing&) const = default;
};

standing standing_of(const ftp_session_record* s) { return {s->state, s->data_state, s->kind}; }

}  // namespace

void ftpd_thread(uintptr_t) {
    if (ftpd_start()) {
        for (;;) {
            const standing before = standing_of(ftp_session);
            ftpd_step();
            // A step that only moved the service on (the data connection
            // seen open, the last byte seen acknowledged, the client's close
            // seen) touched no device, and the kernel would take the round
            // for one of mere polling and halt until the next timer tick:
            // up to 55 ms before the next step, at the start and again at
            // the end of every transfer. It counts as activity, so that the
            // next step comes at once.
            if (standing_of(ftp_session) != before) pc::note_activity();
            xrt_sleep(ftp_session->state == ftp_state_transfer ? 0 : 100);
        }
    }
    // The service is off; the thread stays, as every thread of the program
    // does, and costs nothing while it sleeps.
    for (;;) xrt_sleep(60000);
}
