// The mail client against a scripted gateway on the sim network: the
// dialogue and its lines, the log, multi-line and bare replies, refusals,
// a gateway that closes or is not there, texts refused before anything is
// sent, the body's line ends and dot-stuffing, the halts for missing
// settings, and the configuration hook.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/rtos.h"
#include "kernel/tests/kernel_test.h"
#include "net/config_vars.h"
#include "terminal/mail/tests/mail_station.h"
#include "terminal/mail/tests/smtp_peer.h"
#include "terminal/smtp.h"

namespace {

using namespace mail_test;
using strings = std::vector<std::string>;

// Each test calls the client from the main thread, and the scripted gateway answers from the sim
// network's send callback, so by the time the call returns the gateway's record and the log on
// drive C: can be compared with what was expected. The configuration is three globals, which the
// fixtures set before a send and clear afterwards. Tables of cases run through parameterised
// suites built on the same fixture, each with a row type and a printer for it. The joining of
// lines is tested without any network, and the configuration hook on a bare kernel with a
// recording hook placed behind it.
constexpr const char* restart_subject = "AUTOSEND: Cordwell restarted";
constexpr const char* restart_body = "The terminal server has restarted";

class smtp_client : public mail_station {
protected:
    // The base goes first because kstrdup needs the kernel's heap. The log name stays null, so a
    // test that wants a log sets smtp_logfile itself before sending.
    void SetUp() override {
        mail_station::SetUp();
        smtp_gateway = tcp_peer::peer_ip;
        smtp_hostname = kstrdup("cordwell.test");
        smtp_logfile = nullptr;
        gateway.attach();
    }
    void TearDown() override {
        // The heap goes with the machine; the pointers must not outlive it.
        smtp_gateway = 0;
        smtp_hostname = nullptr;
        smtp_logfile = nullptr;
        mail_station::TearDown();
    }

    int send_restart_mail(const char* recipient = "ops@example.org") {
        return smtp_send(0, "thisbox", recipient, restart_subject, restart_body);
    }

    // The data lines after the header's empty line.
    strings body_lines() const {
        // The flag is tested before it is set, so the separating empty line is left out while
        // later empty ones are kept: "Subject: s", "", "blank", "", "line" gives "blank", "",
        // "line".
        strings body;
        bool in_body = false;
        for (const std::string& line : gateway.data_lines) {
            if (in_body) body.push_back(line);
            if (line.empty()) in_body = true;
        }
        return body;
    }

