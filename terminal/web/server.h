#pragma once
// CORDWELL's web server: five identical workers on TCP port 80, each serving
// one connection at a time. A worker reads the request head (the request
// line and the cookie lines), sends the fixed status line and two date
// lines, and leaves the rest of the answer to the page function. The
// functions below are what page functions answer with: files sent
// unchanged, files with server-side include markers ("##name##") replaced,
// generated HTML wrappers, and the reader of posted forms.
//
// Everything from outside is bounded: a request line or cookie line longer
// than the line buffer is cut there (the rest of the line is dropped), a
// path longer than the path buffer is not recognised, and a form body is
// read into a buffer of fixed size, for a bounded time.
#include <cstdint>

#include "net/net.h"
#include "terminal/web/nv_list.h"

// The page function: called with the socket (in ASCII mode), the method
// ("GET", "POST" or empty), the path without its extension, the extension
// (null when none) and the request's cookies (null when none).
using web_handler = void (*)(net_socket* socket, const char* method, const char* path, const char* extension,
                             nv_list* cookies);

// One row of an SSI variable table; a table ends with a row whose name is
// null.
struct ssi_entry {
    const char* name;
    void (*handler)(net_socket* socket, nv_list* cookies);
};

inline constexpr uint16_t web_port = 80;
inline constexpr int web_line_size = 1024;       // request head lines
inline constexpr int web_method_size = 6;
inline constexpr int web_path_size = 256;        // request paths and file paths
inline constexpr int web_form_size = 8192;       // a posted form's body
// A form body announced but not all sent is waited for this long after its
// last byte came (a serial line at 9600 bits per second brings 8 KB in
// under ten seconds).
inline constexpr int web_body_idle_seconds = 10;
inline constexpr int web_cookies_most = 64;      // cookies kept from one request
inline constexpr int web_records_most = 20;      // socket records of all workers, closing ones included
inline constexpr int web_listeners = 6;          // records listening at once

// The worker thread: the page function is its argument. Never returns.
void web_worker(uintptr_t handler);
// Forgets the workers' socket records, for a test that starts a fresh
// machine (the records lived in the far heap it rebuilt).
void web_workers_forget();

// Writes the text as it is, without a line end.
void web_send_text(net_socket* socket, const char* text);
// The opening lines of a generated page; they begin with the empty line
// that ends the response head.
void web_page_head(net_socket* socket, const char* title);
void web_page_tail(net_socket* socket);
// One line: `format` with its one "%s" replaced by the local date and time
// `offset` seconds from now.
void web_time_header(net_socket* socket, const char* format, int32_t offset);

// The DOS path of a requested file in `out` (web_path_size bytes):
// directory, "\", the name with "/" turned into "\" and leading "\", drive
// letters and dot prefixes skipped, then "." and the extension. 0 when the
// name is refused (a ".." component, a ":" left, or too long), which the
// caller treats as a missing file; else 1.
int web_path(const char* directory, const char* name, const char* extension, char* out);
// Sends the file unchanged, or the not-found page. 0.
int web_send_file(net_socket* socket, const char* directory, const char* name, const char* extension);
// Sends the file with its SSI markers replaced by the table's handlers, or
// the not-found page.
void web_send_ssi(net_socket* socket, const char* directory, const char* name, const char* extension,
                  const ssi_entry* table, nv_list* cookies);

// Word n (0 = first) of the line, cut at its line end, into `out` of
// `size` bytes; `out`, or null when the line has fewer words or the word
// does not fit.
char* web_word(char* line, int n, char* out, int size = web_path_size);

// The length of the body that the request being answered on `socket`
// announced (Content-Length); -1 when it gave none, or no worker answers
// on the socket.
int32_t web_body_length(const net_socket* socket);

// The posted form's fields: values are heap copies (null for a field
// without "="). The body is read as far as web_body_length gives it and
// the buffer holds, waiting for what has not arrived yet while the client
// is there and not silent for web_body_idle_seconds; without a length,
// what has arrived is the body. Null when memory is short.
nv_list* form_parse(net_socket* socket);
// Frees every value and then the list.
void form_free(nv_list* list);
// The byte two hexadecimal characters spell.
uint8_t hex_pair(const char* pair);
