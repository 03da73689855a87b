// The request head, line by line: the request line's method, path and
// extension, the cookie lines, the body's length, and the word reader
// beneath them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/testing.h"
#include "pc/machine.h"
#include "terminal/web/request.h"

namespace {

// The request is filled line by line through take, as the head of a request arrives, and the tests
// then look at its fields.
class request_head : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
        web_request_clear(request);
    }
    // The cookies are on the kernel heap and belong to the request, so each test gives them back.
    void TearDown() override { web_request_free_cookies(request); }

    // The line is handed over in a writable copy that is gone when this returns. What the tests
    // read afterwards must therefore be held by the request itself.
    void take(std::string line) {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        web_request_line(request, copy.data());
    }
    // Joins the cookies in list order as "a=1|b=2", so one comparison covers names, values, order
    // and number. A null value would show as "(null)", apart from an empty one.
    std::string cookies() {
        std::string all;
        nv_node* iterator = nullptr;
        char* value = nullptr;
        for (const char* name = nv_first(request.cookies, &iterator, &value); name;
             name = nv_next(request.cookies, &iterator, &value))
            all += std::string(all.empty() ? "" : "|") + name + "=" + (value ? value : "(null)");
        return all;
    }

    web_request request{};
};

struct request_line_case {
    const char* line;
    const char* method;
    const char* path;
    const char* extension;  // null: none
};

