// Routing a request to its page: images for everyone, the index and login
// pages for everyone, the forms' answers, and every other file only with
// the login ticket.
#include <strings.h>

#include "terminal/graph/graph.h"
#include "terminal/web/pages.h"

namespace {

bool is(const char* text, const char* expected) { return text && strcasecmp(text, expected) == 0; }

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

void send_cgi(net_socket* socket, const char* path, nv_list* cookies) {
    if (is(path, "/dologin")) do_login(socket, cookies);
    else if (is(path, "/dologout")) do_logout(socket, cookies);
    else if (is(path, "/set")) do_set(socket, cookies);
}

}  // namespace

void web_dispatch(net_socket* socket, const char*, const char* path, const char* extension, nv_list* cookies) {
    if (is(extension, "gif")) {
        send_image(socket, path, extension);
    } else if (is(extension, "cgi")) {
        send_cgi(socket, path, cookies);
    } else if (is(path, "/")) {
        web_send_ssi(socket, "web", "index", "sht", ssi_table, cookies);
    } else if (is(path, "/login")) {
        web_send_ssi(socket, "web", "login", "sht", ssi_table, cookies);
    } else if (check_ticket(socket, cookies)) {
        if (is(extension, "sht")) web_send_ssi(socket, "web", path, extension, ssi_table, cookies);
        else web_send_file(socket, "web", path, extension);
    }
}
