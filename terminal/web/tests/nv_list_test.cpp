// The named-value list: order, repeated names, iteration and the magics
// that keep a wrong record from being freed.
#include <gtest/gtest.h>

#include <string>

#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "pc/machine.h"
#include "terminal/web/nv_list.h"

namespace {

class named_values : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::testing::reset();
        pc::reset_machine();
        kernel::testing::reset();
    }
};

char one[] = "1";
char two[] = "2";
char three[] = "3";

TEST_F(named_values, entries_keep_their_order_and_find_gives_the_first_of_a_name) {
    const uint32_t before = kcorefree();
    nv_list* list = nv_new();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(nv_add(list, "a", one), 1);
    EXPECT_EQ(nv_add(list, "b", two), 2);
    EXPECT_EQ(nv_add(list, "a", three), 3);
    EXPECT_EQ(nv_add(list, "none", nullptr), 4);

    nv_node* iterator = nullptr;
    char* value = nullptr;
    std::string walk;
    for (const char* name = nv_first(list, &iterator, &value); name; name = nv_next(list, &iterator, &value))
        walk += std::string(name) + "=" + (value ? value : "-") + ";";
    EXPECT_EQ(walk, "a=1;b=2;a=3;none=-;");

    value = nullptr;
    EXPECT_STREQ(nv_find(list, "a", &iterator, &value), "a");
    EXPECT_EQ(value, one);
    // The iterator goes on after the match: the next "a" is found from it.
    EXPECT_STREQ(nv_next(list, &iterator, &value), "b");
    EXPECT_EQ(nv_find(list, "A"), nullptr);  // exact case
    EXPECT_EQ(nv_find(list, "c"), nullptr);
    EXPECT_EQ(nv_find(nullptr, "a"), nullptr);

    // The list copied the names: a caller's buffer may change.
    char name[] = "temp";
    nv_add(list, name, nullptr);
    name[0] = 'X';
    EXPECT_NE(nv_find(list, "temp"), nullptr);

    nv_free(list);
    EXPECT_EQ(kcorefree(), before);  // every entry and name went back
}

TEST_F(named_values, records_with_a_wrong_magic_are_refused) {
    nv_list* list = nv_new();
    ASSERT_NE(list, nullptr);
    nv_list fake{};
    EXPECT_EQ(nv_add(&fake, "a", one), 0);
    EXPECT_EQ(nv_add(nullptr, "a", one), 0);
    nv_free(&fake);  // does nothing, and does not crash

    nv_add(list, "a", one);
    nv_node* node = list->first;
    nv_node bogus{};
    EXPECT_NE(nv_node_free(&bogus), 0);
    EXPECT_NE(nv_node_free(nullptr), 0);
    list->first = nullptr;
    EXPECT_EQ(nv_node_free(node), 0);
    nv_free(list);
}

TEST_F(named_values, an_empty_list_iterates_to_nothing) {
    nv_list* list = nv_new();
    nv_node* iterator = reinterpret_cast<nv_node*>(1);
    EXPECT_EQ(nv_first(list, &iterator), nullptr);
    EXPECT_EQ(iterator, nullptr);
    EXPECT_EQ(nv_next(list, &iterator), nullptr);
    nv_free(list);
}

}  // namespace
