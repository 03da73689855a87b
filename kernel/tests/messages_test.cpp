// Message queues: order, waiting for any or one value, the pool, end
// messages.
#include <string>
#include <utility>

#include "kernel/tests/kernel_test.h"

namespace {

// Follows message records from the free pool into a thread's queue and back. Each test starts with
// a pool of ten, so the number of free records shows how many are queued and whether any was lost.
// A send either queues a record or satisfies a waiting thread, which moves to the run list at once
// but runs only when the main thread yields. Thread entries cannot capture, so they find their
// target in receiver, set before they run. Builds differ in whether a special wait searches the
// queue and in whether a send returns a result.
class messages : public kernel_test {
protected:
    void SetUp() override {
        kernel_test::SetUp();
        rt_init(10);
    }
};

using message = std::pair<int16_t, uint32_t>;

// Everything queued for the caller, in order.
std::vector<message> drain() {
    std::vector<message> taken;
    int16_t value;
    // kgetmessage returns 0 on an empty queue instead of waiting, so this ends without blocking
    // the caller.
    uint32_t data;
    while (kgetmessage(&value, &data)) taken.push_back({value, data});
    return taken;
}

unsigned free_records() {
    unsigned count = 0;
    // Walks the free list itself, so a record that was dropped rather than returned shows up as a
    // lower count.
    for (msg_x* m = kfreemessages; m; m = m->m_next) ++count;
    return count;
}

TEST_F(messages, messages_are_taken_in_the_order_sent_and_then_the_queue_is_empty) {
    for (int16_t v = 1; v <= 3; ++v) ksendmessage(kmainthread, int16_t(10 * v), uint32_t(v));
    // Three of the ten records are queued, which leaves seven; draining brings them back to ten.
    EXPECT_EQ(free_records(), 7u);
    EXPECT_EQ(drain(), (std::vector<message>{{10, 1}, {20, 2}, {30, 3}}));
    int16_t value;
    uint32_t data;
    EXPECT_EQ(kgetmessage(&value, &data), 0);
    EXPECT_EQ(free_records(), 10u);
    // The tail must not go on naming a record that has returned to the pool, or the next send
    // would link behind it.
    EXPECT_EQ(kmainthread->th_messagetail, nullptr);
}

thread_x* receiver = nullptr;

TEST_F(messages, a_reader_waiting_for_any_message_wakes_on_any_value) {
    receiver = rt_newthread(
        +[](uintptr_t) {
            int16_t value;
            uint32_t data;
            kreadmessage(&value, &data);
            kernel_test::note(std::to_string(value) + "/" + std::to_string(data));
        },
        0, 1024, 64, "reader");
    YIELD();
    // th_head tells which list the thread is on: the wait list until the send, the run list right
    // after it, before the thread has run.
    EXPECT_EQ(receiver->th_head, &kwait);
    EXPECT_TRUE(receiver->th_status & th_status_msgwait);
    ksendmessage(receiver, 3, 33);
    EXPECT_EQ(receiver->th_head, &krun);
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"3/33"});
}

TEST_F(messages, a_special_wait_ignores_other_values_and_takes_its_own_unqueued) {
    receiver = rt_newthread(
        +[](uintptr_t) {
            kreadspecialmessage(7);
            kernel_test::note("woke");
            kernel_test::note(std::to_string(drain().size()));
        },
        0, 1024, 64, "special");
    YIELD();
    // The 3 is queued but does not end the wait for 7.
    ksendmessage(receiver, 3, 0);
    YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
    EXPECT_EQ(receiver->th_head, &kwait);
    ksendmessage(receiver, 7, 0);
    // The send itself settles the wait, before the thread runs. The 7 is used up by that, so the
    // thread later drains only the 3.
    EXPECT_EQ(receiver->th_messagewait, 0);
    YIELD();
    EXPECT_EQ(kernel_test::trace(), (std::vector<std::string>{"woke", "1"}));  // only the 3 was queued
}

