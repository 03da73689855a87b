// CORDWELL's pages through a web worker: routing, the SSI variables, login
// with its ticket, logout and the settings form.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/rtos.h"
#include "terminal/cordwell.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ini.h"
#include "terminal/web/pages.h"
#include "terminal/web/tests/web_station.h"

namespace {

using namespace web_test;

// Each test page holds nothing but its own name in capitals, so the text of an answer tells which
// file was served, whatever address was asked for.
class cordwell_pages : public web_station {
protected:
    // The program's state is emptied first, then the base class sets up its part, and the workers
    // come last, when the pages and a ticket are in place.
    void SetUp() override {
        forget_program_state();
        web_station::SetUp();
        for (const char* page : {"index", "login", "logged", "nologged", "unlogged", "settings"}) {
            std::string upper = page;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            // For "index" this writes web/index.sht with "\nINDEX\n". The empty first line
            // matters: it is what ends the response head when the page is sent.
            write(std::string("web/") + page + ".sht", "\n" + upper + "\n");
        }
        // forget_program_state left the ticket empty, and an empty ticket opens no protected page,
        // so one is made before the first request.
        make_ticket();
        start_workers(web_dispatch);
    }
    void TearDown() override {
        web_station::TearDown();
        forget_program_state();
    }
    // The far heap is rebuilt with each machine: nothing may point into the
    // old one.
    static void forget_program_state() {
        ini_lock = nullptr;
        // COM1 is slot 1, so the loop has to take in the index cordwell_ports itself; stopping
        // before it would leave the last port's state to the next test.
        for (int n = 0; n <= cordwell_ports; ++n) port_speed[n] = port_in_use[n] = 0;
        // The strings are dropped without kfree, because the heap they came from does not outlive
        // its machine. A test may therefore leave its kstrdup copies in these settings.
        notify_email = syslog_host = web_userid = web_password = nullptr;
        ftpd_password[0] = '\0';
        login_ticket[0] = '\0';
    }

    // A null argument leaves that setting unset, which is not the same as an empty string. The old
    // pointers are overwritten, not freed, so a test that configures more than once frees them
    // first.
    void configure_login(const char* userid, const char* password) {
        web_userid = userid ? kstrdup(userid) : nullptr;
        web_password = password ? kstrdup(password) : nullptr;
    }

