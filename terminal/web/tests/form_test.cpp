// Form bodies: "+" and percent escapes decoded once, fields split at "&".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "pc/machine.h"
#include "terminal/web/form.h"

namespace {

class form_body : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
    }
    // The fields as "name=value|name|...", "name" alone for a null value.
    static std::string fields(std::string body) {
        std::vector<char> buffer(body.begin(), body.end());
        buffer.resize(web_form_size, '\0');
        nv_list* list = form_fields(buffer.data());
        if (!list) return "(no list)";
        std::string all;
        nv_node* iterator = nullptr;
        char* value = nullptr;
        for (const char* name = nv_first(list, &iterator, &value); name; name = nv_next(list, &iterator, &value))
            all += std::string(all.empty() ? "" : "|") + name + (value ? "=" + std::string(value) : "");
        form_free(list);
        return all;
    }
};

struct form_case {
    const char* body;
    const char* fields;
};

TEST_F(form_body, fields_split_at_ampersands_are_decoded_once) {
    const form_case cases[] = {
        {"a=1&b=x+y&c=%41%2541", "a=1|b=x y|c=A%41"},
        {"Userid=admin&Password=s%3Dcret%26", "Userid=admin|Password=s=cret&"},
        {"smtp=&syslog=%20host%20", "smtp=|syslog= host "},
        {"flag&x=1", "flag|x=1"},
        {"a=1&&b=2", "a=1"},  // an empty part ends the fields
        {"\r\n\r\na=1\r\nb=2", "a=1"},
        {"a=%4", "a=%4"},      // a "%" without two characters after it stays
        {"a=%", "a=%"},
        {"a=%41%", "a=A%"},
        {"a%3Db=c%26d", "a=b=c&d"},  // escaped marks stay inside their field
        {"a=x%0D%0Ay&b=2", "a=x|b=2"},  // nor does a line break get through
        {"a=x%0Ay", "a=x"},
        {"a=%2B", "a=+"},      // decoded "+" stays a "+"
        {"a=%6a%6A", "a=jj"},  // either case
        {"=v", "=v"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(fields(c.body), c.fields);
    }
}

TEST_F(form_body, every_value_and_name_goes_back_to_the_heap) {
    const uint32_t before = kcorefree();
    EXPECT_EQ(fields("a=1&b=2&c&d=" + std::string(500, 'x')), "a=1|b=2|c|d=" + std::string(500, 'x'));
    EXPECT_EQ(kcorefree(), before);
}

TEST(hex_pair, spells_a_byte_from_two_characters) {
    EXPECT_EQ(hex_pair("41"), 0x41);
    EXPECT_EQ(hex_pair("ff"), 0xFF);
    EXPECT_EQ(hex_pair("Ff"), 0xFF);
    EXPECT_EQ(hex_pair("00"), 0x00);
    EXPECT_EQ(hex_pair("9a"), 0x9A);
}

}  // namespace