TEST_F(messages, a_special_wait_takes_a_matching_message_already_queued_where_the_build_looks) {
    ksendmessage(kmainthread, 1, 1);
    ksendmessage(kmainthread, 5, 5);
    ksendmessage(kmainthread, 2, 2);
    if constexpr (variant::special_wait_scans_queue) {
        // The 5 is unlinked from between 1 and 2, and the call returns without waiting.
        kreadspecialmessage(5);
        ksendmessage(kmainthread, 3, 3);  // appended behind the last remaining one
        EXPECT_EQ(drain(), (std::vector<message>{{1, 1}, {2, 2}, {3, 3}}));
    } else {
        receiver = kmainthread;
        // The 5 already queued does not count in this build, so another thread must send a new one
        // or the main thread would wait forever. The new 5 carries 50 and is used up; the old one
        // with 5 stays in its place.
        rt_newthread(+[](uintptr_t) { ksendmessage(receiver, 5, 50); }, 0, 1024, 64, "sender");
        kreadspecialmessage(5);  // waits for a new one
        EXPECT_EQ(drain(), (std::vector<message>{{1, 1}, {5, 5}, {2, 2}}));
    }
}

struct special_case {
    const char* name;
    std::vector<int16_t> queued;  // values queued before the special wait for 5
    std::vector<int16_t> left;    // what stays, in order, with the next send behind it
};

class special_taken : public messages, public ::testing::WithParamInterface<special_case> {};

// Wherever the taken message stood, the queue's last record stays right:
// a send after it lands behind what is left and nothing is lost.
TEST_P(special_taken, from_any_place_in_the_queue_leaves_the_rest_in_order_for_the_next_send) {
    if constexpr (!variant::special_wait_scans_queue) GTEST_SKIP() << "this build's special wait never looks at the queue";
    const special_case& c = GetParam();
    for (int16_t value : c.queued) ksendmessage(kmainthread, value, uint32_t(value));
    // In the case "last" the queue is 1, 2, 5 and its tail names the 5. Taking it must move the
    // tail back to the 2, or the 3 sent next would hang on a freed record and be lost. In "alone"
    // the tail must become null, so that the 3 starts a new queue.
    kreadspecialmessage(5);
    ksendmessage(kmainthread, 3, 3);
    std::vector<message> expected;
    for (int16_t value : c.left) expected.push_back({value, uint32_t(value)});
    expected.push_back({3, 3});
    EXPECT_EQ(drain(), expected);
    EXPECT_EQ(kmainthread->th_messagetail, nullptr);
    // The record of the taken 5 has to return to the pool too, although it never came out through
    // drain().
    EXPECT_EQ(free_records(), 10u);
}