    // attach() hands the network a callback that holds this object's address, so the gateway is a
    // member that lives through the whole test and not a local of SetUp.
    smtp_peer gateway;
};

TEST_F(smtp_client, the_restart_mail_runs_the_whole_dialogue_and_is_accepted) {
    EXPECT_EQ(send_restart_mail(), smtp_accepted);
    // The gateway keeps each line as it was sent, so the mixed case of the commands is part of
    // what is checked. The "." that ends the data appears in neither list: on_line takes it as the
    // signal to set message_complete.
    EXPECT_EQ(gateway.commands, (strings{"HELO cordwell.test", "mail from: <thisbox@cordwell.test>",
                                         "rcpt to: <ops@example.org>", "data", "QUIT"}));
    // A sender without "@" gives no From line.
    EXPECT_EQ(gateway.data_lines,
              (strings{"To: ops@example.org", "Subject: AUTOSEND: Cordwell restarted", "", restart_body}));
    EXPECT_TRUE(gateway.message_complete);
    // Bytes after QUIT without a line end would show up here, as they never make a line for the
    // command list.
    EXPECT_TRUE(gateway.unfinished.empty()) << gateway.unfinished;
    EXPECT_FALSE(drive_has("SMTP.LOG")) << "no log without SMTP.LOG";
    // The connection is gone and the record with it.
    EXPECT_EQ(tcp_list, nullptr);
}

TEST_F(smtp_client, the_log_holds_every_line_in_the_order_of_the_dialogue) {
    smtp_logfile = kstrdup("SMTP.LOG");
    ASSERT_EQ(send_restart_mail(), smtp_accepted);
    // Line ends are logged as a single LF. The body is replaced by one fixed line, and neither the
    // empty line after the header nor the closing "." is logged, so the log's size does not depend
    // on the body.
    EXPECT_EQ(drive_file("SMTP.LOG"),
              "<<< 220 gateway ready\n"
              ">>> HELO cordwell.test\n"
              "<<< 250 ok\n"
              ">>> mail from: <thisbox@cordwell.test>\n"
              "<<< 250 ok\n"
              ">>> rcpt to: <ops@example.org>\n"
              "<<< 250 ok\n"
              ">>> data\n"
              "<<< 354 end data with <CR><LF>.<CR><LF>\n"
              ">>> To: ops@example.org\n"
              ">>> Subject: AUTOSEND: Cordwell restarted\n"
              ">>> ...message body...\n"
              "<<< 250 queued as 1\n"
              "<<< 221 bye\n");
}

// A second gateway is needed because the first still has greeted set and would never greet a new
// connection. The client has to open the log for appending, and since the log carries nothing that
// differs between two equal messages, the result is exactly the first text twice.
TEST_F(smtp_client, a_second_message_appends_to_the_log) {
    smtp_logfile = kstrdup("SMTP.LOG");
    ASSERT_EQ(send_restart_mail(), smtp_accepted);
    const std::string first = drive_file("SMTP.LOG");
    smtp_peer second;
    gateway.detach();
    second.attach();
    ASSERT_EQ(send_restart_mail(), smtp_accepted);
    EXPECT_EQ(drive_file("SMTP.LOG"), first + first);
}

TEST_F(smtp_client, a_multi_line_greeting_is_read_up_to_its_last_line) {
    gateway.greeting = "220-gateway.example ESMTP\r\n220-no spam here\r\n220 ready\r\n";
    smtp_logfile = kstrdup("SMTP.LOG");
    EXPECT_EQ(send_restart_mail(), smtp_accepted);
    EXPECT_EQ(gateway.commands.front(), "HELO cordwell.test") << "HELO only after the whole greeting";
    // "<<< 220 ready" and its line end are 14 characters; the fifteenth, ">", begins the HELO
    // entry and shows that no other greeting line was logged in between.
    EXPECT_EQ(drive_file("SMTP.LOG").substr(0, 15), "<<< 220 ready\n>") << "only the last line is logged";
}

// A hyphen after the code means that more lines follow; a space or the end of the line closes the
// reply. If the client stopped at "250-sender", the two lines left over would answer rcpt and
// data, and data would fail on a 250 where it needs 354. If it took the bare "250" for an
// unfinished reply, it would wait for a line that never comes.
TEST_F(smtp_client, replies_with_a_bare_code_or_several_lines_end_where_they_should) {
    gateway.replies["helo"] = "250\r\n";
    gateway.replies["mail"] = "250-sender\r\n250-looks\r\n250 fine\r\n";
    gateway.replies["rcpt"] = "250 \r\n";
    EXPECT_EQ(send_restart_mail(), smtp_accepted);
    EXPECT_TRUE(gateway.message_complete);
}

TEST_F(smtp_client, a_reply_line_longer_than_the_buffer_is_one_line) {
    // Were the tail of a cut line read as a line of its own, "554 ..." would
    // answer the next command.
    gateway.greeting = "220-" + std::string(200, 'g') + "\r\n220 ready\r\n";
    // The code, the space and 123 letters make 127 characters, which with the terminator fill the
    // 128-byte line. The tail therefore starts exactly at "554", the worst place for a client that
    // forgets it is still inside the same line.
    gateway.replies["helo"] = "250 " + std::string(123, 'h') + "554 not the reply to mail from\r\n";
    // Here the text fits exactly and only CR LF is left over; it must be discarded with this line
    // and not be read as an empty reply to rcpt.
    gateway.replies["mail"] = "250 " + std::string(123, 'm') + "\r\n";  // cut just before its line end
    smtp_logfile = kstrdup("SMTP.LOG");
    EXPECT_EQ(send_restart_mail(), smtp_accepted);
    EXPECT_TRUE(gateway.message_complete);
    const std::string log = drive_file("SMTP.LOG");
    EXPECT_EQ(log.substr(0, 14), "<<< 220 ready\n");
    // The log gets the 127 characters that fitted, ended by a line feed, without the discarded
    // tail.
    EXPECT_NE(log.find("<<< 250 " + std::string(123, 'h') + "\n"), std::string::npos) << "the first piece is logged";
}

// One row for each step that can be refused. The word is the key into the gateway's replies, so it
// must be in lower case as first_word gives it.
struct refusal {
    const char* word;     // the command whose reply refuses
    const char* reply;
    strings commands;     // what the gateway receives in all
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const refusal& c, std::ostream* out) {
    *out << c.word << " answered " << ::testing::PrintToString(std::string(c.reply));
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one smtp_client already has.
class smtp_refusals : public smtp_client, public ::testing::WithParamInterface<refusal> {};

TEST_P(smtp_refusals, an_unexpected_reply_stops_the_dialogue_with_quit_and_fails) {
    gateway.replies[GetParam().word] = GetParam().reply;
    EXPECT_EQ(send_restart_mail(), smtp_failed);
    // The whole list is compared, so a client that went on to the next step before QUIT would fail
    // here. With data refused the gateway stays out of data mode, which only a 354 reply starts,
    // and QUIT is still recorded as a command.
    EXPECT_EQ(gateway.commands, GetParam().commands);
    EXPECT_FALSE(gateway.message_complete);
    EXPECT_EQ(tcp_list, nullptr);
}

// Each list is the normal dialogue up to the refused command, followed by QUIT.
INSTANTIATE_TEST_SUITE_P(
    each_step, smtp_refusals,
    ::testing::Values(
        refusal{"helo", "501 who are you\r\n", {"HELO cordwell.test", "QUIT"}},
        refusal{"mail", "553 sender refused\r\n", {"HELO cordwell.test", "mail from: <thisbox@cordwell.test>", "QUIT"}},
        refusal{"rcpt", "550 no such user\r\n",
                {"HELO cordwell.test", "mail from: <thisbox@cordwell.test>", "rcpt to: <ops@example.org>", "QUIT"}},
        refusal{"data", "451 try later\r\n",
                {"HELO cordwell.test", "mail from: <thisbox@cordwell.test>", "rcpt to: <ops@example.org>", "data",
                 "QUIT"}}));

// The gateway sets message_complete on the closing "." before it replies, so it is true although
// the message is rejected. The result must come from the reply after the data, not from the data
// having been delivered.
TEST_F(smtp_client, a_message_the_gateway_refuses_fails_after_quit) {
    gateway.reply_to_message = "554 rejected\r\n";
    EXPECT_EQ(send_restart_mail(), smtp_failed);
    EXPECT_TRUE(gateway.message_complete);
    EXPECT_EQ(gateway.commands.back(), "QUIT");
}

TEST_F(smtp_client, a_refused_greeting_gets_quit_at_once) {
    gateway.greeting = "554 go away\r\n";
    EXPECT_EQ(send_restart_mail(), smtp_failed);
    // HELO must not be sent after a refusal, so QUIT is the first and only command.
    EXPECT_EQ(gateway.commands, strings{"QUIT"});
}

// Both fields name the same command: the word is compared with close_at in lower case, the line is
// the full text expected last in the command list and in the log.
struct closing_point {
    const char* word;  // the command the gateway closes at instead of answering
    const char* line;  // as the gateway received it
};
void PrintTo(const closing_point& c, std::ostream* out) { *out << "closing at " << c.word; }

class smtp_closing : public smtp_client, public ::testing::WithParamInterface<closing_point> {};

TEST_P(smtp_closing, a_gateway_that_closes_mid_dialogue_fails_the_message_without_waiting) {
    smtp_logfile = kstrdup("SMTP.LOG");
    gateway.close_at = GetParam().word;
    const double start = seconds_now();
    EXPECT_EQ(send_restart_mail(), smtp_failed);
    // The close itself has to end the wait for the reply, not the reply time limit.
    EXPECT_LT(seconds_now() - start, 4.0);
    // Unlike a refusal, a closed connection gets no QUIT. The gateway records a command before it
    // checks close_at, so the command it closed at is the last one in the list.
    EXPECT_EQ(gateway.commands.back(), GetParam().line) << "nothing is sent once the connection has closed";
    EXPECT_FALSE(gateway.message_complete);
    // The log ends with the line that went unanswered.
    const std::string log = drive_file("SMTP.LOG");
    EXPECT_TRUE(log.ends_with(std::string(">>> ") + GetParam().line + "\n")) << log;
    EXPECT_EQ(tcp_list, nullptr);
}

INSTANTIATE_TEST_SUITE_P(each_step, smtp_closing,
                         ::testing::Values(closing_point{"helo", "HELO cordwell.test"},
                                           closing_point{"mail", "mail from: <thisbox@cordwell.test>"},
                                           closing_point{"rcpt", "rcpt to: <ops@example.org>"},
                                           closing_point{"data", "data"}));

// With an empty greeting the gateway sends nothing by itself, and the observer closes instead. It
// passes over SYN segments and anything before the connection is established, and the flag keeps
// it from closing again on the segments that the close brings.
TEST_F(smtp_client, a_gateway_that_closes_before_its_greeting_fails_the_message) {
    gateway.greeting = "";
    bool closed = false;
    gateway.tcp.observer = [&](const tcp_peer::seen& s) {
        if (closed || s.has(tcp_syn) || !gateway.tcp.established) return;
        closed = true;  // right after the handshake
        gateway.tcp.close();
    };
    EXPECT_EQ(send_restart_mail(), smtp_failed);
    EXPECT_TRUE(gateway.commands.empty());
}

// A gateway that takes the connection and then says nothing: each reply
// is waited for smtp_reply_seconds, while the other threads go on, and the
// message fails with QUIT sent and not waited for again. A client that
// never stopped waiting is ended by a reset from the timer tick, so that
// the test fails instead of hanging.
struct silence_case {
    // The silencer is a plain function pointer, so its lambdas can capture nothing and get the
    // gateway as an argument. It runs after the gateway has been renewed, or its change would be
    // lost.
    const char* name;
    void (*silence)(smtp_peer& gateway);
    size_t commands;  // what the gateway received, QUIT included
};

int other_thread_rounds = 0;
// This thread never returns. It gives up the processor only by sleeping, so its count grows only
// if the mail client lets others run while it waits.
void other_thread(uintptr_t) {
    for (;;) {
        ++other_thread_rounds;
        xrt_sleep(100);
    }
}

smtp_peer* gateway_to_reset = nullptr;
int ticks_until_reset = 0;
// Runs on every timer tick while hooked. The counter is compared with zero after the decrement, so
// the reset is sent once: later ticks take it below zero.
void reset_a_gateway_waited_on_too_long() {
    if (gateway_to_reset && --ticks_until_reset == 0) gateway_to_reset->tcp.reset();
}

TEST_F(smtp_client, a_silent_gateway_is_given_up_after_the_reply_time_limit_while_other_threads_run) {
    const silence_case cases[] = {
        {"no greeting", [](smtp_peer& g) { g.greeting = ""; }, 1},
        {"no answer to HELO", [](smtp_peer& g) { g.replies["helo"] = ""; }, 2},
        {"no answer to the message", [](smtp_peer& g) { g.reply_to_message = ""; }, 5},
    };
    // Started once for all the cases, since it never ends; the counter is what is set back for
    // each case.
    rt_newthread(other_thread, 0, 2048, 64, "other");
    for (const silence_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh peer clears the record, the position in the received bytes and the
        // greeted flag left by the case before. The object's address stays the same, so the
        // pointers to it remain good.
        gateway = smtp_peer{};
        gateway.attach();
        c.silence(gateway);
        gateway_to_reset = &gateway;
        // The PC's timer ticks about 18 times a second, so the reset comes some 30 seconds after
        // the reply limit. That is well past the 5 seconds allowed below, and a client that is
        // ended by the reset fails the upper bound.
        ticks_until_reset = (smtp_reply_seconds + 30) * 18;
        k_user_int8 = reset_a_gateway_waited_on_too_long;
        // A round of 100 ms allows about ten a second; the check below asks for half of that,
        // which leaves room for scheduling but fails if the client holds the processor while it
        // waits.
        other_thread_rounds = 0;
        const double start = seconds_now();
        EXPECT_EQ(send_restart_mail(), smtp_failed);
        const double waited = seconds_now() - start;
        // Taken off before the checks, because a failed ASSERT leaves the test at once and would
        // otherwise leave the tick handler hooked.
        k_user_int8 = nullptr;
        EXPECT_GE(waited, smtp_reply_seconds);
        EXPECT_LT(waited, smtp_reply_seconds + 5);
        // The other thread sleeps 100 ms a round.
        EXPECT_GT(other_thread_rounds, smtp_reply_seconds * 10 / 2);
        // Without a greeting only QUIT arrives; without an answer to HELO it is HELO and QUIT;
        // without an answer to the message all five commands arrive.
        ASSERT_EQ(gateway.commands.size(), c.commands);
        EXPECT_EQ(gateway.commands.back(), "QUIT");
        EXPECT_EQ(tcp_list, nullptr);
    }
    // The global would otherwise keep the address of a fixture member after the fixture is
    // destroyed.
    gateway_to_reset = nullptr;
}

// The missing file shows that the log is not created until there is a connection, even when a log
// name is set.
TEST_F(smtp_client, a_refused_connection_gives_minus_3_and_logs_nothing) {
    smtp_logfile = kstrdup("SMTP.LOG");
    gateway.tcp.refuse = true;
    EXPECT_EQ(send_restart_mail(), smtp_no_connection);
    EXPECT_FALSE(drive_has("SMTP.LOG"));
    EXPECT_EQ(tcp_list, nullptr);
}

// The peer's hardware address is already known to ARP, so it is the unanswered connection attempt
// that runs into cfg_sockdelay. The two-sided bound catches giving up early as well as waiting
// longer than the two seconds set.
TEST_F(smtp_client, a_gateway_that_does_not_answer_gives_minus_3_after_the_socket_delay) {
    gateway.detach();
    cfg_sockdelay = 2;
    const double start = seconds_now();
    EXPECT_EQ(send_restart_mail(), smtp_no_connection);
    EXPECT_NEAR(seconds_now() - start, 2.0, 0.5);
    EXPECT_EQ(tcp_list, nullptr);
}

// A gateway argument other than 0 wins over smtp_gateway. The configured address is a host that
// does not exist here, so using it by mistake could not end in smtp_accepted.
TEST_F(smtp_client, a_gateway_given_by_the_caller_is_used_instead_of_the_configured_one) {
    smtp_gateway = 0x0A000063;  // 10.0.0.99, never asked
    EXPECT_EQ(smtp_send(tcp_peer::peer_ip, "thisbox", "ops@example.org", restart_subject, restart_body),
              smtp_accepted);
    EXPECT_TRUE(gateway.message_complete);
}

// The envelope and the header are kept apart because the client completes an address with the host
// name only on the envelope.
struct addressing {
    const char* sender;
    const char* recipient;
    strings envelope;  // the mail from and rcpt to lines
    strings header;    // the header lines
};
void PrintTo(const addressing& c, std::ostream* out) { *out << c.sender << " to " << c.recipient; }

class smtp_addresses : public smtp_client, public ::testing::WithParamInterface<addressing> {};

TEST_P(smtp_addresses, addresses_without_a_domain_get_this_hosts_name_on_the_envelope_only) {
    const addressing& a = GetParam();
    ASSERT_EQ(smtp_send(0, a.sender, a.recipient, "s", "b"), smtp_accepted);
    // Command 0 is HELO, so 1 and 2 are the mail from and rcpt to lines.
    EXPECT_EQ(strings(gateway.commands.begin() + 1, gateway.commands.begin() + 3), a.envelope);
    // The last two data lines are the empty separator and the body "b"; what comes before them is
    // the header. This holds only while the body is a single line.
    EXPECT_EQ(strings(gateway.data_lines.begin(), gateway.data_lines.end() - 2), a.header);
}

INSTANTIATE_TEST_SUITE_P(
    cases, smtp_addresses,
    ::testing::Values(
        addressing{"thisbox", "ops", {"mail from: <thisbox@cordwell.test>", "rcpt to: <ops@cordwell.test>"},
                   {"To: ops", "Subject: s"}},
        addressing{"box@example.net", "ops@example.org", {"mail from: <box@example.net>", "rcpt to: <ops@example.org>"},
                   {"From: box@example.net", "To: ops@example.org", "Subject: s"}},
        addressing{"box@example.net", "ops", {"mail from: <box@example.net>", "rcpt to: <ops@cordwell.test>"},
                   {"From: box@example.net", "To: ops", "Subject: s"}}));

// The lines are listed with their dots still doubled, because the gateway stores what it receives
// without removing the extra dot.
struct body_case {
    const char* body;
    strings lines;  // as they reach the gateway
};
void PrintTo(const body_case& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.body)); }

