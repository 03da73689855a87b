// The login ticket, its check on protected pages, login and logout.
#include <cstdio>
#include <cstring>

#include "pc/random.h"
#include "terminal/cordwell.h"
#include "terminal/web/pages.h"

char login_ticket[login_ticket_size];

namespace {

bool carries_ticket(nv_list* cookies) {
    char* ticket = nullptr;
    return nv_find(cookies, "ticket", nullptr, &ticket) && ticket && login_ticket[0] &&
           same_secret(ticket, login_ticket);
}

constexpr int ticket_alphabet = 17;  // "A" to "Q"
// Cookie lines are built in a buffer of this size; a longer user id is cut.
constexpr int cookie_line_size = 128;

void send_page(net_socket* socket, const char* name, nv_list* cookies) { web_send_page(socket, name, "sht", cookies); }

}  // namespace

bool same_secret(const char* given, const char* expected) {
    if (!given || !expected) return false;
    const size_t given_length = std::strlen(given);
    const size_t expected_length = std::strlen(expected);
    // Every byte of the expected secret is looked at, whatever matched
    // before; only the length of the given text (the client's own) shows.
    unsigned difference = given_length != expected_length;
    for (size_t i = 0; i < expected_length; ++i) {
        const unsigned char g = i < given_length ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

void make_ticket() {
    char fresh[login_ticket_size] = {};
    int filled = 0;
    // Bytes of 255 are drawn again so that each letter is equally likely
    // (255 is 15 x 17).
    while (filled < login_ticket_letters) {
        unsigned char bytes[login_ticket_letters];
        if (!pc::host_random(bytes, sizeof bytes)) {
            login_ticket[0] = '\0';
            return;
        }
        for (unsigned char b : bytes)
            if (b < 255 && filled < login_ticket_letters) fresh[filled++] = char('A' + b % ticket_alphabet);
    }
    std::memcpy(login_ticket, fresh, sizeof login_ticket);
}

int check_ticket(net_socket* socket, nv_list* cookies) {
    if (carries_ticket(cookies)) return 1;
    send_page(socket, "nologged", cookies);
    return 0;
}

void do_login(net_socket* socket, nv_list* cookies) {
    nv_list* form = form_parse(socket);
    char* userid = nullptr;
    char* password = nullptr;
    nv_find(form, "Userid", nullptr, &userid);
    nv_find(form, "Password", nullptr, &password);
    // Both comparisons always run, so the time does not tell which failed.
    const bool userid_ok = same_secret(userid, web_userid);
    const bool password_ok = same_secret(password, web_password);
    if (userid_ok && password_ok && login_ticket[0]) {
        char line[cookie_line_size];
        std::snprintf(line, sizeof line, "Set-Cookie: ticket=%s; Path=/; HttpOnly; SameSite=Strict", login_ticket);
        net_put_line(socket, line);
        std::snprintf(line, sizeof line, "Set-Cookie: userid=%s; Path=/; HttpOnly; SameSite=Strict", userid);
        net_put_line(socket, line);
        send_page(socket, "logged", cookies);
    } else {
        send_page(socket, "nologged", cookies);
    }
    if (form) form_free(form);
}

void do_logout(net_socket* socket, nv_list* cookies) {
    net_put_line(socket, "Set-Cookie: ticket=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    net_put_line(socket, "Set-Cookie: userid=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    // A ticket kept from before the logout must not log anyone in again. Only
    // the holder of the ticket ends the session: a logout asked for by
    // anyone else (another site's link) just clears that browser's cookies.
    if (carries_ticket(cookies)) make_ticket();
    send_page(socket, "unlogged", cookies);
}
