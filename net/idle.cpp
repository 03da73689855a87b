#include "net/idle.h"

#include "pc/cpu.h"

uint64_t net_activity_mark() { return pc::activity_count(); }

void net_note_progress() { pc::note_activity(); }

void net_idle_since(uint64_t mark) {
    // With interrupts off nothing could end the wait.
    if (pc::activity_count() == mark && (pc::get_flags() & pc::flag_interrupt)) pc::halt();
}
