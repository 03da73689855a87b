// Page files with server-side include markers, and files sent unchanged,
// as a client receives them.
#include <string>

#include "terminal/web/tests/web_station.h"

namespace {

using namespace web_test;

void send_up(net_socket* socket, nv_list*) { net_put_line(socket, "UP"); }
void send_inline(net_socket* socket, nv_list*) { web_send_text(socket, "in"); }
void send_cookie_count(net_socket* socket, nv_list* cookies) {
    int n = 0;
    nv_node* iterator = nullptr;
    for (const char* name = nv_first(cookies, &iterator); name; name = nv_next(cookies, &iterator)) ++n;
    web_send_text(socket, std::to_string(n).c_str());
}

const ssi_entry test_table[] = {
    {"uptime", send_up}, {"v", send_inline}, {"cookies", send_cookie_count}, {nullptr, nullptr}};

void ssi_page(net_socket* socket, const char*, const char* path, const char* extension, nv_list* cookies) {
    web_send_ssi(socket, "web", path, extension, test_table, cookies);
}
void file_page(net_socket* socket, const char*, const char* path, const char* extension, nv_list*) {
    net_put_line(socket, "");
    web_send_file(socket, "web", path, extension);
}

class web_pages_test : public web_station {};

struct ssi_case {
    std::string file;
    std::string body;  // what follows the date lines
};

TEST_F(web_pages_test, ssi_markers_are_replaced_and_everything_else_sent_as_it_stands) {
    start_workers(ssi_page);
    const std::string long_text(250, 'x');
    const ssi_case cases[] = {
        {"Load: ##uptime## s\n", "Load: UP\r\n s\n\r\n"},
        {"##nosuch##\n", "--SSI not found: nosuch--\r\n\n\r\n"},
        {"colour #FF0000 ##v## end\n", "colour #FF0000 in end\n\r\n"},
        {"a##v#b\n", "ainb\n\r\n"},                 // closed by one "#"
        {"a##v###b\n", "ain#b\n\r\n"},              // two closing, then a plain "#"
        {"a##v####b\n", "ain"},                     // "##b" opens a marker that never closes
        {"a##unclosed\nnext\n", "anext\n\r\n"},     // the rest of the piece is dropped
        {"##v####v##\n", "inin\n\r\n"},
        {"#\n##\n", "#\n\r\n"},                     // "##" and no name: the piece is dropped
        {"\nplain\r\n", "\n\r\nplain\r\n\r\n"},
        {"no line end", "no line end\r\n"},
        {"##v##", "in"},
        {"x##cookies##y\n", "x0y\n\r\n"},
        // A marker split between two 255-character pieces of a long line is
        // not seen; one inside a piece is.
        {long_text + "##v##" + long_text + "\n", long_text + "in" + long_text + "\n\r\n"},
        {std::string(252, 'y') + "##v##z\n", std::string(252, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        write("web/page.sht", c.file);
        EXPECT_EQ(after_date_lines(fetch("GET /page.sht HTTP/1.0\r\n\r\n")), c.body);
    }
}

TEST_F(web_pages_test, the_handlers_get_the_requests_cookies) {
    start_workers(ssi_page);
    write("web/page.sht", "##cookies##");
    EXPECT_EQ(after_date_lines(fetch("GET /page.sht HTTP/1.0\r\nCookie: a=1; b=2\r\n\r\n")), "2");
}

TEST_F(web_pages_test, a_missing_file_gets_the_not_found_page_with_the_path_as_text) {
    start_workers(ssi_page);
    const std::string not_found = "\r\n\r\n<html><head><title>\r\nFile not found\r\n</title></head><body>\r\nFile: \r\n";
    EXPECT_EQ(after_date_lines(fetch("GET /none.sht HTTP/1.0\r\n\r\n")),
              not_found + "web\\none.sht\r\nnot found\r\n</body></html>\r\n");
    // A refused name is shown as it was asked for, its markup as text.
    EXPECT_EQ(after_date_lines(fetch("GET /../x<b>.sht HTTP/1.0\r\n\r\n")),
              not_found + "/../x&lt;b&gt;\r\nnot found\r\n</body></html>\r\n");
}

TEST_F(web_pages_test, files_go_out_unchanged_in_any_size) {
    start_workers(file_page);
    std::string binary;
    for (int i = 0; i < 20000; ++i) binary += char((i * 7 + i / 256) & 0xFF);
    write("web/big.bin", binary);
    write("web/empty.txt", "");
    EXPECT_EQ(after_date_lines(fetch("GET /big.bin HTTP/1.0\r\n\r\n", 30)), "\r\n" + binary);
    EXPECT_EQ(after_date_lines(fetch("GET /empty.txt HTTP/1.0\r\n\r\n")), "\r\n");
}

}  // namespace
