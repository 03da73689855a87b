// Requested files: their DOS paths and sending them unchanged.
#include <cstring>

#include "kernel/rtos.h"
#include "pc/rtl/rtl.h"
#include "terminal/dos_guard.h"
#include "terminal/web/files.h"

namespace {

// A ".." component anywhere in the name (after "/" became "\").
bool has_parent_component(const char* name) {
    for (const char* p = name; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        const bool starts = p == name || p[-1] == '\\';
        const bool ends = p[2] == '\0' || p[2] == '\\';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

void web_send_html_text(net_socket* socket, const char* text) {
    char piece[128];
    size_t used = 0;
    for (;; ++text) {
        const char* entity = nullptr;
        switch (*text) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: break;
        }
        const size_t length = entity ? std::strlen(entity) : 1;
        if (!*text || used + length >= sizeof piece) {
            piece[used] = '\0';
            if (used) web_send_text(socket, piece);
            used = 0;
            if (!*text) return;
        }
        if (entity) {
            std::memcpy(piece + used, entity, length);
        } else {
            piece[used] = *text;
        }
        used += length;
    }
}

int web_path(const char* directory, const char* name, const char* extension, char* out) {
    out[0] = '\0';
    char clean[web_path_size];
    const size_t name_length = std::strlen(name);
    if (name_length >= sizeof clean) return 0;
    for (size_t i = 0; i <= name_length; ++i) clean[i] = name[i] == '/' ? '\\' : name[i];
    // A parent component anywhere is refused outright, before any prefix is
    // skipped, so that no skip can turn a name that climbs out of the
    // directory into one that looks harmless.
    if (has_parent_component(clean)) return 0;
    const char* rest = clean;
    while (*rest == '\\') ++rest;
    while (std::strlen(rest) > 2 && rest[1] == ':') rest += 2;
    // "." components in front name the directory itself. (Only those: a
    // name such as "x.y" keeps its first letters.)
    while (rest[0] == '.' && rest[1] == '\\') rest += 2;
    while (*rest == '\\') ++rest;
    if (std::strchr(rest, ':')) return 0;
    // An extension that reaches into a path of its own is refused as well.
    if (extension && (std::strstr(extension, "..") || std::strpbrk(extension, ":\\/"))) return 0;
    const size_t directory_length = directory ? std::strlen(directory) + 1 : 0;
    const size_t extension_length = extension ? std::strlen(extension) + 1 : 0;
    if (directory_length + std::strlen(rest) + extension_length >= size_t(web_path_size)) return 0;
    if (directory) {
        std::strcpy(out, directory);
        std::strcat(out, "\\");
    }
    std::strcat(out, rest);
    if (extension) {
        std::strcat(out, ".");
        std::strcat(out, extension);
    }
    return 1;
}

void web_send_not_found(net_socket* socket, const char* path) {
    web_page_head(socket, "File not found");
    net_put_line(socket, "File: ");
    // The path comes from the request: markup in it must not reach the
    // page as markup.
    web_send_html_text(socket, path);
    net_put_line(socket, "");
    net_put_line(socket, "not found");
    web_page_tail(socket);
}

pc::dos_stream* web_open(net_socket* socket, const char* directory, const char* name, const char* extension,
                         char* path) {
    pc::dos_stream* file = nullptr;
    if (web_path(directory, name, extension, path)) file = under_dos_guard([&] { return pc::fopen(path, "rb"); });
    if (!file) web_send_not_found(socket, path[0] ? path : name);
    return file;
}

int web_send_file(net_socket* socket, const char* directory, const char* name, const char* extension) {
    // The path and one block of the file: a block as large as the socket's
    // send buffer lets a file go out at the pace of the connection rather
    // than of many small copies.
    auto* buffers = static_cast<char*>(kcalloc(web_path_size + web_file_block, 1));
    if (!buffers) return 0;
    char* path = buffers;
    auto* block = reinterpret_cast<uint8_t*>(buffers + web_path_size);
    if (pc::dos_stream* file = web_open(socket, directory, name, extension, path)) {
        std::size_t got;
        while ((got = under_dos_guard([&] { return pc::fread(block, 1, web_file_block, file); })) > 0)
            if (net_write(socket, block, int(got)) == 0) break;
        under_dos_guard([&] { return pc::fclose(file); });
    }
    kfree(buffers);
    return 0;
}