TEST_F(request_head, request_lines_give_method_path_and_extension) {
    const std::string long_path = "/" + std::string(300, 'a');
    // With its "/" this path has web_path_size - 1 characters, and the terminator fills the last
    // place.
    const std::string longest_path = "/" + std::string(web_path_size - 2, 'b');
    const std::string too_long = "GET " + long_path + " HTTP/1.0";
    // The path alone would fit, but not with ".x" behind it: the length is judged before the
    // extension is split off.
    const std::string too_long_with_extension = "GET " + longest_path + ".x HTTP/1.0";
    const std::string longest = "GET " + longest_path + " HTTP/1.0";
    // The extension starts at the last "." after the last "/", so "/a/b.c.sht" gives "/a/b.c" and
    // "sht". "/x." has an empty extension, which is not the same as none. The method must be
    // followed by a blank, and in capitals.
    const request_line_case cases[] = {
        {"GET / HTTP/1.0", "GET", "/", nullptr},
        {"GET /graph.gif HTTP/1.0", "GET", "/graph", "gif"},
        {"POST /dologin.cgi HTTP/1.1", "POST", "/dologin", "cgi"},
        {"GET /a/b.c.sht HTTP/1.1", "GET", "/a/b.c", "sht"},
        // A "." in a directory is no extension.
        {"GET /a.b/c HTTP/1.0", "GET", "/a.b/c", nullptr},
        {"GET /x. HTTP/1.0", "GET", "/x", ""},
        {"GET\t/tab HTTP/1.0", "", "", nullptr},  // not "GET ": no request line
        {"get / HTTP/1.0", "", "", nullptr},
        {"POSTX /x.htm", "POSTX", "/x", "htm"},
        {"GET ", "GET", "", nullptr},
        // A path too long for its buffer names nothing, not a shortened file.
        {too_long.c_str(), "GET", "", nullptr},
        {too_long_with_extension.c_str(), "GET", "", nullptr},
        {longest.c_str(), "GET", longest_path.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        web_request_clear(request);
        take(c.line);
        EXPECT_STREQ(request.method, c.method);
        EXPECT_STREQ(request.path, c.path);
        if (c.extension) EXPECT_STREQ(request.extension, c.extension);
        else EXPECT_EQ(request.extension, nullptr);
    }
}

struct cookie_case {
    std::vector<const char*> lines;
    const char* cookies;  // name=value|...
};

TEST_F(request_head, cookie_lines_give_named_values_in_order) {
    // The name ends at the first "=", so "a=x=y" gives a the value "x=y". A word without "=" is
    // skipped, and the header's own name is matched whole but in either case.
    const cookie_case cases[] = {
        {{"Cookie: ticket=ABC; userid=x"}, "ticket=ABC|userid=x"},
        {{"COOKIE:ticket=ABC"}, "ticket=ABC"},
        {{"cookie:    a=1"}, "a=1"},
        // Without a blank after ";" the next cookie is not seen.
        {{"Cookie: a=1;b=2"}, "a=1"},
        {{"Cookie: a=1", "Cookie: b=2; a=3"}, "a=1|b=2|a=3"},
        {{"Cookie: empty=; x=1"}, "empty=|x=1"},
        {{"Cookie: novalue"}, ""},
        {{"Cookie: a=1 b"}, "a=1"},
        {{"Cookie: a=x=y"}, "a=x=y"},
        {{"Set-Cookie: a=1", "Cookies: b=2", "Host: x"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookies);
        // The cookies of the case before are given back first, so none of them turn up in this
        // one.
        web_request_free_cookies(request);
        web_request_clear(request);
        for (const char* line : c.lines) take(line);
        EXPECT_EQ(cookies(), c.cookies);
    }
}

TEST_F(request_head, a_client_sending_cookies_without_end_is_held_to_a_bounded_list) {
    // 20 lines of 20 cookies make 400, named c0 to c399. The bound holds for the request, not for
    // a line: three lines bring 60, and the fourth is cut off after c63.
    for (int line = 0; line < 20; ++line) {
        std::string text = "Cookie:";
        for (int i = 0; i < 20; ++i) text += " c" + std::to_string(line * 20 + i) + "=v;";
        take(text);
    }
    int count = 0;
    nv_node* iterator = nullptr;
    for (const char* name = nv_first(request.cookies, &iterator); name; name = nv_next(request.cookies, &iterator))
        ++count;
    EXPECT_EQ(count, web_cookies_most);
    // The first ones are the ones kept.
    EXPECT_NE(nv_find(request.cookies, "c0"), nullptr);
    EXPECT_NE(nv_find(request.cookies, "c63"), nullptr);
    EXPECT_EQ(nv_find(request.cookies, "c64"), nullptr);
}

struct word_case {
    const char* line;
    int n;
    int size;
    const char* word;  // null: none
};

struct length_case {
    const char* line;
    int32_t length;  // -1: none
};

TEST_F(request_head, the_content_length_line_gives_the_bodys_length) {
    // Blanks around the number are allowed, but any other character makes the whole length count
    // as not given. A number too large stops at 1 << 30, which still fits an int32_t.
    const length_case cases[] = {
        {"Content-Length: 42", 42},
        {"content-length:7", 7},
        {"CONTENT-LENGTH:   0  ", 0},
        {"Content-Length: 12x", -1},
        {"Content-Length: -5", -1},
        {"Content-Length:", -1},
        {"Content-Length: 99999999999999999999", 1 << 30},  // kept at a bound, not overflowing
        {"Content-Type: 42", -1},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing sets the length back to -1, so a refused line cannot pass with the number of
        // the case before.
        web_request_clear(request);
        take(c.line);
        EXPECT_EQ(request.content_length, c.length);
    }
}

TEST(web_word, copies_the_nth_word_or_refuses) {
    // Words are counted from 0, and several blanks or tabs separate like one. Word 0 of an empty
    // line is an empty word, but a word asked for beyond the last is refused. With a size of 5,
    // "efgh" and its terminator just fit; "efghi" would need 6 and is refused, not cut.
    const word_case cases[] = {
        {"GET / HTTP/1.0", 0, 256, "GET"},
        {"GET / HTTP/1.0", 1, 256, "/"},
        {"GET / HTTP/1.0", 2, 256, "HTTP/1.0"},
        {"GET / HTTP/1.0", 3, 256, nullptr},
        {"GET   /x\t\tHTTP/1.0\r\n", 2, 256, "HTTP/1.0"},
        {"GET /x\r\nHTTP/1.0", 2, 256, nullptr},  // cut at its line end
        {"GET ", 1, 256, nullptr},
        {"", 0, 256, ""},
        {"abcd efgh", 1, 5, "efgh"},
        {"abcd efghi", 1, 5, nullptr},  // does not fit with its terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " word " + std::to_string(c.n));
        std::string line = c.line;
        // Eight bytes more than the size passed on are kept as "#", to show a write past the end.
        std::vector<char> out(size_t(c.size) + 8, '#');
        const char* got = web_word(line.data(), c.n, out.data(), c.size);
        if (!c.word) {
            EXPECT_EQ(got, nullptr);
        } else {
            // The word is returned in the caller's own buffer, not as a pointer into the line.
            ASSERT_EQ(got, out.data());
            EXPECT_STREQ(got, c.word);
        }
        for (size_t i = size_t(c.size); i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past the buffer";
    }
}

}  // namespace