INSTANTIATE_TEST_SUITE_P(messages, special_taken,
                         ::testing::Values(special_case{"first", {5, 1, 2}, {1, 2}},
                                           special_case{"between", {1, 5, 2}, {1, 2}},
                                           special_case{"last", {1, 2, 5}, {1, 2}},
                                           special_case{"alone", {5}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(messages, a_special_wait_for_zero_ends_with_any_message_which_stays_queued) {
    receiver = rt_newthread(
        +[](uintptr_t) {
            // Zero is also what th_messagewait holds when no special value is awaited, so here any
            // message ends the wait. It is not used up: the 8 is still there to drain.
            kreadspecialmessage(0);
            kernel_test::note(std::to_string(drain().size()));
        },
        0, 1024, 64, "zero");
    YIELD();
    ksendmessage(receiver, 8, 0);
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"1"});
    // The search of the queue does compare with zero as a value: it passes over the 2 and takes
    // only the 0.
    if constexpr (variant::special_wait_scans_queue) {
        ksendmessage(kmainthread, 2, 0);
        ksendmessage(kmainthread, 0, 0);
        kreadspecialmessage(0);  // takes the queued 0 at once
        EXPECT_EQ(drain(), (std::vector<message>{{2, 0}}));
    }
}

TEST_F(messages, with_the_pool_exhausted_nothing_is_delivered_not_even_a_wake_up) {
    receiver = rt_newthread(+[](uintptr_t) { kreadspecialmessage(6); }, 0, 1024, 64, "waiter");
    YIELD();
    while (kfreemessages) ksendmessage(kmainthread, 1, 0);
    // send() gives -1 where ksendmessage returns nothing; the receiver's list then has to show
    // whether the message arrived.
    const int none = variant::cordwell ? -1 : 0;
    const int one = variant::cordwell ? -1 : 1;
    // A matching message never stays in the queue, yet the send needs a free record even for that,
    // so the thread goes on waiting for 6.
    EXPECT_EQ(send(receiver, int16_t(6), uint32_t(0)), none);
    EXPECT_EQ(receiver->th_head, &kwait);
    EXPECT_EQ(receiver->th_messagewait, 6);
    // Draining returns all ten records, and the same send now succeeds.
    EXPECT_EQ(drain().size(), 10u);
    EXPECT_EQ(send(receiver, int16_t(6), uint32_t(0)), one);
    EXPECT_EQ(receiver->th_head, &krun);
}

TEST_F(messages, a_writer_waits_for_a_free_record) {
    while (kfreemessages) ksendmessage(kmainthread, 1, 0);
    receiver = kmainthread;
    rt_newthread(
        +[](uintptr_t) {
            kwritemessage(receiver, 42, 4242);
            kernel_test::note("written");
        },
        0, 1024, 64, "writer");
    YIELD();
    // The second turn shows that the writer goes on waiting, not that it merely had not started.
    YIELD();
    EXPECT_TRUE(kernel_test::trace().empty());
    int16_t value;
    uint32_t data;
    // Taking one message frees one record, which the writer uses on its next turn: nine old
    // messages remain, with 42 behind them.
    ASSERT_EQ(kgetmessage(&value, &data), 1);
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"written"});
    std::vector<message> left = drain();
    ASSERT_EQ(left.size(), 10u);
    EXPECT_EQ(left.back(), (message{42, 4242}));
}

TEST_F(messages, an_end_message_with_a_null_receiver_goes_to_the_creator) {
    rt_newthread(+[](uintptr_t) { kmessage_on_exit(nullptr, 9, 42); }, 0, 1024, 64, "child");
    // One turn is enough for the child to register its message and end; the main thread created
    // it, so the message arrives here.
    YIELD();
    EXPECT_EQ(drain(), (std::vector<message>{{9, 42}}));
}

TEST_F(messages, a_thread_ended_by_destroy_sends_no_end_message_and_returns_its_queue) {
    receiver = rt_newthread(
        +[](uintptr_t) {
            kmessage_on_exit(nullptr, 9, 42);
            // Nobody sends 99, so the child stays alive with the 1 and the 2 in its queue, which
            // leaves eight records free until it is destroyed.
            kreadspecialmessage(99);
        },
        0, 1024, 64, "child");
    YIELD();
    ksendmessage(receiver, 1, 0);
    ksendmessage(receiver, 2, 0);
    EXPECT_EQ(free_records(), 8u);
    kdestroythread(receiver);
    EXPECT_EQ(free_records(), 10u);
    EXPECT_TRUE(drain().empty());
}

// A small heap makes the pool request impossible to meet. The kernel is not started in the set-up,
// so that the test can measure the free memory first.
class message_pool : public kernel_test {
protected:
    pc::machine_options options() override {
        pc::machine_options small;
        small.heap_bytes = 8192;
        return small;
    }
};

TEST_F(message_pool, a_pool_larger_than_the_heap_takes_half_the_free_memory) {
    const uint32_t before = kcorefree();
    rt_init(100000);
    const unsigned records = free_records();
    EXPECT_GT(records, 0u);
    EXPECT_LE(records * sizeof(msg_x), before / 2);
    // The pool may fall short of half by up to 1024 bytes. With 8000 bytes free, the records would
    // have to fill between 2976 and 4000.
    EXPECT_GE(records * sizeof(msg_x), before / 2 - 1024);
}

}  // namespace
