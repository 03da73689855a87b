// The settings form: the notification address, the syslog host and the FTP
// password, changed in memory and in TCP.CFG at once.
#include <cctype>
#include <cstring>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ini.h"
#include "terminal/web/pages.h"

namespace {

// The form sets at most this many characters of the FTP password.
constexpr int form_password_most = 64;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The field's value when the form has it ("" for a field without "="),
// else null.
char* field(nv_list* form, const char* name) {
    char* value = nullptr;
    if (!nv_find(form, name, nullptr, &value)) return nullptr;
    static char empty[1];
    empty[0] = '\0';
    return value ? value : empty;
}

// Cuts white space from both ends of `text` in place; the trimmed start.
char* trim(char* text) {
    while (is_space(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && is_space(text[length - 1])) text[--length] = '\0';
    return text;
}

}  // namespace

void replace_setting(char* text, char** setting) {
    text = trim(text);
    char* fresh = *text ? kstrdup(text) : nullptr;
    if (*setting) kfree(*setting);
    *setting = fresh;
}

void do_set(net_socket* socket, nv_list* cookies) {
    if (!check_ticket(socket, cookies)) return;
    nv_list* form = form_parse(socket);
    // What the file keeps is what memory holds: the trimmed text.
    if (char* smtp = field(form, "smtp")) {
        smtp = trim(smtp);
        replace_setting(smtp, &notify_email);
        ini_put_string(cordwell_settings_file, "settings", "email.notify", smtp);
    }
    if (char* syslog = field(form, "syslog")) {
        syslog = trim(syslog);
        ini_put_string(cordwell_settings_file, "settings", "syslog.host", syslog);
        replace_setting(syslog, &syslog_host);
    }
    if (char* ftppass = field(form, "ftppass")) {
        ini_put_string(cordwell_settings_file, "settings", "ftpd.password", ftppass);
        std::strncpy(ftpd_password, ftppass, form_password_most);
        ftpd_password[form_password_most] = '\0';
    }
    if (form) form_free(form);
    web_send_page(socket, "settings", "sht", cookies);
}
