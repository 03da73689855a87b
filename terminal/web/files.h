#pragma once
// What sending a file unchanged and sending one with its includes share:
// opening the requested file, or answering that it is missing.
#include "pc/rtl/rtl.h"
#include "terminal/web/server.h"

// A file is read and written in blocks of this many bytes (the socket's
// send buffer).
inline constexpr int web_file_block = 2048;

// Sends `text` with the characters that mean markup in HTML written as
// entities, without a line end.
void web_send_html_text(net_socket* socket, const char* text);
// The not-found page for `path`.
void web_send_not_found(net_socket* socket, const char* path);
// Builds the path into `path` (web_path_size bytes) and opens the file for
// binary reading; null, after the not-found page, when it is refused or
// cannot be opened.
pc::dos_stream* web_open(net_socket* socket, const char* directory, const char* name, const char* extension,
                         char* path);
