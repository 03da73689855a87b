// The service's settings and start: the configuration keywords through the
// hook chain, the start-up routine, and what the thread checks before it
// serves (buffer size, allocation, the password warning).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/testing.h"
#include "net/config_vars.h"
#include "pc/machine.h"
#include "pc/rtl/rtl.h"
#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"
#include "terminal/ftpd/tests/console_capture.h"

namespace {

// Configuration keywords go in through cfg_user_hook, as the stack would call it, and what the
// service's own hook does not take reaches earlier_hook, which records it in passed_on. The
// start-up tests call ftpd_start() directly, with no service thread or network, and read its
// messages through console_capture. ftpd_install() has to come first: it empties the password,
// allocates the session record that ftpd_start() insists on, and puts the hook in place. All of
// this lives in globals, so the fixture clears them on both sides of a test.
std::vector<std::string> passed_on;

void earlier_hook(const char* keyword, const char* value) { passed_on.push_back(std::string(keyword) + "=" + value); }

class ftpd_config : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        passed_on.clear();
        cfg_user_hook = nullptr;
        // Zero stands for "not configured"; ftpd_start() then picks the default of 512.
        ftpd_bufsiz = 0;
        ftp_session = nullptr;
        ftpd_buffer = nullptr;
    }
    void TearDown() override {
        cfg_user_hook = nullptr;
        ftpd_bufsiz = 0;
        ftp_session = nullptr;
        ftpd_buffer = nullptr;
        std::memset(ftpd_password, 0, sizeof ftpd_password);
        kernel::testing::reset();
        pc::reset_machine();
    }
};

TEST_F(ftpd_config, install_chains_the_hook_in_front_and_passes_other_keywords_on) {
    cfg_user_hook = earlier_hook;
    // A stale value shows that installing empties the password itself, so a password has to be set
    // after ftpd_install(), not before.
    std::strcpy(ftpd_password, "left over");
    ftpd_install();
    EXPECT_EQ(ftpd_password[0], '\0');
    ASSERT_NE(ftp_session, nullptr);
    EXPECT_EQ(ftp_session->state, ftp_state_start);
    ASSERT_EQ(cfg_user_hook, ftpd_config_hook);

    cfg_user_hook("FTPD.PASSWORD", "hunter2");
    cfg_user_hook("FTPD.BUFSIZ", "1024");
    cfg_user_hook("SMTP.GATEWAY", "10.0.0.1");
    // Keywords are compared exactly; the stack hands them on upper-cased.
    cfg_user_hook("ftpd.password", "lower");
    EXPECT_STREQ(ftpd_password, "hunter2");
    EXPECT_EQ(ftpd_bufsiz, 1024);
    EXPECT_EQ(passed_on, (std::vector<std::string>{"SMTP.GATEWAY=10.0.0.1", "ftpd.password=lower"}));
}

TEST_F(ftpd_config, installing_again_does_not_make_the_hook_its_own_predecessor) {
    cfg_user_hook = earlier_hook;
    ftpd_install();
    // The second call finds the service's own hook in cfg_user_hook. It must keep earlier_hook as
    // the predecessor, so the keyword below arrives there exactly once.
    ftpd_install();
    cfg_user_hook("SYSLOG.HOST", "x");  // would recurse for ever if chained to itself
    EXPECT_EQ(passed_on, (std::vector<std::string>{"SYSLOG.HOST=x"}));
}

TEST_F(ftpd_config, without_an_earlier_hook_other_keywords_are_dropped) {
    ftpd_install();
    // With a null predecessor the hook must not call on; the keyword changes neither the list nor
    // the buffer size.
    cfg_user_hook("SMTP.LOG", "MAIL.LOG");
    EXPECT_TRUE(passed_on.empty());
    EXPECT_EQ(ftpd_bufsiz, 0);
}

TEST_F(ftpd_config, the_password_keeps_127_characters_and_bufsiz_its_low_16_bits) {
    ftpd_install();
    const std::string long_value(200, 'p');
    // The 200 characters are cut to 127, which leaves the stored text terminated.
    cfg_user_hook("FTPD.PASSWORD", long_value.c_str());
    EXPECT_EQ(std::string(ftpd_password), long_value.substr(0, 127));
    // The number is stored in 16 bits: 70000 - 65536 = 4464.
    cfg_user_hook("FTPD.BUFSIZ", "70000");
    EXPECT_EQ(ftpd_bufsiz, 4464);
    // Text without digits reads as 0, the same value as no setting at all.
    cfg_user_hook("FTPD.BUFSIZ", "lots");
    EXPECT_EQ(ftpd_bufsiz, 0);
}

