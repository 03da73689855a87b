// The service against a scripted client on the sim network: the greeting,
// the command table and its prefix matching, the login and PORT rules,
// TYPE and NOOP, and the end of a session.
#include "terminal/ftpd/tests/ftp_station.h"

namespace {

using namespace ftp_test;

// Each test connects a scripted client, sends command lines with say() and compares the replies in
// full; where a reply cannot show the effect, it looks into ftp_session. Long command lists go
// through run(), in order on one connection, so a row may depend on the rows before it. Whether a
// client is logged in is probed with DEL on a missing file, which needs a login but no PORT: 550
// means in, 530 means out. Tests that end a session connect again and check that nothing of the
// old one is left.
class ftpd_session : public ftp_station {};

struct exchange {
    const char* line;
    const char* reply;  // "" for none at all
};


// Lets the table runner reach the fixture's protected say().
class ftpd_commands : public ftp_station {
protected:
    // A mismatch is recorded and the run goes on with the next line, so one wrong reply does not
    // hide those after it.
    void run(const std::vector<exchange>& exchanges) {
        for (const exchange& e : exchanges) {
            SCOPED_TRACE(e.line);
            EXPECT_EQ(say(e.line), e.reply);
        }
    }
};

TEST_F(ftpd_session, a_client_is_greeted_with_two_lines) {
    connect_client();
    // The first line carries "220-", the mark of a reply that continues, and the second "220 ",
    // which ends it. connect_client() waits for the second, so both are there to compare.
    EXPECT_EQ(text(), "220-FTP Server\r\n220 Login\r\n");
}

TEST_F(ftpd_commands, commands_match_by_prefix_ignoring_case_before_a_login) {
    connect_client();
    // An entry matches when the line begins with it, so ABORT runs ABOR, while DE is too short for
    // DEL. Commands beginning with X, NOOP and blank lines get no reply at all. An unknown command
    // is quoted back in the client's own case, even before a login.
    run({
        {"SYST", "501 Command not understood 'SYST'\r\n"},
        {"feat", "501 Command not understood 'feat'\r\n"},
        {"NOOP", ""},
        {"noop", ""},
        {"XPWD", ""},
        {"xmkd NEWDIR", ""},
        {"X", ""},
        {"", ""},
        {"   ", ""},
        {"HELP", "214-HELP - list of command accepted by LUMBRA debug daemon\r\n"
                 "    ABOR  QUIT  USER  PASS  HELP  NOOP  DEL   TYPE  PORT\r\n"
                 "    LIST  NLIST STOR  RETR\r\n"
                 "214 OK\r\n"},
        {"USER anybody", "331 Password required\r\n"},
        {"user", "331 Password required\r\n"},
        {"ABOR", "550 Abort what?\r\n"},
        {"ABORT", "550 Abort what?\r\n"},
        // DELE is DEL and RETRIEVE is RETR: both are known and need a login.
        {"DELE FILE.TXT", "530 You're not logged in yet\r\n"},
        {"DEL FILE.TXT", "530 You're not logged in yet\r\n"},
        {"RETRIEVE FILE.TXT", "530 You're not logged in yet\r\n"},
        {"RETR FILE.TXT", "530 You're not logged in yet\r\n"},
        {"STOR FILE.TXT", "530 You're not logged in yet\r\n"},
        {"LIST", "530 You're not logged in yet\r\n"},
        {"NLIST", "530 You're not logged in yet\r\n"},
        {"TYPE I", "530 You're not logged in yet\r\n"},
        {"PORT 10,0,0,1,19,137", "530 You're not logged in yet\r\n"},
        // Shorter than an entry is not that entry.
        {"DE", "501 Command not understood 'DE'\r\n"},
        {"NLST", "501 Command not understood 'NLST'\r\n"},
        {"PASV", "501 Command not understood 'PASV'\r\n"},
    });
}

TEST_F(ftpd_commands, type_and_port_after_a_login) {
    log_in();
    // L is accepted with 8 alone, after one space or more, and means binary. A letter after "TYPE
    // A", such as the N here, is ignored.
    run({
        {"TYPE A", "200 ASCII mode\r\n"},
        {"TYPE a N", "200 ASCII mode\r\n"},
        {"TYPE I", "200 Binary mode\r\n"},
        {"TYPE b", "200 Binary mode\r\n"},
        {"TYPE L 8", "200 Binary mode\r\n"},
        {"TYPE l  8", "200 Binary mode\r\n"},
        {"TYPE L 7", "550 Type not understood\r\n"},
        {"TYPE L", "550 Type not understood\r\n"},
        {"TYPE E", "550 Type not understood\r\n"},
        {"TYPE", "550 Type not understood\r\n"},
        {"PORT 1,2,3", "501 Bad port command\r\n"},
        {"PORT", "501 Bad port command\r\n"},
        {"PORT 10,0,0,5,4,1", "200 Port command successful\r\n"},
    });
    // The four address bytes are stored with the first one highest, and the port is 4 * 256 + 1 =
    // 1025.
    EXPECT_EQ(ftp_session->port_address, 0x0A000005u);
    EXPECT_EQ(ftp_session->port_number, 1025);
}

TEST_F(ftpd_commands, a_refused_type_keeps_the_type_set_before) {
    log_in();
    ASSERT_EQ(say("TYPE A"), "200 ASCII mode\r\n");
    ASSERT_EQ(say("TYPE X"), "550 Type not understood\r\n");
    // The reply alone would not show whether the refused TYPE X had changed the setting, so the
    // session record is read.
    EXPECT_EQ(ftp_session->type, ftp_type_ascii);
    ASSERT_EQ(say("TYPE I"), "200 Binary mode\r\n");
    EXPECT_EQ(ftp_session->type, ftp_type_binary);
}

TEST_F(ftpd_commands, transfers_need_a_port_with_an_address_and_a_port_number) {
    log_in();
    // A PORT with a zero address or a zero port is answered 200, but the transfer after it still
    // counts it as missing. A malformed PORT also discards the good one before it, as the last
    // RETR shows; without that, a transfer could go to a port the client no longer means.
    run({
        {"LIST", "425 Sorry, need PORT command first\r\n"},
        {"NLIST", "425 Sorry, need PORT command first\r\n"},
        {"RETR ANY.TXT", "425 Sorry, need PORT command first\r\n"},
        {"STOR ANY.TXT", "425 Sorry, need PORT command first\r\n"},
        {"PORT 0,0,0,0,19,137", "200 Port command successful\r\n"},
        {"LIST", "425 Sorry, need PORT command first\r\n"},
        {"PORT 10,0,0,1,0,0", "200 Port command successful\r\n"},
        {"LIST", "425 Sorry, need PORT command first\r\n"},
        {"PORT 1,2,3", "501 Bad port command\r\n"},  // clears an earlier good one
        {"PORT 10,0,0,1,19,137", "200 Port command successful\r\n"},
        {"PORT 1,2", "501 Bad port command\r\n"},
        {"RETR ANY.TXT", "425 Sorry, need PORT command first\r\n"},
        // DEL needs no PORT.
        {"DEL ANY.TXT", "550 Not Deleted - \"ANY.TXT\"\r\n"},
    });
}

struct login_case {
    const char* configured;  // "" when no password is set
    const char* pass_line;
    const char* reply;
};

TEST_F(ftpd_commands, the_password_must_match_exactly_and_none_configured_lets_no_one_in) {
    // The comparison is exact in case and in length: a shorter or a longer word fails, while the
    // command word itself may be in either case. With no password configured even an empty
    // argument is refused, although the two would compare equal.
    const login_case cases[] = {
        {"secret", "PASS secret", "230 User logged in\r\n"},
        {"secret", "pass secret", "230 User logged in\r\n"},
        {"secret", "PASS Secret", "530 Not quite\r\n"},
        {"secret", "PASS secre", "530 Not quite\r\n"},
        {"secret", "PASS secrets", "530 Not quite\r\n"},
        {"secret", "PASS", "530 Not quite\r\n"},
        // The argument ends at its first space.
        {"secret", "PASS secret extra", "230 User logged in\r\n"},
        {"", "PASS", "530 Not quite\r\n"},
        {"", "PASS ", "530 Not quite\r\n"},
        {"", "PASS anything", "530 Not quite\r\n"},
    };
    for (const login_case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " / " + c.pass_line);
        // Written straight into the global between sessions; the service is already running, so
        // the configuration hook is not needed.
        std::strcpy(ftpd_password, c.configured);
        connect_client();
        ASSERT_EQ(say("USER maint"), "331 Password required\r\n");
        EXPECT_EQ(say(c.pass_line), c.reply);
        const bool in = std::string(c.reply).starts_with("230");
        // The reply to PASS is not enough: this shows that the login state agrees with it.
        EXPECT_EQ(say("DEL NOSUCH.TXT"),
                  in ? "550 Not Deleted - \"NOSUCH.TXT\"\r\n" : "530 You're not logged in yet\r\n");
        // Ends this session so that the service listens again; connect_client() waits for that in
        // the next round.
        peer.reset();
    }
}

