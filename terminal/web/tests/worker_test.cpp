// The web worker on the sim network: the request head as the page function
// sees it, the fixed status and date lines, over-long lines, clients that
// leave early, and five workers serving many clients.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/bios/screen.h"
#include "terminal/web/tests/web_station.h"

namespace {

using namespace web_test;

// What the page function was called with, last time.
struct seen_request {
    int calls = 0;
    std::string method, path, extension, cookies;
};
seen_request seen;

void recording_page(net_socket* socket, const char* method, const char* path, const char* extension,
                    nv_list* cookies) {
    ++seen.calls;
    seen.method = method;
    seen.path = path;
    seen.extension = extension ? extension : "(null)";
    seen.cookies.clear();
    nv_node* iterator = nullptr;
    char* value = nullptr;
    for (const char* name = nv_first(cookies, &iterator, &value); name; name = nv_next(cookies, &iterator, &value))
        seen.cookies += std::string(seen.cookies.empty() ? "" : "|") + name + "=" + value;
    net_put_line(socket, "");
    net_put_line(socket, "page");
}

// A page that takes a while, so that several clients are inside at once.
int inside = 0;
int most_inside = 0;
void slow_page(net_socket* socket, const char*, const char*, const char*, nv_list*) {
    ++inside;
    most_inside = std::max(most_inside, inside);
    NET_TEST_SLEEP(500);
    net_put_line(socket, "");
    net_put_line(socket, "slow");
    --inside;
}

// A page of small pieces, as SSI pages are.
void pieces_page(net_socket* socket, const char*, const char*, const char*, nv_list*) {
    net_put_line(socket, "");
    for (const char* piece : {"a", "b", "c", "d"}) web_send_text(socket, piece);
}

// The posted form's fields as the page: "name=value|name|...".
void form_page(net_socket* socket, const char*, const char*, const char*, nv_list*) {
    nv_list* form = form_parse(socket);
    std::string fields;
    nv_node* iterator = nullptr;
    char* value = nullptr;
    for (const char* name = nv_first(form, &iterator, &value); name; name = nv_next(form, &iterator, &value))
        fields += std::string(fields.empty() ? "" : "|") + name + (value ? "=" + std::string(value) : "");
    if (form) form_free(form);
    net_put_line(socket, "");
    net_put_line(socket, fields.c_str());
}

class web_worker_test : public web_station {
protected:
    void SetUp() override {
        web_station::SetUp();
        seen = {};
        inside = most_inside = 0;
    }
};

TEST_F(web_worker_test, answers_with_the_status_line_the_two_date_lines_and_the_page) {
    start_workers(recording_page);
    const std::string answer = fetch("GET /index.htm HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(like(answer,
                     "HTTP/1.1 200 OK\r\nServer: Halvex\r\nConnection: close\r\n"
                     "Date: ???, ?? ??? ???? ??:??:?? *\r\nLast-Modified: ???, ?? ??? ???? ??:??:?? *\r\n"
                     "\r\npage\r\n"))
        << answer;
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 7);  // nothing but these lines
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/index");
    EXPECT_EQ(seen.extension, "htm");
}

struct head_case {
    std::string head;
    const char* method;
    const char* path;
    std::string cookies;
};