    // An empty cookie argument sends no Cookie line at all, not an empty one. The date lines are
    // cut off because they change from run to run, which lets the tests compare the rest exactly.
    std::string get(const std::string& path, const std::string& cookie = "") {
        return after_date_lines(fetch("GET " + path + " HTTP/1.0\r\n" +
                                      (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n"));
    }
    // The length is counted from the body as it is sent, still encoded: "a%3Db" counts as 5. An
    // empty body is announced as 0.
    std::string post(const std::string& path, const std::string& body, const std::string& cookie = "") {
        return after_date_lines(fetch("POST " + path + " HTTP/1.0\r\n" +
                                      (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    static constexpr const char* html = "Content-Type: text/html; charset=utf-8\r\n";
    // The expected answer for a page run through SSI: every line of the file gets "\r\n" added
    // behind its own "\n". So "\nINDEX\n" arrives as "\n\r\nINDEX\n\r\n", and the first of these
    // line ends closes the head.
    static std::string page(const char* name) { return html + std::string("\n\r\n") + name + "\n\r\n"; }
    // The ticket is read at the moment of the call, so after a logout this gives the new one. A
    // test that needs the old ticket must have copied it before.
    std::string ticket_cookie() const { return std::string("ticket=") + login_ticket; }
};

struct route_case {
    std::string path;
    bool with_ticket;
    std::string answer;  // what follows the date lines
};

TEST_F(cordwell_pages, requests_are_routed_to_their_pages_and_protected_ones_need_the_ticket) {
    // One file for each way of answering: an image, a page without SSI, plain text, an extension
    // that gets no Content-Type line, and a page in a subdirectory.
    write("web/logo.gif", "GIF87a-logo");
    write("web/other.htm", "\n<p>other</p>\n");
    write("web/other.txt", "\nplain\n");
    write("web/other.bin", "\nplain\n");
    write("web/sub/deep.sht", "\nDEEP\n");
    // An image has no empty first line of its own, so its head comes complete with the line that
    // ends it, unlike the one for pages.
    const std::string image = "Content-Type: image/gif\r\n\r\n";
    // The first "\r\n" ends the head of a page. Behind an image's head, which has already ended,
    // the same bytes are part of the body, as the case of /none.gif shows.
    const std::string not_found_head = "\r\n\r\n<html><head><title>\r\nFile not found\r\n</title></head><body>\r\nFile: \r\n";
    // "/" shows the index to everyone, while the same file asked for as /index.sht needs the
    // ticket; the login page and images are open too. A missing file is reported by its DOS path,
    // "web\missing.htm", but a refused name by the path as requested, without its extension:
    // "/../x".
    const route_case cases[] = {
        {"/", false, page("INDEX")},
        {"/login", false, page("LOGIN")},
        {"/login.sht", false, page("LOGIN")},
        {"/LOGIN.SHT", false, page("LOGIN")},
        {"/index.sht", false, page("NOLOGGED")},
        {"/index.sht", true, page("INDEX")},
        {"/settings.sht", false, page("NOLOGGED")},
        {"/settings.sht", true, page("SETTINGS")},
        {"/sub/deep.sht", true, page("DEEP")},
        {"/other.htm", false, page("NOLOGGED")},
        {"/other.htm", true, html + std::string("\n<p>other</p>\n")},  // unchanged: no SSI, no added line ends
        {"/other.txt", true, "Content-Type: text/plain; charset=utf-8\r\n\nplain\n"},
        {"/other.bin", true, "\nplain\n"},
        {"/logo.gif", false, image + "GIF87a-logo"},
        {"/LOGO.GIF", false, image + "GIF87a-logo"},
        {"/none.gif", false, image + not_found_head + "web\\none.gif\r\nnot found\r\n</body></html>\r\n"},
        // An unknown form's answer still ends its head, and says so.
        {"/nothing.cgi", true, html + not_found_head + "/nothing.cgi\r\nnot found\r\n</body></html>\r\n"},
        {"/nothing.cgi", false, html + not_found_head + "/nothing.cgi\r\nnot found\r\n</body></html>\r\n"},
        {"/../x.htm", true, html + not_found_head + "/../x\r\nnot found\r\n</body></html>\r\n"},
        {"/a/../../x.htm", true, html + not_found_head + "/a/../../x\r\nnot found\r\n</body></html>\r\n"},
        {"/missing.htm", true, html + not_found_head + "web\\missing.htm\r\nnot found\r\n</body></html>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.with_ticket ? " with the ticket" : ""));
        EXPECT_EQ(get(c.path, c.with_ticket ? ticket_cookie() : ""), c.answer);
    }
}

struct ticket_case {
    std::string cookie;
    bool logged_in;
};

TEST_F(cordwell_pages, the_graph_is_a_gif_after_an_expires_line_and_the_empty_line_that_ends_the_head) {
    // No cookie and a wrong ticket get the same picture: the graph is open to everyone, like the
    // other images.
    for (const char* cookie : {"", "ticket=x"}) {
        SCOPED_TRACE(cookie);
        const std::string answer = get("/graph.gif", cookie);
        // The date is masked because it follows the clock. The ";" at the end of the pattern is
        // the byte that closes a GIF file, so a picture cut short does not match.
        EXPECT_TRUE(like(answer, "Content-Type: image/gif\r\nExpires: ???, ?? ??? ???? ??:??:?? *\r\n\r\nGIF87a*;"))
            << answer.substr(0, 120);
        // A second carriage return after a line end would keep the empty line from being empty,
        // and the head would run on into the picture.
        EXPECT_EQ(answer.find("\n\r\r"), std::string::npos);
    }
}

TEST_F(cordwell_pages, only_the_exact_ticket_opens_a_protected_page) {
    const std::string t = login_ticket;
    // The near misses differ from the ticket in one way each: 62 letters, 64 letters, no value,
    // another case in the name, and the right length with the wrong letters. A comparison that
    // stopped at the end of the shorter text would let the first two in. The ticket need not be
    // the first cookie.
    const ticket_case cases[] = {
        {"ticket=" + t, true},
        {"a=1; ticket=" + t, true},
        {"ticket=" + t.substr(0, 62), false},
        {"ticket=" + t + "A", false},
        {"ticket=", false},
        {"Ticket=" + t, false},
        {"ticket=" + std::string(63, 'A'), false},
        {"userid=admin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie);
        EXPECT_EQ(get("/settings.sht", c.cookie), page(c.logged_in ? "SETTINGS" : "NOLOGGED"));
    }
    // With no ticket at all (the random source failed), nothing opens.
    login_ticket[0] = '\0';
    // The cookie's empty value equals the empty ticket, so a plain comparison would match here.
    // The empty ticket has to be refused for itself.
    EXPECT_EQ(get("/settings.sht", "ticket="), page("NOLOGGED"));
}

TEST_F(cordwell_pages, tickets_are_63_letters_from_A_to_Q_and_differ_from_start_to_start) {
    const std::string first = login_ticket;
    EXPECT_TRUE(is_ticket(first)) << first;
    make_ticket();
    EXPECT_NE(first, login_ticket);
    // All 17 letters turn up over a few tickets: the whole alphabet is used.
    std::string seen;
    // The current ticket is added before the next is made, so seen holds 8 tickets of 63 letters,
    // 504 in all. If the letters are drawn evenly, the chance that one of the 17 is missing is
    // about one in a trillion, so a failure here is hardly bad luck.
    for (int i = 0; i < 8; ++i, make_ticket()) seen += login_ticket;
    for (char c = 'A'; c <= 'Q'; ++c) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

TEST_F(cordwell_pages, a_login_with_the_configured_user_id_and_password_hands_out_the_ticket) {
    // "&" and "=" also separate the fields of a form, so they are posted as %26 and %3D. The body
    // must be split into fields before it is decoded; the other way round, the password would end
    // at "s3cret".
    configure_login("admin", "s3cret&=");
    // These lines are built before the login, so they prove that it hands out the ticket already
    // in force and does not make a new one. They come ahead of the Content-Type line, inside the
    // head.
    const std::string cookies = "Set-Cookie: ticket=" + std::string(login_ticket) +
                                "; Path=/; HttpOnly; SameSite=Strict\r\n"
                                "Set-Cookie: userid=admin; Path=/; HttpOnly; SameSite=Strict\r\n";
    EXPECT_EQ(post("/dologin.cgi", "Userid=admin&Password=s3cret%26%3D"), cookies + page("LOGGED"));
    // The same ticket at every login until a logout.
    EXPECT_EQ(post("/dologin.cgi", "Userid=admin&Password=s3cret%26%3D"), cookies + page("LOGGED"));
    // And it opens the settings.
    EXPECT_EQ(get("/settings.sht", ticket_cookie()), page("SETTINGS"));
}

struct login_case {
    const char* userid;    // configured; null: not set
    const char* password;
    std::string body;
};

TEST_F(cordwell_pages, every_other_login_gets_the_nologged_page_and_no_cookie) {
    // Wrong, longer and shorter passwords come first, then another case in the user id and missing
    // fields. In the last four a setting is null: an unset user id or password must match nothing,
    // neither an empty field nor one without "=".
    const login_case cases[] = {
        {"admin", "pw", "Userid=admin&Password=px"},
        {"admin", "pw", "Userid=admin&Password=pw2"},
        {"admin", "pw", "Userid=admin&Password=p"},
        {"admin", "pw", "Userid=Admin&Password=pw"},
        {"admin", "pw", "Userid=admin"},
        {"admin", "pw", "Userid=admin&Password"},
        {"admin", "pw", "Password=pw"},
        {"admin", "pw", ""},
        {nullptr, "pw", "Userid=&Password=pw"},
        {"admin", nullptr, "Userid=admin&Password="},
        {nullptr, nullptr, "Userid=&Password="},
        {nullptr, nullptr, "Userid&Password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // configure_login only overwrites the pointers, so the strings of the case before are
        // given back here.
        if (web_userid) kfree(web_userid);
        if (web_password) kfree(web_password);
        configure_login(c.userid, c.password);
        // The whole answer is compared, so a Set-Cookie line in it would fail the test too.
        EXPECT_EQ(post("/dologin.cgi", c.body), page("NOLOGGED"));
    }
}

TEST_F(cordwell_pages, a_long_user_id_is_cut_in_its_cookie_line_and_the_login_still_works) {
    // "Set-Cookie: userid=" takes 19 characters, so with 200 letters behind it the line cannot fit
    // into the 127 checked below.
    const std::string long_id(200, 'u');
    configure_login(long_id.c_str(), "pw");
    const std::string answer = post("/dologin.cgi", "Userid=" + long_id + "&Password=pw");
    const auto userid_line = answer.find("Set-Cookie: userid=");
    ASSERT_NE(userid_line, std::string::npos) << answer;
    // The count leaves out the line end. That the "\r\n" is still there matters as much as the
    // cut: without it the next line of the head would become part of the cookie.
    EXPECT_EQ(answer.find("\r\n", userid_line) - userid_line, 127u);
    EXPECT_NE(answer.find(page("LOGGED")), std::string::npos);
}

TEST_F(cordwell_pages, logout_clears_the_cookies_and_ends_the_ticket_it_was_given) {
    // A copy is needed, since a new ticket is written into the same array.
    const std::string old_ticket = login_ticket;
    // Max-Age=0 makes the browser drop a cookie at once. Both are named with the same Path as at
    // login, because a browser replaces a cookie only when name and path agree.
    const std::string cleared = "Set-Cookie: ticket=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict\r\n"
                                "Set-Cookie: userid=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict\r\n";
    // Anyone else's logout (another site's link) clears only that browser.
    EXPECT_EQ(post("/dologout.cgi", ""), cleared + page("UNLOGGED"));
    EXPECT_EQ(login_ticket, old_ticket);
    EXPECT_EQ(get("/settings.sht", "ticket=" + old_ticket), page("SETTINGS"));
    // The holder's logout ends the ticket for everyone who kept it.
    EXPECT_EQ(get("/dologout.cgi", "ticket=" + old_ticket), cleared + page("UNLOGGED"));
    // The logout puts a new ticket in place at once and does not leave it empty, so the next login
    // has one to hand out.
    EXPECT_NE(login_ticket, old_ticket);
    EXPECT_TRUE(is_ticket(login_ticket));
    EXPECT_EQ(get("/settings.sht", "ticket=" + old_ticket), page("NOLOGGED"));
    // ticket_cookie() now reads the new ticket, so this request passes where the one with the old
    // ticket gets the nologged page.
    EXPECT_EQ(get("/settings.sht", ticket_cookie()), page("SETTINGS"));
}

struct uptime_case {
    uint32_t ms;
    uint16_t wraps;
    const char* text;
};

TEST_F(cordwell_pages, the_variables_show_uptime_memory_ports_and_settings) {
    // The brackets mark where each value starts and ends, so an empty value can be told from a
    // missing one.
    write("web/vars.sht", "\n[##uptime##][##memfree##][##sessions##][##smtp##][##syslog##][##ftppass##]\n");
    // 93600100 ms are 93600 seconds: one day of 86400 and 7200 more. 4000000100 ms give 46 days
    // (3974400 seconds) and 25600 seconds. Once the clock has wrapped, only months of 30 days are
    // shown: 3 wraps and 10 days are 160 days, so "5 months". The extra 100 ms leave 900 before
    // the second changes.
    const uptime_case uptimes[] = {
        // The clock runs on while the page is fetched: a little.
        {(86400 + 7200) * 1000u + 100, 0, " 1 days, 7200 seconds "},
        {59100, 0, " 0 days, 59 seconds "},
        {4000000100u, 0, " 46 days, 25600 seconds "},
        {0, 1, "1 months"},  // one wrap-around counts as 50 days
        {86400000u * 10, 3, "5 months"},
    };
    for (const auto& u : uptimes) {
        SCOPED_TRACE(u.text);
        ktime = u.ms;
        ktime2 = u.wraps;
        const std::string answer = get("/vars.sht", ticket_cookie());
        // Everything up to the end of the first variable is compared: the page's empty line, the
        // bracket and the uptime.
        EXPECT_EQ(answer.substr(0, answer.find("\r\n][")), html + std::string("\n\r\n[") + u.text);
    }
    ktime2 = 0;
    const std::string answer = get("/vars.sht", ticket_cookie());
    // The uptime also starts with a blank, but no "]" stands before its bracket, so the first "][
    // " is where the memory begins.
    const std::string before_memory = "][ ";
    const auto at = answer.find(before_memory);
    ASSERT_NE(at, std::string::npos) << answer;
    size_t digits = 0;
    // The number varies, so stoul also tells how many digits it took; the text behind them can
    // then be compared exactly.
    const unsigned long kilobytes = std::stoul(answer.substr(at + before_memory.size()), &digits);
    EXPECT_EQ(answer.substr(at + before_memory.size() + digits),
              " kB \r\n][no ports defined\r\n][\r\n][\r\n][not set\r\n]\n\r\n");
    // The page's own buffers were taken while it was sent.
    EXPECT_NEAR(double(kilobytes), double(kcorefree() / 1024), 4.0);

    // Port 3 keeps the speed 0 and so counts as not defined: the list below goes from COM2
    // straight to COM4.
    port_speed[1] = 9600;
    port_speed[2] = 19200;
    port_speed[4] = 2400;
    port_in_use[1] = 1;
    notify_email = kstrdup("ops@example.org");
    syslog_host = kstrdup("<b>\"log\"&'x'");
    std::strcpy(ftpd_password, "secret-ftp");
    const std::string filled = get("/vars.sht", ticket_cookie());
    EXPECT_NE(filled.find("][COM1: in use<br>\r\nCOM2: available<br>\r\nCOM4: available<br>\r\n]["), std::string::npos)
        << filled;
    EXPECT_NE(filled.find("][ops@example.org\r\n]["), std::string::npos) << filled;
    // Settings are text on the page, whatever they hold.
    EXPECT_NE(filled.find("][&lt;b&gt;&quot;log&quot;&amp;&#39;x&#39;\r\n]["), std::string::npos) << filled;
    // Whether there is an FTP password, never the password.
    EXPECT_NE(filled.find("][set\r\n]"), std::string::npos) << filled;
    EXPECT_EQ(filled.find("secret-ftp"), std::string::npos);

    // A long setting goes out whole, however many entities it takes.
    kfree(notify_email);
    // The 300 "<" grow to 1200 characters as "&lt;". The "x" behind them shows that the end of the
    // value arrived too.
    notify_email = kstrdup((std::string(300, '<') + "x").c_str());
    std::string entities;
    for (int i = 0; i < 300; ++i) entities += "&lt;";
    EXPECT_NE(get("/vars.sht", ticket_cookie()).find("][" + entities + "x\r\n]["), std::string::npos);
}

TEST_F(cordwell_pages, the_settings_form_changes_memory_and_tcp_cfg_keeping_the_old_file) {
    // The file has a line before any section and a section of another kind, and saving the form
    // must leave what it does not own, such as the port's speed.
    const std::string original = "MY_IP=10.0.0.2\n[com1]\nspeed=9600\n[settings]\nuserid=admin\n";
    write("TCP.CFG", original);
    notify_email = kstrdup("old@example.org");
    std::strcpy(ftpd_password, "old-ftp");
    // "+" and "%40" decode to a blank and "@", and the blanks around loghost.lan are trimmed off
    // before it is stored. 64 characters is the longest password taken; the next test has 65
    // refused.
    const std::string body = "smtp=ops%40example.org&syslog=+loghost.lan++&ftppass=" + std::string(64, 'p');
    EXPECT_EQ(post("/set.cgi", body, ticket_cookie()), page("SETTINGS"));
    EXPECT_STREQ(notify_email, "ops@example.org");
    EXPECT_STREQ(syslog_host, "loghost.lan");
    EXPECT_EQ(std::string(ftpd_password), std::string(64, 'p'));
    const std::string cfg = read("TCP.CFG");
    EXPECT_NE(cfg.find("email.notify=ops@example.org"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("syslog.host=loghost.lan\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("ftpd.password=" + std::string(64, 'p') + "\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("speed=9600"), std::string::npos);
    EXPECT_FALSE(read("TCP.BAK").empty());

    // Empty fields switch mail and syslog off; a field not posted stays.
    EXPECT_EQ(post("/set.cgi", "smtp=&syslog", ticket_cookie()), page("SETTINGS"));
    EXPECT_EQ(notify_email, nullptr);
    EXPECT_EQ(syslog_host, nullptr);
    EXPECT_EQ(std::string(ftpd_password), std::string(64, 'p'));
    const std::string emptied = read("TCP.CFG");
    // The key stays in the file with nothing behind it; only the old address goes.
    EXPECT_NE(emptied.find("email.notify="), std::string::npos) << emptied;
    EXPECT_EQ(emptied.find("email.notify=ops"), std::string::npos) << emptied;
}

// A form whose settings cannot go into TCP.CFG changes none of them, in
// memory or in the file, and its page says so.
struct unsaved_case {
    const char* name;
    bool temporary_file_blocked;  // TCP.TMP is a directory that cannot be deleted
    std::string body;
};

TEST_F(cordwell_pages, a_settings_form_that_cannot_be_saved_changes_nothing_and_says_so) {
    const std::string original = "[settings]\nemail.notify=old@example.org\nsyslog.host=oldhost\n";
    // Several cases put a good value beside a bad one, so a form applied field by field would be
    // caught changing the good one. In "two+words" the blank is in the middle, where trimming does
    // not remove it.
    const unsaved_case cases[] = {
        {"the file cannot be written", true, "smtp=new%40example.org&syslog=newhost&ftppass=new-ftp"},
        {"the file cannot be written, password alone", true, "ftppass=new-ftp"},
        {"one value too long for the file", false, "smtp=new%40example.org&syslog=" + std::string(600, 'h')},
        // Passwords the stack's keyword reader would read back otherwise at
        // the next start, or longer than memory keeps.
        {"a password longer than 64 characters", false, "smtp=new%40example.org&ftppass=" + std::string(65, 'p')},
        {"a password with a blank", false, "syslog=newhost&ftppass=two+words"},
        {"a password with a tab", false, "ftppass=a%09b"},
        {"a password with a quote", false, "ftppass=a%22b"},
        {"a password with a comment mark", false, "ftppass=a%23b"},
        {"a password with a semicolon", false, "ftppass=a%3Bb"},
        {"a password with an equals sign", false, "ftppass=a%3Db"},
    };
    for (const unsaved_case& c : cases) {
        SCOPED_TRACE(c.name);
        write("TCP.CFG", original);
        // What an earlier case blocked must not block this one. Where there is no TCP.TMP,
        // remove_all does nothing.
        std::filesystem::remove_all(std::filesystem::path(root) / "TCP.TMP");
        // A file inside TCP.TMP makes it a directory that is not empty, which an ordinary delete
        // cannot remove.
        if (c.temporary_file_blocked) write("TCP.TMP/KEEP", "x");
        notify_email = kstrdup("old@example.org");
        syslog_host = kstrdup("oldhost");
        std::strcpy(ftpd_password, "old-ftp");
        const std::string answer = post("/set.cgi", c.body, ticket_cookie());
        EXPECT_TRUE(like(answer, html + std::string("\r\n\r\n<html><head><title>\r\nSettings not saved\r\n*"
                                                    "no setting was changed*</body></html>\r\n")))
            << answer;
        // The settings were put back to the old values before the request, so each case is checked
        // on its own, whatever the one before it did.
        EXPECT_STREQ(notify_email, "old@example.org");
        EXPECT_STREQ(syslog_host, "oldhost");
        EXPECT_STREQ(ftpd_password, "old-ftp");
        EXPECT_EQ(read("TCP.CFG"), original);
        kfree(notify_email);
        kfree(syslog_host);
    }
    std::filesystem::remove_all(std::filesystem::path(root) / "TCP.TMP");
    // The last round freed both strings, so the pointers are cleared before anything else can read
    // them.
    notify_email = syslog_host = nullptr;
}

TEST_F(cordwell_pages, the_settings_form_without_the_ticket_changes_nothing) {
    write("TCP.CFG", "[settings]\nsyslog.host=keep\n");
    syslog_host = kstrdup("keep");
    // The ticket has the right length and letters from the right alphabet, so only its value is
    // wrong.
    EXPECT_EQ(post("/set.cgi", "syslog=evil&smtp=evil&ftppass=evil", "ticket=" + std::string(63, 'A')),
              page("NOLOGGED"));
    EXPECT_STREQ(syslog_host, "keep");
    EXPECT_EQ(notify_email, nullptr);
    EXPECT_STREQ(ftpd_password, "");
    EXPECT_EQ(read("TCP.CFG"), "[settings]\nsyslog.host=keep\n");
}

// The page files CORDWELL ships, served as they are.
class shipped_pages : public cordwell_pages {
protected:
    // The base class has already written small pages under the same names, so the copy must
    // overwrite them. The source directory is found from __FILE__, so the source tree has to be in
    // reach when the test runs.
    void SetUp() override {
        cordwell_pages::SetUp();
        const auto shipped = std::filesystem::path(__FILE__).parent_path() / "../../defaults/web";
        std::filesystem::copy(shipped, std::filesystem::path(root) / "web",
                              std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    }
};

TEST_F(shipped_pages, every_page_ends_the_head_with_its_first_line_and_fills_every_variable) {
    configure_login("admin", "pw");
    // With no speed set the page would say that no ports are defined, and the search for COM1
    // below would fail.
    port_speed[1] = 9600;
    for (const char* path : {"/", "/login.sht", "/index.sht", "/logged.sht", "/nologged.sht", "/unlogged.sht",
                             "/settings.sht"}) {
        SCOPED_TRACE(path);
        // The ticket is sent for every page; without it the protected ones would all be answered
        // with the nologged page and never be looked at themselves.
        const std::string answer = get(path, ticket_cookie());
        // The page's own empty first line ends the response head.
        EXPECT_EQ(answer.substr(0, std::strlen(html) + 3), html + std::string("\n\r\n"));
        EXPECT_NE(answer.find("<!DOCTYPE html>"), std::string::npos);
        EXPECT_NE(answer.find("</html>"), std::string::npos);
        EXPECT_EQ(answer.find("SSI not found"), std::string::npos) << answer;
        // A "##" left in the answer is a variable that was not replaced.
        EXPECT_EQ(answer.find("##"), std::string::npos) << answer;
    }
    const std::string index = get("/");
    EXPECT_NE(index.find("COM1: available"), std::string::npos);
    EXPECT_NE(index.find(" kB"), std::string::npos);
    EXPECT_NE(index.find(" days, "), std::string::npos);
    EXPECT_NE(index.find("src=\"/graph.gif\""), std::string::npos);
    const std::string login = get("/login.sht");
    EXPECT_NE(login.find("action=\"/dologin.cgi\""), std::string::npos);
    EXPECT_NE(login.find("name=\"Userid\""), std::string::npos);
    EXPECT_NE(login.find("name=\"Password\""), std::string::npos);
    const std::string settings = get("/settings.sht", ticket_cookie());
    // These are the names the form handlers read. A field renamed in the page alone would count as
    // not posted, and its setting would silently stay as it was.
    for (const char* field : {"name=\"smtp\"", "name=\"syslog\"", "name=\"ftppass\"", "action=\"/set.cgi\""})
        EXPECT_NE(settings.find(field), std::string::npos) << field;
    // The head takes 27 characters and "GIF8" the other 4. It is the common start of GIF87a and
    // GIF89a, so either kind of file passes.
    EXPECT_EQ(get("/logo.gif").substr(0, 31), "Content-Type: image/gif\r\n\r\nGIF8");
}

TEST(replace_setting, trims_the_text_and_stores_a_copy_or_null) {
    struct trim_case {
        const char* text;
        const char* stored;
    };
    // Only the blanks, tabs and line ends around the text go; the one inside "a b" stays. Text
    // with nothing else in it is stored as null, which is how a setting is switched off.
    const trim_case cases[] = {
        {"host", "host"}, {"  host \t\r\n", "host"}, {"a b", "a b"}, {"", nullptr}, {" \t ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char* setting = kstrdup("old");
        // The function takes text it may write to, so each case hands over its own copy, not the
        // literal.
        std::string text = c.text;
        replace_setting(text.data(), &setting);
        if (c.stored) EXPECT_STREQ(setting, c.stored);
        else EXPECT_EQ(setting, nullptr);
        if (setting) kfree(setting);
    }
}

// Neither text may be just the start of the other. Two empty strings are the same, but null
// matches nothing, not even null, so a setting that is not set cannot be met by a field that is
// missing.
TEST(same_secret, matches_only_the_same_text) {
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_TRUE(same_secret("", ""));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("ab", "abc"));
    EXPECT_FALSE(same_secret("abcd", "abc"));
    EXPECT_FALSE(same_secret("", "abc"));
    EXPECT_FALSE(same_secret(nullptr, "abc"));
    EXPECT_FALSE(same_secret("abc", nullptr));
    EXPECT_FALSE(same_secret(nullptr, nullptr));
}

}  // namespace
