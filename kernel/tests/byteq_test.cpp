// Bounded byte queues between threads and interrupt handlers.
#include <string>

#include "kernel/tests/kernel_test.h"
#include "pc/cpu.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

// Checks a small ring of bytes from both ends: plain puts and takes, messages to a registered
// thread, and threads that block until the other side acts. Each test gets a started kernel and a
// queue of four slots. Thread entries and the interrupt handler take no captures, so they reach
// that queue through shared_queue, which a test must set before it starts them. New threads first
// run when the main thread yields, so a YIELD comes before each look at what they did.
class byteq : public kernel_test {
protected:
    bq_str* q = nullptr;
    void SetUp() override {
        kernel_test::SetUp();
        rt_init(10);
        q = bq_new(4);
        ASSERT_NE(q, nullptr);
    }
};

// Messages queued for the caller, as "value" texts.
std::vector<std::string> queued_values() {
    std::vector<std::string> values;
    int16_t value;
    uint32_t data;
    while (kgetmessage(&value, &data)) values.push_back(std::to_string(value));
    return values;
}

TEST_F(byteq, a_queue_of_four_holds_three_bytes_and_drops_the_fourth) {
    // One of the four slots stays empty, so that equal indices can only mean an empty queue. The
    // put of 'd' finds the ring full and returns without storing it.
    for (uint8_t c : {'a', 'b', 'c', 'd'}) bq_put_nowait(q, c);
    EXPECT_EQ(bq_count(q), 3);
    uint8_t c = 0;
    std::string out;
    while (bq_get_nowait(q, &c)) out += char(c);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(bq_get_nowait(q, &c), 0);
}

TEST_F(byteq, the_count_follows_the_indices_around_the_ring) {
    // The count is head minus tail, modulo the four slots: head 1 and tail 3 give -2, which wraps
    // to 2, and head 0 with tail 1 gives 3.
    struct {
        uint16_t head, tail, count;
    } cases[] = {{0, 0, 0}, {3, 1, 2}, {1, 3, 2}, {0, 1, 3}, {3, 0, 3}};
    for (const auto& c : cases) {
        q->bq_head = c.head;
        q->bq_tail = c.tail;
        EXPECT_EQ(bq_count(q), c.count) << c.head << "," << c.tail;
    }
}

TEST_F(byteq, taking_from_an_empty_queue_sends_nothing) {
    bq_notify(q, bq_kind_space);
    // Draining here means that whatever is found at the end can only come from the failed take.
    queued_values();  // the immediate report
    q->bq_msg_waiting = nullptr;
    uint8_t c;
    EXPECT_EQ(bq_get_nowait(q, &c), 0);
    EXPECT_TRUE(queued_values().empty());
}

TEST_F(byteq, registering_for_space_reports_at_once_and_for_data_only_when_there_is_some) {
    bq_notify(q, bq_kind_data);
    EXPECT_TRUE(queued_values().empty());
    bq_put_nowait(q, 'x');
    EXPECT_EQ(queued_values(), std::vector<std::string>{"1"});
    // The queue holds 'x' and still has room, yet the report is 1 for data and not 2 for space.
    // Taking 'x' then sends the 2.
    bq_notify(q, bq_kind_space);
    EXPECT_EQ(queued_values(), std::vector<std::string>{"1"});  // data waits for a registered reader
    uint8_t c;
    bq_get_nowait(q, &c);
    EXPECT_EQ(queued_values(), std::vector<std::string>{"2"});
    bq_notify(q, bq_kind_space);
    EXPECT_EQ(queued_values(), std::vector<std::string>{"2"});
}

bq_str* shared_queue = nullptr;

void read_one(uintptr_t) {
    uint8_t c = 0;
    bq_get(shared_queue, &c);
    kernel_test::note(std::string("got ") + char(c));
}

// The interrupt handler of line 5 feeds the queue.
void irq5_handler(pc::registers&) {
    // A handler has no thread of its own to suspend, so it uses the put that never waits.
    bq_put_nowait(shared_queue, 'i');
    // Until the controller gets this end-of-interrupt command it holds back further interrupts of
    // this line and of lower priority.
    pc::outportb(pc::pic_master_command, pc::pic_eoi);
}

TEST_F(byteq, a_reader_blocked_on_an_empty_queue_resumes_when_a_handler_puts_a_byte) {
    shared_queue = q;
    thread_x* reader = rt_newthread(read_one, 0, 1024, 64, "reader");
    YIELD();
    EXPECT_EQ(q->bq_recvwait, reader);
    EXPECT_EQ(reader->th_bq, q);
    pc::native_entry entry;
    pc::make_native_entry(entry, irq5_handler);
    const pc::far_address old = rt_enableirq(5, &entry);
    pc::raise_irq(5);
    pc::interrupt_point();
    // Both links are already gone before the reader runs again: the put inside the handler undoes
    // the wait, and the YIELD below only lets the reader finish its bq_get.
    EXPECT_EQ(q->bq_recvwait, nullptr);
    EXPECT_EQ(reader->th_bq, nullptr);
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"got i"});
    // The old vector goes back while entry, a local of this test, still exists.
    rt_disableirq(5, old);
}

struct take_case {
    const char* name;
    bool waiting;  // take with bq_get (else bq_get_nowait)
};

class byteq_writer : public byteq, public ::testing::WithParamInterface<take_case> {};

TEST_P(byteq_writer, a_writer_blocked_on_a_full_queue_resumes_when_a_byte_is_taken) {
    shared_queue = q;
    for (uint8_t c : {'a', 'b', 'c'}) bq_put_nowait(q, c);
    thread_x* writer = rt_newthread(
        +[](uintptr_t) {
            bq_put(shared_queue, 'd');
            kernel_test::note("put");
        },
        0, 1024, 64, "writer");
    // Three bytes fill the ring, so the writer blocks inside bq_put with 'd' still in hand.
    YIELD();
    EXPECT_EQ(q->bq_sendwait, writer);
    uint8_t c = 0;
    if (GetParam().waiting) bq_get(q, &c);
    else bq_get_nowait(q, &c);
    EXPECT_EQ(c, 'a');
    // Taking 'a' freed a slot; the writer now completes its put, and 'd' lands behind 'b' and 'c'.
    YIELD();
    EXPECT_EQ(kernel_test::trace(), std::vector<std::string>{"put"});
    std::string rest;
    while (bq_get_nowait(q, &c)) rest += char(c);
    EXPECT_EQ(rest, "bcd");
}

INSTANTIATE_TEST_SUITE_P(byteq, byteq_writer,
                         ::testing::Values(take_case{"nowait", false}, take_case{"waiting", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(byteq, ending_a_waiting_thread_clears_the_slot_that_names_it) {
    shared_queue = q;
    thread_x* reader = rt_newthread(read_one, 0, 1024, 64, "reader");
    YIELD();
    ASSERT_EQ(q->bq_recvwait, reader);
    // If the slot kept the pointer, the next put would try to wake a thread that no longer exists.
    kdestroythread(reader);
    EXPECT_EQ(q->bq_recvwait, nullptr);
    bq_put_nowait(q, 'z');  // nobody to wake
    EXPECT_EQ(bq_count(q), 1);
}

TEST_F(byteq, a_queue_of_no_bytes_is_refused) { EXPECT_EQ(bq_new(0), nullptr); }

}  // namespace
