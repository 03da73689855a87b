// The service's small readers: PORT arguments, numbers read as atol reads
// them, and the password comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "terminal/ftpd/ftpd.h"
#include "terminal/ftpd/session.h"

namespace {

struct port_case {
    const char* argument;
    int result;
    uint32_t address;
    uint16_t port;
};

const port_case port_cases[] = {
    {"10,0,0,5,4,1", 1, 0x0A000005, 1025},
    {"127,0,0,1,195,80", 1, 0x7F000001, 50000},
    {"1,2,3,4,5,6,7,8", 1, 0x01020304, 0x0506},   // further numbers are ignored
    {"266,2,3,4,300,6", 1, 0x0A020304, 0x2C06},   // each number keeps its low 8 bits
    {" 10, 0,0,5,+4,1", 1, 0x0A000005, 1025},     // blanks and a sign, as atol takes them
    {"-1,0,0,1,0,21", 1, 0xFF000001, 21},
    {"10,0,0,5x,4,1", 1, 0x0A000005, 1025},       // a number ends at its first non-digit
    {"1,2,3", 0, 0, 0},
    {"1,2,3,4,5", 0, 0, 0},
    {"1,2,3,4,5,", 0, 0, 0},
    {"", 0, 0, 0},
};

TEST(ftpd_parse_port, six_numbers_make_an_address_and_a_port_fewer_clear_both) {
    for (const port_case& c : port_cases) {
        SCOPED_TRACE(c.argument);
        ftp_session_record s{};
        s.port_address = 0x01010101;  // from an earlier PORT
        s.port_number = 99;
        EXPECT_EQ(ftpd_parse_port(&s, c.argument), c.result);
        EXPECT_EQ(s.port_address, c.address);
        EXPECT_EQ(s.port_number, c.port);
    }
}

TEST(ftpd_number, reads_like_atol_and_wraps_instead_of_overflowing) {
    EXPECT_EQ(ftpd_number("512"), 512u);
    EXPECT_EQ(ftpd_number("  4096 bytes"), 4096u);
    EXPECT_EQ(uint16_t(ftpd_number("70000")), 4464);
    EXPECT_EQ(ftpd_number("-2"), 0xFFFFFFFEu);
    EXPECT_EQ(ftpd_number("size"), 0u);
    EXPECT_EQ(ftpd_number(""), 0u);
    // Far past 32 bits: the low bits of the wrapped value, no undefined
    // overflow (the sanitizer tree checks).
    EXPECT_EQ(uint8_t(ftpd_number("99999999999999999999999")), uint8_t(0xFF));
}

class ftpd_password_test : public ::testing::Test {
protected:
    void SetUp() override { std::memset(ftpd_password, 0, sizeof ftpd_password); }
    void TearDown() override { std::memset(ftpd_password, 0, sizeof ftpd_password); }
};

TEST_F(ftpd_password_test, only_the_exact_configured_text_matches) {
    std::strcpy(ftpd_password, "Secret7");
    struct {
        const char* given;
        int matches;
    } cases[] = {
        {"Secret7", 1}, {"secret7", 0}, {"Secret", 0}, {"Secret77", 0}, {"", 0}, {"Xecret7", 0}, {"Secret8", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ftpd_password_matches(c.given), c.matches);
    }
}

TEST_F(ftpd_password_test, with_no_password_configured_nothing_matches) {
    EXPECT_EQ(ftpd_password_matches(""), 0);
    EXPECT_EQ(ftpd_password_matches("anything"), 0);
}

TEST_F(ftpd_password_test, stale_bytes_behind_a_shorter_password_do_not_count) {
    std::strcpy(ftpd_password, "longer-password");
    std::strcpy(ftpd_password, "short");  // the bytes after its terminator are left as they were
    EXPECT_EQ(ftpd_password_matches("short"), 1);
    EXPECT_EQ(ftpd_password_matches("shortr-password"), 0);
}

TEST_F(ftpd_password_test, a_text_longer_than_the_buffer_never_matches) {
    std::memset(ftpd_password, 'a', ftpd_password_size - 1);
    ftpd_password[ftpd_password_size - 1] = '\0';
    const std::string same(ftpd_password_size - 1, 'a');
    EXPECT_EQ(ftpd_password_matches(same.c_str()), 1);
    EXPECT_EQ(ftpd_password_matches((same + "a").c_str()), 0);
}

}  // namespace
