#pragma once
// The request head as a worker reads it: the method, the path without its
// extension, the extension, the cookies and the body's announced length.
// Lines arrive one at a time, already cut at their line end.
#include "terminal/web/server.h"

struct web_request {
    char method[web_method_size];
    char path[web_path_size];
    char* extension;   // into path, or null
    nv_list* cookies;  // created by the first cookie line; values are heap copies
    int cookie_count;
    int32_t content_length;  // the body's length from Content-Length, -1 when none
};

// Empties the record for the next connection (the cookie list must have
// been freed).
void web_request_clear(web_request& request);
// Takes one head line (not the empty one that ends the head): the request
// line, cookie lines and the Content-Length line are looked at.
void web_request_line(web_request& request, char* line);
// Frees every cookie value and the list.
void web_request_free_cookies(web_request& request);
