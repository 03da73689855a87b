// The processor: flags, the vector table, running code at a far address,
// software interrupts and hardware interrupt delivery.
//
// Delivery may run a handler that switches threads; the switch comes back
// to the interrupted code only when the kernel resumes that thread, possibly
// after other deliveries on other stacks. So everything a delivery must
// restore lives in locals on the interrupted stack, never in globals.
#include "pc/cpu.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "pc/clock.h"
#include "pc/device_callbacks.h"
#include "pc/fault.h"
#include "pc/host.h"
#include "pc/idle.h"
#include "pc/pic.h"

extern "C" {
pc_cpu_state pc_cpu = {0x0202, 0, pc::interrupt_points_per_check, 0};
}

namespace pc {

namespace {

// 8086 flags with bit 1 (always set) and IF, as DOS starts a program.
constexpr uint16_t power_on_flags = 0x0202;
constexpr uint64_t fd_poll_interval_ns = 100000;

const uint8_t iret_entry[1] = {stub_iret};
far_address vectors[256];
std::unordered_map<far_address, native_entry*> native_entries;
uint64_t delivered = 0;
uint64_t last_fd_poll_ns = 0;

// Runs the code at `address` with the block; `vector` names it in a fault
// message (-1 when the code was reached by a far call).
void run_code(far_address address, registers& regs, int vector) {
    if (address == nullptr) {
        if (vector >= 0)
            machine_fault("jump to 0000:0000 through vector %02Xh", vector);
        machine_fault("far call to 0000:0000");
    }
    auto native = native_entries.find(address);
    if (native != native_entries.end()) {
        native->second->routine(regs);
        return;
    }
    const uint8_t* code = static_cast<const uint8_t*>(address);
    if (code[0] == stub_iret)
        return;
    if (code[0] == stub_pushf && code[1] == stub_call_far && code[stub_iret_offset] == stub_iret) {
        void (*routine)();
        std::memcpy(&routine, code + stub_routine_offset, sizeof routine);
        if (routine != nullptr) {
            // pushf; call far: the routine's own IRET gives back the flags
            // pushed here; the stub's IRET is the caller's to do.
            const uint16_t pushed = pc_cpu.flags;
            routine();
            pc_cpu.flags = pushed;
            return;
        }
    }
    char through[32] = "";
    if (vector >= 0)
        std::snprintf(through, sizeof through, " through vector %02Xh", vector);
    machine_fault("wild jump to %p%s: code bytes %02X %02X %02X are neither a native entry, a far-call stub nor IRET",
                  address, through, code[0], code[1], code[2]);
}

// INTA and the interrupt's own push of the flags, the handler on the
// current stack with IF = 0, then the IRET that restores the flags.
void deliver(int vector) {
    const uint16_t interrupted = pc_cpu.flags;
    pc_cpu.flags = uint16_t(interrupted & ~flag_interrupt);
    ++delivered;
    note_activity();
    registers scratch;
    scratch.flags = interrupted;
    run_code(vectors[vector], scratch, vector);
    pc_cpu.flags = interrupted;
}

}  // namespace

void make_native_entry(native_entry& entry, interrupt_routine routine) {
    if (routine == nullptr)
        machine_fault("make_native_entry without a routine");
    entry.routine = routine;
    native_entries[entry.code] = &entry;
}

far_address get_vector(uint8_t number) { return vectors[number]; }

void set_vector(uint8_t number, far_address address) { vectors[number] = address; }

void int86(uint8_t number, registers& regs) {
    interrupt_point();
    const uint16_t caller = pc_cpu.flags;
    regs.flags = caller;
    pc_cpu.flags = uint16_t(caller & ~flag_interrupt);
    run_code(vectors[number], regs, number);
    pc_cpu.flags = caller;
}

void call_interrupt(far_address address, registers& regs) {
    const uint16_t pushed = pc_cpu.flags;
    run_code(address, regs, -1);
    pc_cpu.flags = pushed;
}

void call_interrupt(far_address address) {
    registers scratch;
    scratch.flags = pc_cpu.flags;
    call_interrupt(address, scratch);
}

bool device_callbacks::running = false;
uint64_t device_callbacks::closed_ns = 0;
uint64_t device_callbacks::opened_ns = 0;

void service_host(host_poll poll) {
    if (device_callbacks::running)
        return;
    // Only device work runs from here (due events, descriptor callbacks and
    // the poll itself): none of it is the program's time.
    device_callbacks guard;
    run_due_events();
    if (poll == host_poll::by_the_wait || !watching_fds())
        return;
    if (poll == host_poll::now || host_monotonic_ns() - last_fd_poll_ns >= fd_poll_interval_ns)
        poll_host_fds(0);
}

bool poll_host_fds(uint64_t timeout_ns) {
    const bool ran = poll_fds(timeout_ns);
    last_fd_poll_ns = host_monotonic_ns();
    return ran;
}

void deliver_pending() {
    while ((pc_cpu.flags & flag_interrupt) && pic_pending()) {
        const int vector = pic_acknowledge();
        if (vector < 0)
            break;
        deliver(vector);
    }
}

void interrupt_point_slow() {
    if (device_callbacks::running) {
        // A callback that does port I/O gets no interrupt inside itself;
        // the first interrupt point after the callbacks delivers it.
        pc_cpu.countdown = 0;
        return;
    }
    pc_cpu.countdown = interrupt_points_per_check;
    take_host_signal();
    service_host(host_poll::when_due);
    deliver_pending();
}

uint64_t interrupts_delivered() { return delivered; }

void cpu_reset() {
    pc_cpu.flags = power_on_flags;
    pc_cpu.countdown = interrupt_points_per_check;
    for (far_address& vector : vectors)
        vector = iret_entry;
    native_entries.clear();
    delivered = 0;
    last_fd_poll_ns = 0;
    device_callbacks::reset();
    idle_reset();
}

}  // namespace pc
