// Dotted-decimal addresses in text.
#include <gtest/gtest.h>

#include "net/dotted.h"

namespace {

// Checks how address text is turned into a 32-bit value, first by the lenient `ip_from_text` and
// then by `ip_from_dotted`, which refuses foreign characters.
struct dotted_case {
    const char* text;
    uint32_t address;
};

TEST(IpFromText, ReadsFourPartsModulo256AndGivesZeroWhenADotIsMissing) {
    const dotted_case cases[] = {
        {"10.1.2.3", 0x0A010203},
        {"[192.168.1.5]", 0xC0A80105},
        {" 10. 1. 2. 3", 0x0A010203},
        {"256.257.1.2", 0x00010102},
        {"10.0.0.1,10.1.0.0", 0x0A000001},  // a part ends at its first non-digit
        {"255.255.255", 0},
        {"", 0},
        {"1..2.3", 0x01000203},
        // 10^20 - 1 is 255 modulo 256: long digit runs reduce exactly.
        {"99999999999999999999.0.0.1", 0xFF000001},
    };
    for (const auto& c : cases) EXPECT_EQ(ip_from_text(c.text), c.address) << c.text;
}

// Empty text passes `ip_is_dotted`, having no foreign character. One trailing letter makes the
// whole address 0.
TEST(IpFromDotted, RefusesTextThatIsNotDotted) {
    EXPECT_EQ(ip_is_dotted("10.0.0.1"), 1);
    EXPECT_EQ(ip_is_dotted("[10.0.0.1]"), 1);
    EXPECT_EQ(ip_is_dotted(""), 1);
    EXPECT_EQ(ip_is_dotted("host.example"), 0);
    EXPECT_EQ(ip_from_dotted("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(ip_from_dotted("10.0.0.1x"), 0u);
}

}  // namespace
