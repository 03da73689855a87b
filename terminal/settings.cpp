// load_settings: the COM port table and the text settings from TCP.CFG.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/cordwell.h"
#include "terminal/ini.h"

namespace {

constexpr const char* settings_section = "settings";

// The value of `key` in the settings section, as a heap copy, or null when
// it is missing, empty or could not be copied.
char* text_setting(const char* key) {
    static const char none[] = "";
    char* value = ini_get_string(cordwell_settings_file, settings_section, key, none);
    if (value == none || value == nullptr) return nullptr;
    if (value[0] == 0) {
        kfree(value);
        return nullptr;
    }
    return value;
}

}  // namespace

void load_settings() {
    char section[] = "comx";
    for (int n = 1; n <= cordwell_ports; ++n) {
        section[std::strlen(section) - 1] = char('0' + n);
        port_speed[n] = uint32_t(ini_get_number(cordwell_settings_file, section, "speed", 0));
        port_irq[n] = int16_t(ini_get_number(cordwell_settings_file, section, "irq", 0));
    }
    notify_email = text_setting("email.notify");
    if (notify_email)
        pc::cprintf("Configured email userid to %s.\r\n", notify_email);
    else
        pc::cprintf("No email userid set.\r\n");
    syslog_host = text_setting("syslog.host");
    if (syslog_host)
        pc::cprintf("Configured syslogging to %s.\r\n", syslog_host);
    else
        pc::cprintf("No syslogging configured.\r\n");
    web_userid = text_setting("userid");
    if (!web_userid) pc::cprintf("No Web login userid specified\r\n");
    web_password = text_setting("password");
}