struct bufsiz_case {
    uint16_t configured;
    uint16_t used;
    bool refused;
};

TEST_F(ftpd_config, a_buffer_too_small_for_a_listing_line_is_refused_and_the_default_used) {
    // A listing line is 50 characters and its terminator, so 51 is the smallest size accepted and
    // 50 the largest refused. Zero also ends as 512, but without a message, because nothing was
    // asked for.
    const bufsiz_case cases[] = {
        {0, 512, false}, {1, 512, true}, {50, 512, true}, {51, 51, false}, {4096, 4096, false}, {65535, 65535, false},
    };
    for (const bufsiz_case& c : cases) {
        SCOPED_TRACE(c.configured);
        pc::reset_machine();
        ftpd_install();
        // Set after the install, which would empty it. With a password there is no warning, so the
        // refusal can be compared as the whole console output.
        std::strcpy(ftpd_password, "set");
        ftpd_bufsiz = c.configured;
        console_capture console;
        ASSERT_EQ(ftpd_start(), 1);
        const std::string said = console.take();
        EXPECT_EQ(ftpd_bufsiz, c.used);
        ASSERT_NE(ftpd_buffer, nullptr);
        ftpd_buffer[c.used - 1] = 'x';  // the whole buffer is there (the sanitizer tree checks)
        EXPECT_EQ(said.find("too small") != std::string::npos, c.refused) << said;
        if (c.refused) {
            EXPECT_EQ(said, "ftpd.bufsiz " + std::to_string(c.configured) +
                                " is too small (at least 51 bytes); using 512\n");
        }
    }
}

TEST_F(ftpd_config, no_password_configured_warns_once_at_start) {
    ftpd_install();
    console_capture console;
    // A missing password does not stop the start: the result is still 1, and logins are refused
    // later.
    ASSERT_EQ(ftpd_start(), 1);
    EXPECT_EQ(console.take(),
              "Warning: ftpd.password is not set in the configuration file; FTP logins are refused\n");
}

TEST_F(ftpd_config, a_configured_password_starts_silently) {
    ftpd_install();
    cfg_user_hook("FTPD.PASSWORD", "pw");
    console_capture console;
    ASSERT_EQ(ftpd_start(), 1);
    EXPECT_EQ(console.take(), "");
}

TEST_F(ftpd_config, start_takes_the_critical_error_vector) {
    ftpd_install();
    // Vector 0x24 is the DOS critical-error handler. The test asks just that its address changes,
    // not what the new handler does.
    const pc::far_address before = pc::getvect(0x24);
    ASSERT_EQ(ftpd_start(), 1);
    EXPECT_NE(pc::getvect(0x24), before);
}

TEST_F(ftpd_config, a_session_that_cannot_be_allocated_turns_the_service_off) {
    pc::heap_reset(4096);  // far less than the session record needs
    // The capture opens before the install because both steps report: the install that it got no
    // memory, then the start that there is no session record.
    console_capture console;
    ftpd_install();
    EXPECT_EQ(ftp_session, nullptr);
    EXPECT_EQ(ftpd_start(), 0);
    EXPECT_EQ(console.take(),
              "FTP service off: no memory for its session\nFTP service off: no session record\n");
    EXPECT_EQ(ftpd_buffer, nullptr);
}

TEST_F(ftpd_config, a_buffer_that_cannot_be_allocated_turns_the_service_off) {
    // Room for the session record and 8 KB more: the install succeeds, and the 60000-byte buffer
    // is the allocation that fails.
    pc::heap_reset(sizeof(ftp_session_record) + 8192);
    ftpd_install();
    ASSERT_NE(ftp_session, nullptr);
    std::strcpy(ftpd_password, "pw");
    ftpd_bufsiz = 60000;
    console_capture console;
    EXPECT_EQ(ftpd_start(), 0);
    EXPECT_EQ(console.take(), "FTP service off: no memory for a 60000-byte buffer\n");
    EXPECT_EQ(ftpd_buffer, nullptr);
}

}  // namespace