class smtp_bodies : public smtp_client, public ::testing::WithParamInterface<body_case> {};

TEST_P(smtp_bodies, the_body_goes_as_crlf_lines_with_leading_dots_doubled) {
    ASSERT_EQ(smtp_send(0, "thisbox", "ops@example.org", "s", GetParam().body), smtp_accepted);
    EXPECT_EQ(body_lines(), GetParam().lines);
    EXPECT_TRUE(gateway.message_complete);
}

// CR LF, a lone LF and a lone CR each end one line: "a\r\n.b\n..c\rd" becomes a, ..b, ...c and d.
// A body of "." has to become "..", as a single dot would end the message. A break at the very end
// adds no empty line, but an empty body is still sent as one.
INSTANTIATE_TEST_SUITE_P(
    cases, smtp_bodies,
    ::testing::Values(body_case{"The terminal server has restarted", {"The terminal server has restarted"}},
                      body_case{".", {".."}},
                      body_case{"before\n.\nafter", {"before", "..", "after"}},
                      body_case{"a\r\n.b\n..c\rd", {"a", "..b", "...c", "d"}},
                      body_case{"ends with a break\n", {"ends with a break"}},
                      body_case{"blank\n\nline", {"blank", "", "line"}},
                      body_case{"", {""}}));

// The name is both the printed text and the test's name, which GoogleTest limits to letters,
// digits and underscores.
struct refused_texts {
    const char* name;
    std::string sender;
    std::string recipient;
    std::string subject;
};
void PrintTo(const refused_texts& c, std::ostream* out) { *out << c.name; }

