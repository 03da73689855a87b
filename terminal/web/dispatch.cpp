// Routing a request to its page: images for everyone, the index and login
// pages for everyone, the forms' answers (the not-found page for a form
// that does not exist), and every other file only with the login ticket.
#include <strings.h>

#include <cstdio>

#include "terminal/graph/graph.h"
#include "terminal/web/files.h"
#include "terminal/web/pages.h"

namespace {

bool is(const char* text, const char* expected) { return text && strcasecmp(text, expected) == 0; }

// Without a Content-Type a browser that does not guess (a text browser,
// for one) shows a page as its source, and a stylesheet is not applied.
// Files of other kinds go out without one, as before.
struct file_type {
    const char* extension;
    const char* line;
};
constexpr file_type file_types[] = {
    {"htm", "Content-Type: text/html; charset=utf-8"}, {"html", "Content-Type: text/html; charset=utf-8"},
    {"css", "Content-Type: text/css"},                 {"txt", "Content-Type: text/plain; charset=utf-8"},
    {"png", "Content-Type: image/png"},                {"jpg", "Content-Type: image/jpeg"},
};

void send_file(net_socket* socket, const char* path, const char* extension) {
    for (const file_type& type : file_types)
        if (is(extension, type.extension)) net_put_line(socket, type.line);
    web_send_file(socket, "web", path, extension);
}

void send_image(net_socket* socket, const char* path, const char* extension) {
    net_put_line(socket, "Content-Type: image/gif");
    if (is(path, "/graph")) {
        // A plain date line and the empty line that ends the head: a line
        // ended by LF CR, with no empty line after it, leaves a browser
        // reading the image as more of the head, and the image broken.
        web_time_header(socket, "Expires: %s", 1);
        net_put_line(socket, "");
        send_graph(socket);
        return;
    }
    net_put_line(socket, "");
    web_send_file(socket, "web", path, extension);
}

void send_cgi(net_socket* socket, const char* path, const char* extension, nv_list* cookies) {
    if (is(path, "/dologin")) {
        do_login(socket, cookies);
    } else if (is(path, "/dologout")) {
        do_logout(socket, cookies);
    } else if (is(path, "/set")) {
        do_set(socket, cookies);
    } else {
        // An answer that stopped after the date lines would leave its head
        // unended: a browser waits for the rest, or shows a broken page.
        char named[web_path_size + sizeof ".cgi"];
        std::snprintf(named, sizeof named, "%s.%s", path, extension);
        net_put_line(socket, "Content-Type: text/html; charset=utf-8");
        web_send_not_found(socket, named);
    }
}

}  // namespace

void web_send_page(net_socket* socket, const char* name, const char* extension, nv_list* cookies) {
    net_put_line(socket, "Content-Type: text/html; charset=utf-8");
    web_send_ssi(socket, "web", name, extension, ssi_table, cookies);
}

void web_dispatch(net_socket* socket, const char*, const char* path, const char* extension, nv_list* cookies) {
    if (is(extension, "gif")) {
        send_image(socket, path, extension);
    } else if (is(extension, "cgi")) {
        send_cgi(socket, path, extension, cookies);
    } else if (is(path, "/")) {
        web_send_page(socket, "index", "sht", cookies);
    } else if (is(path, "/login")) {
        web_send_page(socket, "login", "sht", cookies);
    } else if (check_ticket(socket, cookies)) {
        if (is(extension, "sht")) web_send_page(socket, path, extension, cookies);
        else send_file(socket, path, extension);
    }
}
