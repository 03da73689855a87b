#pragma once
// CORDWELL's program-wide state: the COM port table read from TCP.CFG, the
// text settings the web form may replace, and the relayed-byte counter.
// Written by the main thread at start-up (load_settings), read by every
// other part; the settings form replaces the text settings while other
// threads may read them, which the cooperative kernel makes safe between
// two thread switches.
#include <cstdint>

// Ports are numbered 1 to 4; index 0 is unused. COM4 is read from the
// settings (the status page lists it) but never opened.
inline constexpr int cordwell_ports = 4;

extern uint32_t port_speed[cordwell_ports + 1];   // bit rate; 0: the port is not used
extern int16_t port_irq[cordwell_ports + 1];      // interrupt line; 0 when not given
extern uint16_t port_in_use[cordwell_ports + 1];  // 1 while a telnet client is joined

// 0000:0400, the BIOS table of COM base addresses: the word for COMn is
// entry n - 1.
const uint16_t* com_base_table();

// Heap copies (kstrdup), or null when not set.
extern char* notify_email;   // settings/email.notify: the restart mail's recipient
extern char* syslog_host;    // settings/syslog.host: where events go
extern char* web_userid;     // settings/userid: the web login
extern char* web_password;   // settings/password

// Bytes relayed by the modem threads, both ways, since the collector last
// took a sample.
extern uint32_t byte_count;

// The settings file in the current directory that holds the sections.
inline constexpr const char* cordwell_settings_file = "TCP.CFG";

// Reads the port table and the text settings from TCP.CFG, with the console
// lines that say what was found.
void load_settings();