class smtp_refused_texts : public smtp_client, public ::testing::WithParamInterface<refused_texts> {};

TEST_P(smtp_refused_texts, texts_that_would_change_the_dialogue_are_refused_before_connecting) {
    const refused_texts& t = GetParam();
    smtp_logfile = kstrdup("SMTP.LOG");
    EXPECT_EQ(smtp_send(0, t.sender.c_str(), t.recipient.c_str(), t.subject.c_str(), "b"), smtp_failed);
    // Not even a SYN may arrive, so the texts have to be checked before the connection is opened.
    EXPECT_EQ(gateway.tcp.segments_seen, 0) << "the gateway is not even reached";
    EXPECT_FALSE(drive_has("SMTP.LOG"));
}

// "rcpt to: <" and ">" leave 116 characters for the address in a 128-byte
// line with its terminator.
const std::string longest_recipient = std::string(104, 'r') + "@example.org";

// The length cases are one character over. "@cordwell.test" is 14 characters, so a local name of
// 103 grows to 117 where 116 fit. "Subject: " is 9 characters and with 119 more makes 128, which
// leaves no room for the terminator. The other cases carry a CR or LF that would start a line of
// its own, such as a second recipient, another header or an early end of the data.
INSTANTIATE_TEST_SUITE_P(
    cases, smtp_refused_texts,
    ::testing::Values(refused_texts{"recipient_with_lf", "thisbox", "ops@example.org\nrcpt to: <x@y>", "s"},
                      refused_texts{"recipient_with_cr", "thisbox", "ops@example.org\rdata", "s"},
                      refused_texts{"sender_with_crlf", "a@b\r\nrcpt to: <x@y>", "ops@example.org", "s"},
                      refused_texts{"subject_with_header", "thisbox", "ops@example.org", "hi\r\nBcc: x@y"},
                      refused_texts{"subject_ending_the_header", "thisbox", "ops@example.org", "hi\n\n.\nQUIT"},
                      refused_texts{"recipient_one_too_long", "thisbox", longest_recipient + "g", "s"},
                      refused_texts{"local_recipient_too_long_with_the_host_name", "thisbox",
                                    std::string(116 - 14 + 1, 'r'), "s"},
                      refused_texts{"subject_too_long", "thisbox", "ops@example.org", std::string(128 - 9, 's')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(smtp_client, texts_that_just_fit_their_lines_are_sent_whole) {
    const std::string subject(127 - 9, 's');  // "Subject: " and the text fill 127 characters
    ASSERT_EQ(smtp_send(0, "thisbox", longest_recipient.c_str(), subject.c_str(), "b"), smtp_accepted);
    EXPECT_EQ(gateway.commands[2], "rcpt to: <" + longest_recipient + ">");
    EXPECT_EQ(gateway.commands[2].size(), 127u);
    EXPECT_EQ(gateway.data_lines[1], "Subject: " + subject);
}

// The expected text is a regular expression, hence the escaped dots and parentheses. Both the
// argument and the setting are 0 here, so there is no address left to try.
TEST_F(smtp_client, without_a_gateway_the_program_halts) {
    smtp_gateway = 0;
    EXPECT_HALT(send_restart_mail(), "HALT in main: no smtp gateway set \\(smtp\\.gateway=\\.\\.\\. in TCP\\.CFG\\)\n");
}

TEST_F(smtp_client, without_a_host_name_the_program_halts) {
    smtp_hostname = nullptr;
    EXPECT_HALT(send_restart_mail(), "HALT in main: no hostname set \\(smtp\\.hostname=\\.\\.\\. in TCP\\.CFG\n");
}

// The second and third pieces may be null, meaning absent, which is also why the printer checks
// the second before it streams it.
struct join_case {
    std::string first;
    const char* second;
    const char* third;
    bool fits;
    std::string line;
};
void PrintTo(const join_case& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.first) << " + " << (c.second ? c.second : "(none)");
}

class smtp_join_cases : public ::testing::TestWithParam<join_case> {};

TEST_P(smtp_join_cases, joins_fit_the_line_buffer_or_are_refused_empty) {
    const join_case& c = GetParam();
    char line[smtp_line_size];
    // Filled with a non-zero character so that a missing terminator shows. A refused join must
    // still write an empty string, or the x's would be read as the line.
    std::memset(line, 'x', sizeof line);
    EXPECT_EQ(smtp_join(line, c.first.c_str(), c.second, c.third), c.fits);
    EXPECT_EQ(std::string(line), c.line);
}

// The limit is 127 characters and a terminator: 127 with empty pieces fits, 127 + 1 and 120 + 7 +
// 1 do not. A CR or LF is refused in the first piece as well as in a later one, however short the
// line.
INSTANTIATE_TEST_SUITE_P(cases, smtp_join_cases,
                         ::testing::Values(join_case{"HELO ", "host", nullptr, true, "HELO host"},
                                           join_case{"a", "b", "c", true, "abc"},
                                           join_case{"", nullptr, nullptr, true, ""},
                                           join_case{std::string(127, 'a'), nullptr, nullptr, true,
                                                     std::string(127, 'a')},
                                           join_case{std::string(127, 'a'), "", "", true, std::string(127, 'a')},
                                           join_case{std::string(127, 'a'), "b", nullptr, false, ""},
                                           join_case{std::string(120, 'a'), "1234567", "8", false, ""},
                                           join_case{"a", "b\n", nullptr, false, ""},
                                           join_case{"a\r", nullptr, nullptr, false, ""}));

// The connection is opened by hand to test smtp_command alone. The greeting is empty so that the
// gateway says nothing before the first command.
TEST_F(smtp_client, a_command_that_cannot_be_joined_is_not_sent) {
    net_tcp_socket socket{};
    gateway.tcp.station_port = 3000;
    gateway.greeting = "";
    ASSERT_EQ(net_open_tcp(&socket, 3000, tcp_peer::peer_ip, smtp_port, nullptr), 1);
    ASSERT_EQ(net_wait_established(&socket, 5, nullptr, nullptr), 0);
    net_set_mode(&socket, net_mode_ascii);
    // The text between the brackets would reach the gateway as two commands. The join refuses it,
    // and -1 reports that nothing was sent.
    EXPECT_EQ(smtp_command(&socket, "rcpt to: <", "a\r\nDATA", ">"), -1);
    // NOOP has to arrive as the first and whole line. Had the refused command left even "rcpt to:
    // <" in the stream, the gateway would have recorded that in front of NOOP.
    EXPECT_EQ(smtp_command(&socket, "NOOP"), 1);
    EXPECT_TRUE(wait_for([&] { return !gateway.commands.empty(); }));
    EXPECT_EQ(gateway.commands, strings{"NOOP"});
    // The socket is a local of this test, so its connection is ended before it goes out of scope.
    net_abort(&socket);
}

class smtp_hook : public ::testing::Test {
protected:
    // The order matters: rt_init gives the hook a heap for its copies, and the recording hook is
    // set before smtp_install, which has to find it there to pass keywords on to it.
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
        rt_init(100);
        saved_hook = cfg_user_hook;
        passed_on.clear();
        cfg_user_hook = [](const char* keyword, const char* value) {
            passed_on.push_back(std::string(keyword) + "=" + value);
        };
        smtp_install();
    }
    // The hook goes back and the copied names are dropped before the reset takes away the kernel
    // they were allocated from.
    void TearDown() override {
        cfg_user_hook = saved_hook;
        smtp_gateway = 0;
        smtp_hostname = nullptr;
        smtp_logfile = nullptr;
        kernel::testing::reset();
    }
    cfg_hook saved_hook = nullptr;
    // Static because the recording lambda becomes a plain function pointer and cannot capture the
    // fixture; SetUp therefore empties it for each test.
    static inline strings passed_on;
};

TEST_F(smtp_hook, the_hook_takes_its_keywords_in_any_case_and_passes_on_the_rest) {
    EXPECT_EQ(cfg_user_hook, &smtp_config_hook);
    cfg_user_hook("SMTP.HOSTNAME", "cordwell.test");
    cfg_user_hook("smtp.log", "MAIL.LOG");
    cfg_user_hook("Smtp.Gateway", "10.0.2.2");
    cfg_user_hook("FTPD.PASSWORD", "secret");
    cfg_user_hook("SMTP.OTHER", "x");
    EXPECT_STREQ(smtp_hostname, "cordwell.test");
    EXPECT_STREQ(smtp_logfile, "MAIL.LOG");
    EXPECT_EQ(smtp_gateway, 0x0A000202u);
    EXPECT_EQ(passed_on, (strings{"FTPD.PASSWORD=secret", "SMTP.OTHER=x"}));
}

TEST_F(smtp_hook, a_gateway_must_be_dotted_and_a_later_value_replaces_an_earlier_one) {
    cfg_user_hook("SMTP.GATEWAY", "10.0.2.2");
    cfg_user_hook("SMTP.GATEWAY", "mail.example.org");
    EXPECT_EQ(smtp_gateway, 0u);
    cfg_user_hook("SMTP.HOSTNAME", "first");
    cfg_user_hook("SMTP.HOSTNAME", "second");
    // Taken after "second" is stored, so one copy is already counted. A hundred lost copies of
    // "again" would need at least 600 bytes, far more than the 64 allowed for differences in block
    // size.
    const uint32_t free_before = kcorefree();
    for (int i = 0; i < 100; ++i) cfg_user_hook("SMTP.HOSTNAME", "again");
    EXPECT_STREQ(smtp_hostname, "again");
    // Each copy replaced is freed: a hundred kept would take kilobytes.
    EXPECT_GE(kcorefree() + 64, free_before);
}

// SetUp has already installed the hook once. If the second call remembered the hook itself as the
// earlier one, an unknown keyword would call it without end; the single entry also shows that
// nothing is passed on twice.
TEST_F(smtp_hook, installing_twice_keeps_the_earlier_hook_behind_it) {
    smtp_install();
    cfg_user_hook("FTPD.BUFSIZ", "2048");
    EXPECT_EQ(passed_on, strings{"FTPD.BUFSIZ=2048"});
}

// Uses no fixture, because the fixture would put its recording hook behind the client's. Getting
// past the call is the main check.
TEST(smtp_hook_chain, without_an_earlier_hook_other_keywords_are_dropped) {
    const cfg_hook saved = cfg_user_hook;
    cfg_user_hook = nullptr;
    smtp_install();
    cfg_user_hook("FTPD.BUFSIZ", "2048");  // must not call through a null hook
    EXPECT_EQ(smtp_gateway, 0u);
    cfg_user_hook = saved;
}

}  // namespace