TEST_F(ftpd_commands, a_wrong_password_logs_out_a_session_that_was_logged_in) {
    log_in();
    ASSERT_EQ(say("DEL NOSUCH.TXT"), "550 Not Deleted - \"NOSUCH.TXT\"\r\n");
    // A failed PASS takes the login away instead of leaving the earlier one in force.
    ASSERT_EQ(say("PASS wrong"), "530 Not quite\r\n");
    EXPECT_EQ(say("DEL NOSUCH.TXT"), "530 You're not logged in yet\r\n");
}

TEST_F(ftpd_commands, the_password_from_the_web_form_applies_to_the_next_pass) {
    connect_client();
    // Changed after the client has connected: PASS reads the password when it runs, so the old one
    // fails at once and the new one works on the same connection.
    std::strcpy(ftpd_password, "fromweb");
    EXPECT_EQ(say(std::string("PASS ") + password), "530 Not quite\r\n");
    EXPECT_EQ(say("PASS fromweb"), "230 User logged in\r\n");
}

TEST_F(ftpd_commands, quit_says_goodbye_and_the_next_client_starts_logged_out) {
    log_in();
    // Type and port are moved away from their starting values, so that the checks on the next
    // session can tell a reset from a setting never touched.
    ASSERT_EQ(say("TYPE A"), "200 ASCII mode\r\n");
    ASSERT_EQ(say(port_command), "200 Port command successful\r\n");
    send_line("QUIT");
    EXPECT_EQ(wait_reply("221"), "221 Goodbye\r\n");
    // The service closes first after its goodbye; the client answers with its own close, and the
    // time is measured from there.
    ASSERT_TRUE(wait_for([&] { return peer.fin_received; }));
    peer.close();
    // The service listens again at once, not after the closed connection
    // has waited out its TimeWait (2 s).
    const double closed_at = seconds_now();
    ASSERT_TRUE(wait_for([] { return ftp_session->state == ftp_state_listening; }));
    EXPECT_LT(seconds_now() - closed_at, 1.0);
    connect_client();
    // Binary is the type a session starts with, and port 0 means no PORT yet. The ASCII type and
    // port 5001 of the last client must not carry over.
    EXPECT_EQ(ftp_session->type, ftp_type_binary);
    EXPECT_EQ(ftp_session->port_number, 0);
    EXPECT_EQ(say("LIST"), "530 You're not logged in yet\r\n");
}