TEST_F(web_worker_test, the_page_function_gets_the_request_line_and_cookies_of_the_head) {
    start_workers(recording_page);
    const std::string long_value(1500, 'v');
    const head_case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "GET", "/", ""},
        {"GET / HTTP/1.0\n\n", "GET", "/", ""},
        {"get / HTTP/1.0\r\n\r\n", "", "", ""},
        {"POST /set.cgi HTTP/1.1\r\nCookie: ticket=ABC; userid=x\r\n\r\n", "POST", "/set", "ticket=ABC|userid=x"},
        {"GET / HTTP/1.0\r\nCookie: a=1\r\nX: y\r\ncookie: b=2\r\n\r\n", "GET", "/", "a=1|b=2"},
        // An over-long line is cut at the buffer; the rest of it is not read
        // as lines of its own, even where it looks like one.
        {"GET /first HTTP/1.0 " + std::string(1100, 'x') + "GET /second HTTP/1.0\r\nCookie: a=1\r\n\r\n", "GET",
         "/first", "a=1"},
        {"GET / HTTP/1.0\r\nCookie: big=" + long_value + "\r\nCookie: a=1\r\n\r\n", "GET", "/",
         "big=" + long_value.substr(0, web_line_size - 1 - 12) + "|a=1"},
        // A line of exactly the buffer's length, then the head's end.
        {"GET / HTTP/1.0\r\nX: " + std::string(web_line_size - 1 - 3, 'y') + "\r\n\r\n", "GET", "/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 60));
        seen = {};
        const std::string answer = fetch(c.head);
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.path, c.path);
        EXPECT_EQ(seen.cookies, c.cookies);
    }
}

// Answers of the same second share their date stamp, but not across a
// change of the time zone: each answer names the zone set when it is made.
TEST_F(web_worker_test, the_date_lines_name_the_time_zone_set_at_each_answer) {
    start_workers(recording_page);
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    struct zone_case {
        const char* tz;
        const char* name;
    } const cases[] = {{"UTC0", "UTC"}, {"EST5", "EST"}, {"UTC0", "UTC"}, {"JST-9", "JST"}};
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        const std::string answer = fetch("GET /index.htm HTTP/1.0\r\n\r\n");
        const std::string stamp = std::string("???, ?? ??? ???? ??:??:?? ") + c.name + "\r\n";
        EXPECT_TRUE(like(answer, "*\r\nDate: " + stamp + "Last-Modified: " + stamp + "*")) << answer;
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

TEST_F(web_worker_test, a_client_that_leaves_in_the_middle_of_the_head_gets_nothing_and_the_worker_serves_the_next) {
    start_workers(recording_page);
    sim_peer& early = connect();
    ASSERT_TRUE(wait_for([&] { return early.established; }));
    early.send_text("GET / HTTP/1.0\r\nHost: x\r\n");
    NET_TEST_SLEEP(100);
    early.close();
    ASSERT_TRUE(wait_for([&] { return early.fin_received; }));
    EXPECT_EQ(text(early), "");
    EXPECT_EQ(seen.calls, 0);
    // One worker only: it must be listening again.
    EXPECT_EQ(after_date_lines(fetch("GET / HTTP/1.0\r\n\r\n")), "\r\npage\r\n");
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(web_worker_test, five_workers_serve_five_clients_at_once_and_a_sixth_waits_its_turn) {
    start_workers(slow_page, 5);
    std::vector<sim_peer*> six;
    for (int i = 0; i < 6; ++i) six.push_back(&connect());
    ASSERT_TRUE(wait_for([&] {
        for (auto* c : six) if (!c->established) return false;
        return true;
    }));
    for (auto* c : six) c->send_text("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(wait_for([&] {
        for (auto* c : six) if (!c->fin_received) return false;
        return true;
    }, 20));
    for (auto* c : six) {
        EXPECT_FALSE(c->reset_received);
        EXPECT_EQ(after_date_lines(text(*c)), "\r\nslow\r\n");
    }
    EXPECT_EQ(most_inside, 5);
}

TEST_F(web_worker_test, the_last_small_piece_of_an_answer_goes_at_once_with_the_close) {
    start_workers(pieces_page);
    sim_peer& c = connect();
    ASSERT_TRUE(wait_for([&] { return c.established; }));
    c.send_text("GET / HTTP/1.0\r\n\r\n");
    const double asked = seconds_now();
    ASSERT_TRUE(wait_for([&] { return c.fin_received; }));
    // The machine's clock moves a tick (55 ms) at a time while every thread
    // waits: the answer takes one, where a piece left for the stack's
    // send-soon timer makes it three.
    EXPECT_LT(seconds_now() - asked, 0.1);
    EXPECT_EQ(after_date_lines(text(c)), "\r\nabcd");
}

