#pragma once
// CORDWELL's mail client: one short SMTP dialogue with a configured mail
// gateway on TCP port 25, used for the restart notification. Its settings
// are keywords of the stack's configuration file (SMTP.GATEWAY,
// SMTP.HOSTNAME, SMTP.LOG), which reach it through the configuration hook
// chain; every line sent and received may be written to a log file.
//
// Outside text never changes the dialogue: a command line that would not fit
// its 128-byte buffer, or an address or subject holding a CR or LF, is
// refused before anything is sent, and body lines that begin with "." are
// dot-stuffed, so no body can end the message early.
#include <cstdint>

struct net_socket;
struct net_tcp_socket;

// The SMTP settings, as the configuration file left them.
extern uint32_t smtp_gateway;  // SMTP.GATEWAY, dotted only; 0 when not set
extern char* smtp_hostname;    // SMTP.HOSTNAME (kstrdup); null when not set
extern char* smtp_logfile;     // SMTP.LOG (kstrdup); null: no log

inline constexpr uint16_t smtp_port = 25;
// Every command line is built in, and every reply line read into, a buffer
// of this many bytes (the terminator included).
inline constexpr int smtp_line_size = 128;
// What smtp_reply gives when the connection closed before a whole reply.
inline constexpr int smtp_closed_reply = 600;
// How long smtp_reply waits for a reply: a gateway that says nothing must
// not hold the restart notification, and with it the rest of start-up, for
// ever. Gateways that look up the client's name first may take some
// seconds to greet.
inline constexpr int smtp_reply_seconds = 30;
// What smtp_reply gives when no whole reply came within smtp_reply_seconds.
inline constexpr int smtp_silent_reply = 601;

// Results of smtp_send.
inline constexpr int smtp_accepted = 0;       // the gateway took the message
inline constexpr int smtp_failed = -1;        // refused texts or a failed dialogue
inline constexpr int smtp_no_connection = -3; // refused or unreachable gateway
inline constexpr int smtp_no_memory = -4;     // no socket record

// The start-up routine: puts smtp_config_hook in front of cfg_user_hook,
// keeping the hook found there for every other keyword.
void smtp_install();

// Takes SMTP.GATEWAY, SMTP.HOSTNAME and SMTP.LOG (any case); passes every
// other keyword on to the hook smtp_install found.
void smtp_config_hook(const char* keyword, const char* value);

// Sends one message through `gateway` (0: smtp_gateway) from `sender` to
// `recipient`. An address without "@" gets "@" and smtp_hostname on the
// envelope. Halts the program when no gateway or no host name is set.
// smtp_accepted, smtp_failed, smtp_no_connection or smtp_no_memory.
int smtp_send(uint32_t gateway, const char* sender, const char* recipient, const char* subject,
              const char* body);

// Joins `first`, `second` and `third` (the last two may be null) into `line`
// of smtp_line_size bytes. False, with `line` emptied, when the join would
// not fit or holds a CR or LF.
bool smtp_join(char* line, const char* first, const char* second = nullptr, const char* third = nullptr);

// Sends the joined texts as one line and logs it with ">>>". 1 when sent;
// 0 when the socket is already closed (nothing is sent); -1 when smtp_join
// refuses the texts (nothing is sent).
int smtp_command(net_socket* socket, const char* first, const char* second = nullptr,
                 const char* third = nullptr);

// Reads one reply, the lines of a multi-line reply included, into `line`
// (smtp_line_size bytes), logs its last line with "<<<" and gives its code;
// smtp_closed_reply when the connection closes first, smtp_silent_reply
// when no whole reply came within smtp_reply_seconds. Yields to the other
// threads while it waits.
int smtp_reply(net_socket* socket, char* line);

// Appends "<direction> <text>" and a line end to smtp_logfile, if it is set
// and can be opened.
void smtp_log(const char* direction, const char* text);