TEST_F(ftpd_commands, a_client_that_resets_the_connection_is_followed_by_the_next) {
    log_in();
    peer.reset();
    // Waits up to ten seconds for the listening state before it connects, so this also fails if
    // the reset leaves the service stuck in the old session.
    connect_client();
    EXPECT_EQ(say("DEL X"), "530 You're not logged in yet\r\n");
}

TEST_F(ftpd_commands, a_client_that_closes_without_quit_is_followed_by_the_next) {
    log_in();
    peer.close();
    // The service has to notice the client's close and close its own side, without a QUIT to tell
    // it.
    ASSERT_TRUE(wait_for([&] { return peer.fin_received; }));
    connect_client();
    EXPECT_EQ(say("USER again"), "331 Password required\r\n");
}

TEST_F(ftpd_commands, nothing_listens_while_a_client_is_connected) {
    connect_client();
    sim_peer second;
    second.port = 41000;
    second.station_port = ftp_control_port;
    // The simulated card has one receiver for outgoing frames, so the fixture's is replaced for a
    // while by one that also feeds the second client.
    pc::nic_sim_on_send([&](const pc::frame_bytes& frame) {
        peer.on_frame(frame);
        second.on_frame(frame);
    });
    second.connect();
    // Waits for either outcome, so a connection wrongly accepted fails at the next check instead
    // of running into the timeout.
    ASSERT_TRUE(wait_for([&] { return second.reset_received || second.established; }));
    EXPECT_TRUE(second.reset_received);
    // The first client's session must survive the refused attempt.
    EXPECT_EQ(say("USER first"), "331 Password required\r\n");
    // Puts the fixture's receiver back: the temporary one refers to `second`, which is gone when
    // the test returns.
    pc::nic_sim_on_send([this](const pc::frame_bytes& frame) {
        peer.on_frame(frame);
        data.on_frame(frame);
    });
}

