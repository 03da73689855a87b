// CORDWELL's SSI variables: live status for the page files.
#include <cstdio>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/web/files.h"
#include "terminal/web/pages.h"

namespace {

void send_header(net_socket* socket, nv_list*) { web_send_file(socket, "web", "header", "htm"); }
void send_tail(net_socket* socket, nv_list*) { web_send_file(socket, "web", "tail", "htm"); }

void send_uptime(net_socket* socket, nv_list*) {
    char line[64];
    const uint32_t seconds = ktime / 1000;
    const uint32_t days = seconds / 86400;
    // Each wrap-around of the 32-bit millisecond clock counts as 50 days.
    if (ktime2 != 0)
        std::snprintf(line, sizeof line, "%lu months", static_cast<unsigned long>((uint32_t(ktime2) * 50 + days) / 30));
    else
        std::snprintf(line, sizeof line, " %lu days, %lu seconds ", static_cast<unsigned long>(days),
                      static_cast<unsigned long>(seconds - days * 86400));
    net_put_line(socket, line);
}

void send_memfree(net_socket* socket, nv_list*) {
    char line[32];
    std::snprintf(line, sizeof line, " %lu kB ", static_cast<unsigned long>(kcorefree() / 1024));
    net_put_line(socket, line);
}

void send_sessions(net_socket* socket, nv_list*) {
    bool any = false;
    for (unsigned n = 1; n <= cordwell_ports; ++n) {
        if (port_speed[n] == 0) continue;
        char line[32];
        std::snprintf(line, sizeof line, "COM%u: %s<br>", n, port_in_use[n] ? "in use" : "available");
        net_put_line(socket, line);
        any = true;
    }
    if (!any) net_put_line(socket, "no ports defined");
}

// A setting as a line, written so that markup in it stays text: the
// settings form puts outside input there.
void send_setting(net_socket* socket, const char* setting) {
    if (setting) web_send_html_text(socket, setting);
    net_put_line(socket, "");
}

void send_smtp(net_socket* socket, nv_list*) { send_setting(socket, notify_email); }
void send_syslog(net_socket* socket, nv_list*) { send_setting(socket, syslog_host); }

// Whether an FTP password is set; the password itself never goes out.
void send_ftppass(net_socket* socket, nv_list*) { net_put_line(socket, ftpd_password[0] ? "set" : "not set"); }

}  // namespace

const ssi_entry ssi_table[] = {
    {"header", send_header}, {"tail", send_tail},     {"uptime", send_uptime}, {"memfree", send_memfree},
    {"sessions", send_sessions}, {"smtp", send_smtp}, {"syslog", send_syslog}, {"ftppass", send_ftppass},
    {nullptr, nullptr},
};
