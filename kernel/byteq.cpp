// Bounded byte queues between one producer and one consumer, either of
// which may be an interrupt handler.
#include "kernel/internal.h"
#include "kernel/rtos.h"

namespace {

uint16_t next_index(const bq_str* q, uint16_t index) {
    return uint16_t(index + 1 == q->bq_size ? 0 : index + 1);
}

// Wakes the thread parked in *slot, if any, with `value`. Interrupts off.
void wake_slot(thread_x** slot, int16_t value) {
    thread_x* waiter = *slot;
    if (!waiter) return;
    *slot = nullptr;
    waiter->th_bq = nullptr;
    ksendmessage(waiter, value, 0);
}

// After a byte went in: the data notification, then the parked reader.
void after_put(bq_str* q) {
    if (q->bq_msg_waiting) ksendmessage(q->bq_msg_waiting, msg_data_waiting, 0);
    uint16_t flags;
    rt_cpu_block(&flags);
    wake_slot(&q->bq_recvwait, msg_data_waiting);
    rt_cpu_unblock(&flags);
}

// After a byte came out: the parked writer, then the space notification.
void after_get(bq_str* q) {
    uint16_t flags;
    rt_cpu_block(&flags);
    wake_slot(&q->bq_sendwait, msg_space_avail);
    rt_cpu_unblock(&flags);
    if (q->bq_msg_avail) ksendmessage(q->bq_msg_avail, msg_space_avail, 0);
}

// Parks the caller in *slot and waits for `value`. Called with interrupts
// off, right after the test that found the queue full or empty, so a byte
// that an interrupt handler moves in between cannot go unnoticed: the
// handler either came before the test or finds the caller parked.
void park(bq_str* q, thread_x** slot, int16_t value, uint16_t* flags) {
    kcurthread->th_bq = q;
    *slot = kcurthread;
    kernel::await_value(value, flags);
}

}  // namespace

bq_str* bq_new(uint16_t size) {
    // A queue of no bytes has no slot to index.
    if (!size) return nullptr;
    auto* bytes = static_cast<uint8_t*>(kcalloc(size, 1));
    if (!bytes) return nullptr;
    auto* q = static_cast<bq_str*>(kcalloc(1, sizeof(bq_str)));
    if (!q) {
        kfree(bytes);
        return nullptr;
    }
    q->bq_size = size;
    q->bq_queue = bytes;
    return q;
}

void bq_free(bq_str* q) {
    kfree(q->bq_queue);
    kfree(q);
}

void bq_put_nowait(bq_str* q, uint8_t c) {
    uint16_t flags;
    rt_cpu_block(&flags);
    q->bq_queue[q->bq_head] = c;
    const uint16_t next = next_index(q, q->bq_head);
    if (next == q->bq_tail) {
        rt_cpu_unblock(&flags);
        return;
    }
    q->bq_head = next;
    rt_cpu_unblock(&flags);
    after_put(q);
}

int16_t bq_get_nowait(bq_str* q, uint8_t* p) {
    uint16_t flags;
    rt_cpu_block(&flags);
    if (q->bq_head == q->bq_tail) {
        rt_cpu_unblock(&flags);
        return 0;
    }
    *p = q->bq_queue[q->bq_tail];
    q->bq_tail = next_index(q, q->bq_tail);
    rt_cpu_unblock(&flags);
    after_get(q);
    return 1;
}

void bq_put(bq_str* q, uint8_t c) {
    for (;;) {
        uint16_t flags;
        rt_cpu_block(&flags);
        const uint16_t head = q->bq_head;
        const uint16_t next = next_index(q, head);
        if (next != q->bq_tail) {
            rt_cpu_unblock(&flags);
            // The only writer may move the head with interrupts on: the
            // byte is in place before the index makes it visible.
            q->bq_queue[head] = c;
            q->bq_head = next;
            break;
        }
        park(q, &q->bq_sendwait, msg_space_avail, &flags);
    }
    after_put(q);
}

int16_t bq_get(bq_str* q, uint8_t* p) {
    for (;;) {
        uint16_t flags;
        rt_cpu_block(&flags);
        if (q->bq_head != q->bq_tail) {
            *p = q->bq_queue[q->bq_tail];
            q->bq_tail = next_index(q, q->bq_tail);
            rt_cpu_unblock(&flags);
            break;
        }
        park(q, &q->bq_recvwait, msg_data_waiting, &flags);
    }
    after_get(q);
    return 1;
}

uint16_t bq_count(bq_str* q) {
    uint16_t flags;
    rt_cpu_block(&flags);
    uint16_t count;
    if (q->bq_head == q->bq_tail) count = 0;
    else if (q->bq_head > q->bq_tail) count = uint16_t(q->bq_head - q->bq_tail);
    else count = uint16_t(q->bq_head + q->bq_size - q->bq_tail);
    rt_cpu_unblock(&flags);
    return count;
}

void bq_notify(bq_str* q, uint16_t kind) {
    if (kind == bq_kind_data) q->bq_msg_waiting = kcurthread;
    else if (kind == bq_kind_space) q->bq_msg_avail = kcurthread;
    if (q->bq_msg_waiting && q->bq_head != q->bq_tail) ksendmessage(q->bq_msg_waiting, msg_data_waiting, 0);
    else if (q->bq_msg_avail) ksendmessage(q->bq_msg_avail, msg_space_avail, 0);
}
