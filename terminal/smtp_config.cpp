// The mail client's settings: the three configuration keywords and the hook
// that takes them from the stack's configuration reader.
#include <strings.h>

#include "kernel/rtos.h"
#include "net/config_vars.h"
#include "net/dotted.h"
#include "terminal/smtp.h"

uint32_t smtp_gateway;
char* smtp_hostname;
char* smtp_logfile;

namespace {

// The hook that was in place before smtp_install, for every other keyword.
cfg_hook smtp_previous_hook;

// A keyword given twice keeps its last value and frees the first.
void replace_text(char** setting, const char* value) {
    char* copy = kstrdup(value);
    if (*setting) kfree(*setting);
    *setting = copy;
}

}  // namespace

void smtp_install() {
    // Installing twice must not make the hook its own predecessor, which
    // would hand every other keyword round in a loop.
    if (cfg_user_hook == smtp_config_hook) return;
    smtp_previous_hook = cfg_user_hook;
    cfg_user_hook = smtp_config_hook;
}

void smtp_config_hook(const char* keyword, const char* value) {
    if (strcasecmp(keyword, "SMTP.HOSTNAME") == 0) {
        replace_text(&smtp_hostname, value);
    } else if (strcasecmp(keyword, "SMTP.LOG") == 0) {
        replace_text(&smtp_logfile, value);
    } else if (strcasecmp(keyword, "SMTP.GATEWAY") == 0) {
        smtp_gateway = ip_from_dotted(value);
    } else if (smtp_previous_hook) {
        smtp_previous_hook(keyword, value);
    }
}
