// Per-thread message queues over the fixed pool of records.
#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/cpu.h"

// Moves records between one shared free list and a first-in, first-out queue per thread. A send
// pops the free list's head, appends it to the receiver's queue and wakes a receiver waiting for
// any message; a read unlinks the record and pushes it back. A wait for one particular value is
// ended without queuing anything. Waiting threads restore the interrupt state before they yield.
msg_x* kfreemessages = nullptr;

namespace {

void free_record(msg_x* record) {
    record->m_next = kfreemessages;
    kfreemessages = record;
}

}  // namespace

void ksendmessagebuffer(thread_x* receiver, int16_t value, uint32_t data, msg_x* record) {
    // The cast matches how await_value stores the value: -1 is held as 65535, which a plain
    // int16_t never equals.
    if (value != 0 && receiver->th_messagewait == uint16_t(value)) {
        // The special wake-up: nothing is queued, the record stays free.
        receiver->th_messagewait = 0;
        receiver->th_status &= uint16_t(~th_status_msgwait);
        kernel::make_ready(receiver);
        return;
    }
    // Popping this way is right only for the list's head; with any other record, those before it
    // would be lost.
    kfreemessages = record->m_next;
    record->m_value = value;
    record->m_data = data;
    record->m_next = nullptr;
    if (!receiver->th_messagelist) {
        receiver->th_messagelist = record;
    } else {
        msg_x* last = receiver->th_messagetail;
        if (!last)
            for (last = receiver->th_messagelist; last->m_next; last = last->m_next) {}
        last->m_next = record;
    }
    receiver->th_messagetail = record;
    // A thread awaiting 4 that is sent 1 gets it queued but sleeps on; only a wait for any message
    // (0) ends here.
    if ((receiver->th_status & th_status_msgwait) && receiver->th_messagewait == 0) {
        receiver->th_status &= uint16_t(~th_status_msgwait);
        kernel::make_ready(receiver);
    }
}

bool kernel::deliver(thread_x* receiver, int16_t value, uint32_t data) {
    receiver = or_caller(receiver);
    uint16_t flags;
    rt_cpu_block(&flags);
    const bool delivered = kfreemessages != nullptr;
    if (delivered) ksendmessagebuffer(receiver, value, data, kfreemessages);
    rt_cpu_unblock(&flags);
    return delivered;
}

variant::send_result ksendmessage(thread_x* receiver, int16_t value, uint32_t data) {
    const bool delivered = kernel::deliver(receiver, value, data);
    if (delivered) pc::note_activity();
    return static_cast<variant::send_result>(delivered);
}

void kwritemessage(thread_x* receiver, int16_t value, uint32_t data) {
    receiver = kernel::or_caller(receiver);
    uint16_t flags;
    rt_cpu_block(&flags);
    // Tested again after every yield, because another thread or a handler may have taken the freed
    // record first.
    while (!kfreemessages) {
        rt_cpu_unblock(&flags);
        KERNEL_YIELD();
        rt_cpu_block(&flags);
    }
    ksendmessagebuffer(receiver, value, data, kfreemessages);
    rt_cpu_unblock(&flags);
    pc::note_activity();
}

int16_t kgetmessage(int16_t* value, uint32_t* data) {
    uint16_t flags;
    rt_cpu_block(&flags);
    msg_x* first = kcurthread->th_messagelist;
    if (!first) {
        rt_cpu_unblock(&flags);
        return 0;
    }
    *value = first->m_value;
    *data = first->m_data;
    kcurthread->th_messagelist = first->m_next;
    if (kcurthread->th_messagetail == first) kcurthread->th_messagetail = nullptr;
    free_record(first);
    rt_cpu_unblock(&flags);
    return 1;
}

int16_t kreadmessage(int16_t* value, uint32_t* data) {
    uint16_t flags;
    rt_cpu_block(&flags);
    while (!kcurthread->th_messagelist) {
        kcurthread->th_status |= th_status_msgwait;
        // Suspending before interrupts return lets a message arriving just afterwards find the
        // thread waiting and make it ready, so no wake-up is lost.
        ksuspend(kcurthread);
        rt_cpu_unblock(&flags);
        KERNEL_YIELD();
        rt_cpu_block(&flags);
    }
    rt_cpu_unblock(&flags);
    return kgetmessage(value, data);
}

void kreadspecialmessage(int16_t value) {
    uint16_t flags;
    rt_cpu_block(&flags);
    if constexpr (variant::special_wait_scans_queue) {
        msg_x* before = nullptr;
        for (msg_x* m = kcurthread->th_messagelist; m; before = m, m = m->m_next) {
            if (m->m_value != value) continue;
            if (before) before->m_next = m->m_next;
            else kcurthread->th_messagelist = m->m_next;
            // With 7 then 4 queued, taking 4 moves the tail back to 7; taking a sole message
            // leaves it null.
            if (kcurthread->th_messagetail == m) kcurthread->th_messagetail = before;
            free_record(m);
            rt_cpu_unblock(&flags);
            return;
        }
    }
    // Interrupts stay off from the scan to the wait, so a match cannot be queued unseen in
    // between.
    kernel::await_value(value, &flags);
}

void kernel::await_value(int16_t value, uint16_t* flags) {
    kcurthread->th_messagewait = uint16_t(value);
    kcurthread->th_status |= th_status_msgwait;
    ksuspend(kcurthread);
    rt_cpu_unblock(flags);
    KERNEL_YIELD();
}

// Only noted here; thread_main sends it after the thread function returns, so a later call
// replaces an earlier one.
void kmessage_on_exit(thread_x* receiver, int16_t value, uint32_t data) {
    kcurthread->th_end_thread = receiver ? receiver : kcurthread->th_parent;
    kcurthread->th_end_value = value;
    kcurthread->th_end_data = data;
}

void kfreeallmessages(thread_x* thread) {
    msg_x* first = thread->th_messagelist;
    if (!first) return;
    msg_x* last = first;
    while (last->m_next) last = last->m_next;
    uint16_t flags;
    rt_cpu_block(&flags);
    // The whole chain goes in front: queue a, b and free list f become a, b, f.
    last->m_next = kfreemessages;
    kfreemessages = first;
    thread->th_messagelist = nullptr;
    thread->th_messagetail = nullptr;
    rt_cpu_unblock(&flags);
}
