// The settings form: the notification address, the syslog host and the FTP
// password, changed in TCP.CFG and then, once the file has them, in memory.
#include <cctype>
#include <cstring>

#include "kernel/rtos.h"
#include "net/config_line.h"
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

// Whether the next start reads `password` back as it stands: the stack's
// keyword reader takes the settings file's ftpd.password line, so the line
// is given to that reader here and what it makes of the value compared.
// Nor may the password be longer than what memory keeps now, or hold a
// control character.
bool password_survives_a_restart(const char* password) {
    if (std::strlen(password) > size_t(form_password_most)) return false;
    cfg_line_reader reader;
    cfg_line_reset(reader);
    for (const char* c = "ftpd.password="; *c; ++c) cfg_line_take(reader, uint8_t(*c));
    for (const char* c = password; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) return false;
        cfg_line_take(reader, uint8_t(*c));
    }
    // A line with an empty value is no setting: the password stays empty.
    if (!cfg_line_take(reader, '\n')) return *password == '\0';
    return std::strcmp(reader.value, password) == 0;
}

}  // namespace

void replace_setting(char* text, char** setting) {
    text = trim(text);
    char* fresh = *text ? kstrdup(text) : nullptr;
    if (*setting) kfree(*setting);
    *setting = fresh;
}

// The page of a form whose settings could not be saved, with the
// paragraph that says why.
void send_not_saved(net_socket* socket, const char* why) {
    net_put_line(socket, "Content-Type: text/html; charset=utf-8");
    web_page_head(socket, "Settings not saved");
    net_put_line(socket, why);
    net_put_line(socket, "<p><a href=\"/settings.sht\">Back to the settings</a></p>");
    web_page_tail(socket);
}

void do_set(net_socket* socket, nv_list* cookies) {
    if (!check_ticket(socket, cookies)) return;
    nv_list* form = form_parse(socket);
    // What the file keeps is what memory holds: the trimmed text. All the
    // form's fields go into the file in one rewrite, and memory changes
    // only once it has them, so that the two never disagree.
    char* smtp = field(form, "smtp");
    char* syslog = field(form, "syslog");
    char* ftppass = field(form, "ftppass");
    if (smtp) smtp = trim(smtp);
    if (syslog) syslog = trim(syslog);
    ini_entry entries[3];
    int count = 0;
    if (smtp) entries[count++] = {"email.notify", smtp};
    if (syslog) entries[count++] = {"syslog.host", syslog};
    if (ftppass) entries[count++] = {"ftpd.password", ftppass};
    const bool password_usable = !ftppass || password_survives_a_restart(ftppass);
    const bool saved =
        password_usable && (count == 0 || ini_put_strings(cordwell_settings_file, "settings", entries, count));
    if (saved) {
        if (smtp) replace_setting(smtp, &notify_email);
        if (syslog) replace_setting(syslog, &syslog_host);
        if (ftppass) {
            std::strncpy(ftpd_password, ftppass, form_password_most);
            ftpd_password[form_password_most] = '\0';
        }
    }
    if (form) form_free(form);
    if (saved)
        web_send_page(socket, "settings", "sht", cookies);
    else if (!password_usable)
        send_not_saved(socket,
                       "<p>The FTP password may have at most 64 characters and none of blank, tab, &quot;, #, ; "
                       "or =, so no setting was changed.</p>");
    else
        send_not_saved(socket, "<p>TCP.CFG could not be written, so no setting was changed.</p>");
}
