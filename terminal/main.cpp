// CORDWELL's main routine: the kernel, the stack, the settings, the COM
// ports with their modem threads, and the idle loop that waits for a key.
#include "kernel/rtos.h"
#include "net/net.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"
#include "terminal/cordwell.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/graph/graph.h"
#include "terminal/serial.h"
#include "terminal/smtp.h"
#include "terminal/syslog.h"
#include "terminal/telnet.h"
#include "terminal/web/pages.h"
#include "terminal/web/server.h"

namespace {

constexpr uint32_t message_buffers = 100;
constexpr int opened_ports = 3;  // COM4 is read from the settings but never opened
constexpr uint16_t queue_bytes = 4096;
constexpr uint16_t modem_stack = 4096;
constexpr uint16_t service_stack = 2048;  // ftpd, the collector and each web worker
constexpr int web_workers = 5;
constexpr uint32_t idle_poll_ms = 250;
constexpr uint8_t startup_priority = 64;

// Before the main routine, in this order: the login ticket, and the FTP and
// mail configuration hooks, which must be chained before the stack reads
// its configuration file.
const bool startup_routines_added = [] {
    pc::add_startup_routine(make_ticket, startup_priority);
    pc::add_startup_routine(ftpd_install, startup_priority);
    pc::add_startup_routine(smtp_install, startup_priority);
    return true;
}();

// Opens COM n as the settings say and starts its modem thread. A port the
// machine does not have, or whose line cannot be used, says so and is left
// alone.
void start_port(uint16_t n) {
    const uint16_t base = com_base_table()[n - 1];
    // No irq in the settings: the line this port has on every PC.
    const int16_t irq = port_irq[n] != 0 ? port_irq[n] : sio_standard_irq(base);
    if (base == 0) {
        pc::cprintf("COM%u is not present: not opened\r\n", unsigned(n));
        return;
    }
    sio_open(n, base, irq, queue_bytes, queue_bytes);
    if (sio_port_entry(n).base == 0) {
        pc::cprintf("COM%u: irq %d cannot be used (3 to 7): not opened\r\n", unsigned(n), int(irq));
        return;
    }
    sio_setup(n, port_speed[n], 8, 0, 1);
    pc::cprintf("Initializing port COM%u: base=0x%x irq=%u speed=%lu\r\n", unsigned(n), unsigned(base),
                unsigned(irq), static_cast<unsigned long>(port_speed[n]));
    rt_newthread(modem_thread, n, modem_stack, 0, "modem thread");
}

}  // namespace

int program_main(int, char**) {
    rt_init(message_buffers);
    pc::cprintf("CORDWELL 1.1\r\n");
    pc::cprintf("Terminal server: telnet reaches the COM ports; a key here stops it.\r\n");
    net_start();
    load_settings();
    kdebug = 1;
    pc::cprintf("Press any key to exit\r\n");
    rt_newthread(ftpd_thread, 1, service_stack, 0, "ftpd");
    for (uint16_t n = 1; n <= opened_ports; ++n)
        if (port_speed[n] != 0) start_port(n);
    rt_newthread(collector_thread, 1, service_stack, 0, "collector");
    for (int i = 0; i < web_workers; ++i)
        rt_newthread(web_worker, reinterpret_cast<uintptr_t>(&web_dispatch), service_stack, 0, "httpd worker");
    if (notify_email) {
        pc::cprintf("Sending Email notification to %s\r\n", notify_email);
        smtp_send(0, "thisbox", notify_email, "AUTOSEND: Cordwell restarted", "The terminal server has restarted");
    }
    if (syslog_host) syslog_send(syslog_host, syslog_daemon, syslog_err, "cordwell started");
    int key;
    while ((key = pc::kbhit()) == 0) xrt_sleep(idle_poll_ms);
    return key;
}
