#pragma once
// The FTP service's session record and the steps of its state machine,
// shared by the files of terminal/ftpd/ and by its tests.
#include <cstdint>

#include "net/net.h"
#include "pc/dos/dos.h"

// Control states.
inline constexpr uint16_t ftp_state_start = 0;
inline constexpr uint16_t ftp_state_listening = 1;
inline constexpr uint16_t ftp_state_commands = 2;
inline constexpr uint16_t ftp_state_transfer = 4;
inline constexpr uint16_t ftp_state_closing = 5;

// Data states.
inline constexpr uint16_t ftp_data_connect = 0;
inline constexpr uint16_t ftp_data_connecting = 1;
inline constexpr uint16_t ftp_data_moving = 2;

// Transfer kinds.
inline constexpr uint16_t ftp_kind_listing = 0;
inline constexpr uint16_t ftp_kind_send = 1;     // RETR
inline constexpr uint16_t ftp_kind_receive = 2;  // STOR
inline constexpr uint16_t ftp_kind_finishing = 3;
inline constexpr uint16_t ftp_kind_finished = 4;

// Types set by TYPE; they choose only the reply text.
inline constexpr uint16_t ftp_type_binary = 0;
inline constexpr uint16_t ftp_type_ascii = 1;

// The well-known ports of the service.
inline constexpr uint16_t ftp_control_port = 21;
inline constexpr uint16_t ftp_data_port = 20;

// A listing line: 50 characters (CR LF included) and the terminator.
inline constexpr int ftp_list_line_size = 51;

// The one session, allocated zeroed by ftpd_install.
struct ftp_session_record {
    uint16_t state;
    net_tcp_socket control;
    uint16_t data_state;
    uint16_t kind;
    net_tcp_socket data;
    pc::ffblk find;           // the listing's current entry
    uint16_t file;            // DOS handle of the file moved, 0 when none
    uint16_t logged_in;
    uint16_t type;
    uint32_t port_address;    // from PORT, 0 when none
    uint16_t port_number;     // from PORT, 0 when none
    const char* final_reply;  // sent when the transfer finishes
    uint16_t skipping_line;   // the rest of an over-long command line is dropped
};

extern ftp_session_record* ftp_session;
// The transfer buffer of ftpd_bufsiz bytes, allocated by the thread.
extern char* ftpd_buffer;

// What the thread does before it serves: 1 when it can serve (buffer
// allocated, vector taken, the password warning written), 0 when the
// service is off (its console message written).
int ftpd_start();
// One step of the control state machine.
void ftpd_step();
// Carries out one command line (cut into words in place).
void ftpd_command(ftp_session_record* session, net_tcp_socket* control, char* line);
// One step of a transfer.
void ftpd_data_step(ftp_session_record* session);
// Starts a transfer of `kind` and announces it.
void ftpd_open_data(ftp_session_record* session, uint16_t kind);
// Resets the data connection of the transfer under way; the transfer then
// finishes with the reply that answers ABOR, not with "250".
void ftpd_abort_transfer(ftp_session_record* session);
// Starts a listing of `argument`; null when the command had none.
void ftpd_list(ftp_session_record* session, const char* argument);
// Formats one directory entry into `out` (ftp_list_line_size bytes).
void ftpd_list_line(const pc::ffblk* record, char* out);
// Takes the client's address and port from a PORT argument: 1 when it held
// six numbers; otherwise both become 0 and the result is 0.
int ftpd_parse_port(ftp_session_record* session, const char* argument);
// Closes the file being moved, if one is open.
void ftpd_close_file(ftp_session_record* session);

// A decimal number read the way atol does (leading blanks, a sign, digits),
// wrapping instead of overflowing: the low bits are what the callers keep.
uint32_t ftpd_number(const char* text);
// 1 when `given` equals the configured password exactly, in a time that
// does not depend on where they differ; 0 always while none is configured.
int ftpd_password_matches(const char* given);
