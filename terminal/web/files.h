#pragma once
// What sending a file unchanged and sending one with its includes share:
// opening the requested file, or answering that it is missing.
#include "pc/rtl/rtl.h"
#include "terminal/web/server.h"

#include <cstddef>

// `text` with the characters that mean markup in HTML written as entities,
// cut to what fits in `out` of `size` bytes.
void web_html_escape(const char* text, char* out, std::size_t size);
// The not-found page for `path`.
void web_send_not_found(net_socket* socket, const char* path);
// Builds the path into `path` (web_path_size bytes) and opens the file for
// binary reading; null, after the not-found page, when it is refused or
// cannot be opened.
pc::dos_stream* web_open(net_socket* socket, const char* directory, const char* name, const char* extension,
                         char* path);