// A command line longer than the buffer (511 characters and its line end
// with the default 512 bytes) is refused whole with one reply: neither its
// head nor its tail is run as a command, also when it is longer than the
// connection's receive buffer or its end comes in a later segment.
struct long_line_case {
    const char* name;
    std::string line;
    size_t piece;  // segment size, 0: the line in one segment
    const char* reply;
};

TEST_F(ftpd_commands, an_over_long_line_is_refused_once_and_none_of_it_runs) {
    log_in();
    make_file("KEEP.TXT", {1});
    // The table keeps pointers into this string, so it must outlive the table.
    const std::string too_long = "500 Command line too long\r\n";
    // "USER " and 506 letters make 511 characters, the longest line that fits; one more is
    // refused. In the tail case the first 511 characters end just before HELP, so a service that
    // split the line at its buffer would run HELP as a command of its own. The pieces of 300 and
    // 500 bytes spread a line over several segments.
    const long_line_case cases[] = {
        {"fits exactly", "USER " + std::string(506, 'u'), 0, "331 Password required\r\n"},
        {"one too many", "USER " + std::string(507, 'u'), 0, too_long.c_str()},
        {"a head that would delete", "DELE KEEP.TXT" + std::string(600, ' '), 0, too_long.c_str()},
        {"a tail that would run", "NOOP " + std::string(506, 'x') + "HELP", 0, too_long.c_str()},
        {"its end in a later segment", "USER " + std::string(700, 'u'), 300, too_long.c_str()},
        {"longer than the receive buffer", std::string(5000, 'y'), 500, too_long.c_str()},
    };
    for (const long_line_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(say(c.line, c.piece), c.reply);
        // Shows that discarding stops at the line's own end: the next command is neither swallowed
        // nor answered with a second 500.
        EXPECT_EQ(say("TYPE I"), "200 Binary mode\r\n");
    }
    EXPECT_TRUE(exists("KEEP.TXT"));
}

TEST_F(ftpd_commands, a_reply_names_the_file_as_the_client_gave_it) {
    log_in();
    make_file("GONE.TXT", {1, 2, 3});
    run({
        {"DELE gone.txt", "250 File deleted - \"gone.txt\"\r\n"},
        {"DELE gone.txt", "550 Not Deleted - \"gone.txt\"\r\n"},
        {"DEL", "550 Not Deleted - \"\"\r\n"},
    });
    EXPECT_FALSE(exists("GONE.TXT"));
}

}  // namespace