TEST_F(web_worker_test, the_debugging_trace_shows_the_head_but_not_the_cookies) {
    char* captured = nullptr;
    size_t captured_size = 0;
    std::FILE* capture = open_memstream(&captured, &captured_size);
    pc::screen_set_output(pc::screen_output::stream, capture);
    kdebug = 2;
    start_workers(recording_page);
    fetch("GET /x.htm HTTP/1.0\r\nCookie: ticket=SECRETTICKET\r\n\r\n");
    kdebug = 0;
    pc::screen_set_output(pc::screen_output::none);
    std::fclose(capture);
    const std::string console(captured, captured_size);
    std::free(captured);
    EXPECT_NE(console.find("RECEIVED: GET /x.htm HTTP/1.0"), std::string::npos) << console;
    EXPECT_NE(console.find("RECEIVED: Cookie: ..."), std::string::npos) << console;
    EXPECT_EQ(console.find("SECRET"), std::string::npos) << console;
    EXPECT_EQ(seen.cookies, "ticket=SECRETTICKET");
}

std::string post_head(int content_length) {
    return "POST /set.cgi HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           (content_length < 0 ? std::string() : "Content-Length: " + std::to_string(content_length) + "\r\n") +
           "\r\n";
}

// A form body is read as far as Content-Length announces it (and the
// buffer holds), whether it came with the head or in later segments; a
// client that announces more than it sends is answered with what came once
// it has been silent for a while, and is not waited for once it closed
// (a connection the client closed takes no more data, so it gets no page).
struct body_case {
    const char* name;
    std::vector<std::string> pieces;  // sent 300 ms apart, the head first
    bool close_after;                 // the client then closes its side
    const char* page;                 // what follows the date lines
    double within_seconds;            // of the last piece
};

TEST_F(web_worker_test, a_posted_body_is_read_up_to_its_content_length_whenever_it_arrives) {
    start_workers(form_page);
    const body_case cases[] = {
        {"with the head", {post_head(7) + "a=1&b=2"}, false, "\r\na=1|b=2\r\n", 1},
        {"after the head", {post_head(7), "a=1&b=2"}, false, "\r\na=1|b=2\r\n", 1},
        {"in pieces", {post_head(11) + "a=1&", "b=2&", "c=3"}, false, "\r\na=1|b=2|c=3\r\n", 1},
        {"no more than announced", {post_head(3) + "a=1&b=2"}, false, "\r\na=1\r\n", 1},
        {"announced with blanks and any case", {"POST /set.cgi HTTP/1.0\r\ncontent-length:   7 \r\n\r\n", "a=1&b=2"},
         false, "\r\na=1|b=2\r\n", 1},
        {"no length: what came with the head", {post_head(-1) + "a=1"}, false, "\r\na=1\r\n", 1},
        {"more announced, then silence", {post_head(50), "a=1"}, false, "\r\na=1\r\n", web_body_idle_seconds + 1},
        {"more announced, then the client closes", {post_head(50), "a=1"}, true, "", 1},
    };
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_peer& client = connect();
        ASSERT_TRUE(wait_for([&] { return client.established; }));
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0) NET_TEST_SLEEP(300);
            client.send_text(c.pieces[i].c_str());
        }
        if (c.close_after) client.close();
        const double sent = seconds_now();
        EXPECT_TRUE(wait_for([&] { return client.fin_received; }, 30));
        EXPECT_LT(seconds_now() - sent, c.within_seconds);
        if (!c.close_after) client.close();
        EXPECT_EQ(after_date_lines(text(client)), c.page);
    }
}

TEST_F(web_worker_test, one_worker_serves_clients_one_after_another_without_refusing_any) {
    start_workers(recording_page);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);

        EXPECT_EQ(after_date_lines(fetch("GET / HTTP/1.0\r\n\r\n")), "\r\npage\r\n");
    }
    EXPECT_EQ(seen.calls, 12);
}

}  // namespace
