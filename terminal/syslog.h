#pragma once
// CORDWELL's syslog client: one UDP datagram per event to port 514 of the
// syslog host, in the BSD form "<priority>text" (no time stamp, no host
// name, no line end), and the standard facility and severity names.

// A name and its number; a table ends with a row whose name is null and
// whose value is -1.
struct syslog_name {
    const char* name;
    int value;
};

// Severity names and their numbers.
extern const syslog_name syslog_severities[];
// Facility names and their numbers times 8, ready to add to a severity.
extern const syslog_name syslog_facilities[];

inline constexpr unsigned short syslog_port = 514;
// Every event of CORDWELL's: daemon, err.
inline constexpr int syslog_daemon = 24;
inline constexpr int syslog_err = 3;

// Sends "<facility + severity>text" to `host` (dotted address or name). The
// host text is copied first, so a caller's text that is replaced while the
// name resolves is never read again. 0 when the datagram went to the stack,
// -1 otherwise (no memory, host unknown or unreachable).
int syslog_send(const char* host, int facility, int severity, const char* text);

// The value of a name (any case), walking the table from the top; -1 for a
// name not in it.
int syslog_severity_value(const char* name);
int syslog_facility_value(const char* name);
