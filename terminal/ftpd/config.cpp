// The service's settings and its start-up routine: the password and the
// buffer size from the stack's configuration file, through the hook chain,
// and the session record allocated before the main routine runs.
#include <cstring>

#include "kernel/rtos.h"
#include "net/config_vars.h"
#include "pc/rtl/rtl.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"

char ftpd_password[ftpd_password_size];
uint16_t ftpd_bufsiz;
ftp_session_record* ftp_session;

namespace {

// The hook that was installed before ours: the keywords we do not take go
// on to it.
cfg_hook previous_hook;

}  // namespace

uint32_t ftpd_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + uint32_t(*text - '0');
    return negative ? 0u - value : value;
}

void ftpd_install() {
    ftpd_password[0] = '\0';
    // Installing twice must not make the hook its own predecessor.
    if (cfg_user_hook != ftpd_config_hook) {
        previous_hook = cfg_user_hook;
        cfg_user_hook = ftpd_config_hook;
    }
    ftp_session = static_cast<ftp_session_record*>(kcalloc(1, sizeof(ftp_session_record)));
    if (!ftp_session) pc::cprintf("FTP service off: no memory for its session\r\n");
}

void ftpd_config_hook(const char* keyword, const char* value) {
    if (std::strcmp(keyword, "FTPD.PASSWORD") == 0) {
        std::strncpy(ftpd_password, value, ftpd_password_size - 1);
        ftpd_password[ftpd_password_size - 1] = '\0';
    } else if (std::strcmp(keyword, "FTPD.BUFSIZ") == 0) {
        ftpd_bufsiz = uint16_t(ftpd_number(value));
    } else if (previous_hook) {
        previous_hook(keyword, value);
    }
}

int ftpd_password_matches(const char* given) {
    const std::size_t configured = std::strlen(ftpd_password);
    const std::size_t length = std::strlen(given);
    // Every byte of the buffer is looked at whatever the texts hold, so the
    // time taken tells nothing of where they first differ.
    unsigned difference = configured == 0 ? 1u : 0u;
    difference |= length == configured ? 0u : 1u;
    for (std::size_t i = 0; i < ftpd_password_size; ++i) {
        const unsigned want = i < configured ? uint8_t(ftpd_password[i]) : 0u;
        const unsigned have = i < length ? uint8_t(given[i]) : 0u;
        difference |= want ^ have;
    }
    return difference == 0 ? 1 : 0;
}
