#pragma once
// CORDWELL's web pages: the page function that routes each request, the
// SSI variables that put live status into the page files, the login ticket
// and its cookie, logout and the settings form. The page files themselves
// live in the directory "web" below the current directory.
//
// Every page but the index, the login page and images needs the login
// ticket cookie. The ticket is one random text for all logins; a logout
// replaces it, ending every session.
#include "terminal/web/server.h"

inline constexpr int login_ticket_size = 64;
inline constexpr int login_ticket_letters = 63;  // each "A" to "Q"

// The ticket every login hands out; empty while none is valid.
extern char login_ticket[login_ticket_size];
// CORDWELL's SSI variables.
extern const ssi_entry ssi_table[];

// Sends the page file web\NAME.EXTENSION with the SSI table, after the
// line that tells the browser it is HTML (the page file's empty first line
// then ends the head).
void web_send_page(net_socket* socket, const char* name, const char* extension, nv_list* cookies);

// The page function of the web workers.
void web_dispatch(net_socket* socket, const char* method, const char* path, const char* extension,
                  nv_list* cookies);
// Draws a fresh ticket from the host's random source (start-up routine; the
// ticket stays empty if the source fails, so that nobody can log in).
void make_ticket();
// 1 when the request carries the valid ticket; otherwise 0 after sending
// the nologged page.
int check_ticket(net_socket* socket, nv_list* cookies);
void do_login(net_socket* socket, nv_list* cookies);   // /dologin.cgi
void do_logout(net_socket* socket, nv_list* cookies);  // /dologout.cgi
void do_set(net_socket* socket, nv_list* cookies);     // /set.cgi
// Trims `text` (its end in place) and makes the setting a heap copy of it,
// or null when nothing is left; the old value is freed.
void replace_setting(char* text, char** setting);
// Compares a secret without letting the time taken tell how much of it
// matched. Null matches nothing.
bool same_secret(const char* given, const char* expected);
