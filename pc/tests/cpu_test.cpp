// The CPU: when hardware interrupts are delivered, the flags handlers run
// with, nesting, software interrupts and the kinds of code a vector can
// point at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace {

// What the handlers did, in order. Handlers are plain functions without captures, so they report
// through these globals.
std::vector<std::string> events;
uint16_t flags_in_handler = 0;

// Ends the service of the current line. Until then the controller holds back that line and the
// less urgent ones, even with IF set.
void eoi() { pc::outportb(pc::pic_master_command, pc::pic_eoi); }

// Handlers that only note their line and end with an EOI.
void note_irq1(pc::registers&) {
    events.push_back("irq1");
    eoi();
}
void note_irq3(pc::registers&) {
    events.push_back("irq3");
    eoi();
}

class cpu : public ::testing::Test {
protected:
    // Members rather than locals of install(), because the vector table keeps their addresses. The
    // names bind nothing: some tests put line3 on vector 21h or 60h and line1 on 70h.
    pc::native_entry line3, line1;

    void SetUp() override {
        pc::reset_machine();
        events.clear();
        flags_in_handler = 0;
        // Lines 1 and 3 open; no timer ticks, which would interleave with
        // what is tested.
        pc::outportb(pc::pic_master_mask, 0xF5);
    }
    void install(pc::native_entry& entry, uint8_t vector, pc::interrupt_routine routine) {
        pc::make_native_entry(entry, routine);
        pc::set_vector(vector, &entry);
    }
};

TEST_F(cpu, hardware_interrupt_waits_while_interrupts_are_disabled) {
    install(line3, 0x0B, note_irq3);
    pc::disable();
    pc::raise_irq(3);
    for (int i = 0; i < 1000; ++i)
        pc::inportb(0x300);  // interrupt points, but IF = 0
    EXPECT_TRUE(events.empty());
    // Setting IF is itself an interrupt point, so the waiting request is delivered before enable()
    // returns.
    pc::enable();
    EXPECT_EQ(events, std::vector<std::string>{"irq3"});
}

TEST_F(cpu, handler_runs_with_if_clear_and_the_flags_come_back_after_it) {
    install(line3, 0x0B, [](pc::registers&) {
        flags_in_handler = pc::get_flags();
        eoi();
    });
    pc::raise_irq(3);
    pc::inportb(0x300);
    EXPECT_EQ(flags_in_handler & pc::flag_interrupt, 0);
    // Proves that the handler ran: the variable starts at 0, which would also pass the IF check
    // above.
    EXPECT_NE(flags_in_handler, 0);
    EXPECT_NE(pc::get_flags() & pc::flag_interrupt, 0);
    EXPECT_EQ(pc::interrupts_delivered(), 1u);
}

TEST_F(cpu, more_urgent_interrupt_nests_once_the_handler_enables) {
    install(line3, 0x0B, [](pc::registers&) {
        events.push_back("irq3 start");
        pc::raise_irq(1);
        events.push_back("irq3 enables");
        pc::enable();
        events.push_back("irq3 end");
        eoi();
    });
    install(line1, 0x09, note_irq1);
    pc::raise_irq(3);
    pc::inportb(0x300);
    EXPECT_EQ(events, (std::vector<std::string>{"irq3 start", "irq3 enables", "irq1", "irq3 end"}));
}

TEST_F(cpu, more_urgent_interrupt_waits_for_the_handler_that_keeps_if_clear) {
    install(line3, 0x0B, [](pc::registers&) {
        events.push_back("irq3 start");
        pc::raise_irq(1);
        pc::inportb(0x300);
        events.push_back("irq3 end");
        eoi();
    });
    install(line1, 0x09, note_irq1);
    pc::raise_irq(3);
    pc::inportb(0x300);
    EXPECT_EQ(events, (std::vector<std::string>{"irq3 start", "irq3 end", "irq1"}));
}

TEST_F(cpu, less_urgent_interrupt_does_not_nest_before_the_eoi) {
    install(line1, 0x09, [](pc::registers&) {
        events.push_back("irq1 start");
        pc::raise_irq(3);
        pc::enable();
        events.push_back("irq1 eoi");
        eoi();  // the write is an interrupt point: irq3 comes in here
        events.push_back("irq1 end");
    });
    install(line3, 0x0B, note_irq3);
    pc::raise_irq(1);
    pc::inportb(0x300);
    EXPECT_EQ(events, (std::vector<std::string>{"irq1 start", "irq1 eoi", "irq3", "irq1 end"}));
}

TEST_F(cpu, set_flags_with_if_is_an_interrupt_point) {
    install(line3, 0x0B, note_irq3);
    const uint16_t saved = pc::get_flags();
    pc::disable();
    pc::raise_irq(3);
    // Loading flags with IF clear delivers nothing; loading the saved flags, which have IF set,
    // delivers the request at once.
    pc::set_flags(uint16_t(saved & ~pc::flag_interrupt));
    EXPECT_TRUE(events.empty());
    pc::set_flags(saved);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(cpu, software_interrupt_passes_registers_both_ways) {
    install(line3, 0x21, [](pc::registers& regs) {
        // get_flags() reads the CPU's flags inside the handler, with IF cleared by the interrupt.
        // regs.flags is separate: it holds what the caller gets back, which is how carry is
        // returned below.
        flags_in_handler = pc::get_flags();
        EXPECT_EQ(regs.ah(), 0x3D);
        EXPECT_STREQ(static_cast<const char*>(regs.ds_dx), "C:\\TCP.CFG");
        regs.ax = 5;  // a handle
        regs.flags |= pc::flag_carry;
        regs.es_bx = &events;
    });
    pc::registers regs;
    regs.set_ah(0x3D);
    regs.set_al(0x00);
    char name[] = "C:\\TCP.CFG";
    regs.ds_dx = name;
    pc::int86(0x21, regs);
    EXPECT_EQ(regs.ax, 5);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.es_bx, &events);
    EXPECT_EQ(flags_in_handler & pc::flag_interrupt, 0);
    EXPECT_NE(pc::get_flags() & pc::flag_interrupt, 0);
}

TEST_F(cpu, software_interrupt_takes_a_pending_hardware_interrupt_first) {
    install(line3, 0x0B, note_irq3);
    // No EOI here: a software interrupt does not pass through the controller, so no line is in
    // service for it.
    install(line1, 0x21, [](pc::registers&) { events.push_back("int 21h"); });
    pc::disable();
    pc::raise_irq(3);
    pc_cpu.flags |= pc::flag_interrupt;  // as a context switch restores IF: no interrupt point yet
    pc::registers regs;
    pc::int86(0x21, regs);
    EXPECT_EQ(events, (std::vector<std::string>{"irq3", "int 21h"}));
}

// The handler leaves the flags alone, yet the stale carry is gone: the result starts from the
// CPU's current flags, not from what regs.flags held before the call.
TEST_F(cpu, software_interrupt_result_flags_start_from_the_callers) {
    install(line3, 0x60, [](pc::registers&) {});
    pc::registers regs;
    regs.flags = pc::flag_carry;  // left over from an earlier call
    pc::int86(0x60, regs);
    EXPECT_FALSE(regs.carry());
}

TEST_F(cpu, vector_never_set_points_at_iret) {
    const uint8_t* code = static_cast<const uint8_t*>(pc::get_vector(0x65));
    EXPECT_EQ(code[0], pc::stub_iret);
    pc::registers regs;
    // The value must come back unchanged, since a bare IRET touches no register.
    regs.ax = 0x1234;
    pc::int86(0x65, regs);
    EXPECT_EQ(regs.ax, 0x1234);
}

// Programs find a packet driver by the text "PKT DRVR" three bytes into its handler. Writing it
// over the entry's code bytes must not stop the entry from running, which the final int86 checks.
TEST_F(cpu, code_bytes_of_a_native_entry_are_readable_through_its_vector) {
    static const char signature[] = "PKT DRVR";
    install(line3, 0x60, [](pc::registers& regs) { regs.set_dh(0); });
    line3.code[0] = 0xEB;  // jmp short over the signature
    line3.code[1] = 0x0A;
    line3.code[2] = 0x90;
    // Eight characters without the terminator fill offsets 3 to 10. The jump counts from offset 2,
    // so 0Ah leads to 12, past them.
    std::memcpy(line3.code + 3, signature, 8);
    const uint8_t* code = static_cast<const uint8_t*>(pc::get_vector(0x60));
    EXPECT_EQ(std::memcmp(code + 3, signature, 8), 0);
    pc::registers regs;
    regs.dx = 0xFFFF;
    pc::int86(0x60, regs);
    EXPECT_EQ(regs.dh(), 0);
}

// The far-call stub as the kernel lays it out in data memory.
struct __attribute__((packed)) far_call_stub {
    // Packed, so that the pointer directly follows the two opcode bytes at offset 2; natural
    // alignment would move it to 8 on a 64-bit host. The assertions below tie the layout to the
    // offsets the CPU code uses.
    uint8_t pushf = pc::stub_pushf;
    uint8_t call = pc::stub_call_far;
    void (*routine)() = nullptr;
    uint8_t iret = pc::stub_iret;
    uint32_t unused = 0;
};
static_assert(offsetof(far_call_stub, routine) == pc::stub_routine_offset);
static_assert(offsetof(far_call_stub, iret) == pc::stub_iret_offset);

TEST_F(cpu, far_call_stub_runs_its_routine_for_hardware_and_software_interrupts) {
    far_call_stub stub;
    stub.routine = [] {
        flags_in_handler = pc::get_flags();
        events.push_back("tick");
        eoi();
        pc::enable();  // the handler's own STI; its IRET restores IF = 0
    };
    pc::set_vector(0x08, &stub);
    pc::outportb(pc::pic_master_mask, pc::inportb(pc::pic_master_mask) & ~0x01);
    pc::raise_irq(0);
    pc::inportb(0x300);
    pc::registers regs;
    pc::int86(0x08, regs);
    EXPECT_EQ(events, (std::vector<std::string>{"tick", "tick"}));
    // Recorded before the routine's own enable(), so it shows the IF the stub was entered with.
    EXPECT_EQ(flags_in_handler & pc::flag_interrupt, 0);
    EXPECT_NE(pc::get_flags() & pc::flag_interrupt, 0);
}

// Unlike int86, call_interrupt leaves IF set for the handler it calls. The handler's disable() is
// undone on return, so the caller still has IF set afterwards.
TEST_F(cpu, call_interrupt_chains_with_if_unchanged_and_restores_the_flags) {
    install(line1, 0x70, [](pc::registers& regs) {
        flags_in_handler = pc::get_flags();
        regs.bx = 7;
        pc::disable();
    });
    pc::registers regs;
    pc::call_interrupt(pc::get_vector(0x70), regs);
    EXPECT_EQ(regs.bx, 7);
    EXPECT_NE(flags_in_handler & pc::flag_interrupt, 0);
    EXPECT_NE(pc::get_flags() & pc::flag_interrupt, 0);
}

TEST_F(cpu, interrupts_count_as_activity) {
    const uint64_t before = pc::activity_count();
    pc::note_activity();
    EXPECT_EQ(pc::activity_count(), before + 1);
    // This test installs nothing on vector 0Bh, so the second count comes from the delivery
    // itself.
    pc::raise_irq(3);
    pc::inportb(0x300);
    EXPECT_EQ(pc::activity_count(), before + 2);
}

using cpu_death = cpu;

TEST_F(cpu_death, jump_into_data_stops_the_machine) {
    static const char data[] = "hello";
    pc::set_vector(0x61, data);
    pc::registers regs;
    // 68 65 6C are the letters "hel" of the data. The pattern leaves the address open because it
    // varies from run to run.
    EXPECT_DEATH(pc::int86(0x61, regs), "wild jump to .* through vector 61h: code bytes 68 65 6C");
}

TEST_F(cpu_death, null_vector_stops_the_machine) {
    pc::set_vector(0x62, nullptr);
    pc::registers regs;
    EXPECT_DEATH(pc::int86(0x62, regs), "jump to 0000:0000 through vector 62h");
}

}  // namespace

// A handler may switch threads: the kernel's switch saves the flags of the
// thread it leaves and loads those of the one it resumes, and the handler
// finishes only when its own thread is resumed. Two host contexts stand in
// for two kernel threads here.
#include <ucontext.h>
#ifdef PC_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// What a switch has to keep for a thread: its host context and its CPU flags. The stack bounds are
// for AddressSanitizer, which must be told about each change of stack.
struct thread_context {
    ucontext_t context;
    uint16_t flags = 0;
    const void* stack_bottom = nullptr;
    size_t stack_size = 0;
};

thread_context thread_a, thread_b;
alignas(16) char thread_b_stack[256 * 1024];

// The old flags must be saved before the new ones overwrite them. pc_cpu.flags is written directly
// because set_flags() is an interrupt point and could run a handler in the middle of the switch,
// still on the old stack. swapcontext returns only when something switches back to this thread.
void switch_thread(thread_context& from, thread_context& to) {
    from.flags = pc::get_flags();
    pc_cpu.flags = to.flags;  // as the kernel's context switch writes it
#ifdef PC_SANITIZED
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, to.stack_bottom, to.stack_size);
    swapcontext(&from.context, &to.context);
    __sanitizer_finish_switch_fiber(fake_stack, &from.stack_bottom, &from.stack_size);
#else
    swapcontext(&from.context, &to.context);
#endif
}

void thread_b_body() {
#ifdef PC_SANITIZED
    // B has no saved fake stack on its first entry, hence the null. The call also records the
    // bounds of A's stack, which the switch back needs.
    __sanitizer_finish_switch_fiber(nullptr, &thread_a.stack_bottom, &thread_a.stack_size);
#endif
    events.push_back(pc::get_flags() & pc::flag_interrupt ? "B runs with IF=1" : "B runs with IF=0");
    pc::raise_irq(1);
    pc::inportb(0x300);  // delivered here, on B's stack, inside A's unfinished handler
    // The last act of B: it is not resumed, so the function does not return.
    switch_thread(thread_b, thread_a);
}

TEST_F(cpu, handler_that_switches_threads_finishes_when_its_thread_is_resumed) {
    install(line3, 0x0B, [](pc::registers&) {
        events.push_back("irq3 start");
        eoi();
        switch_thread(thread_a, thread_b);
        // B ran with IF set, but A's flags were saved inside its handler, where IF was clear, and
        // they come back with A.
        events.push_back(pc::get_flags() & pc::flag_interrupt ? "irq3 resumed with IF=1" : "irq3 resumed with IF=0");
    });
    install(line1, 0x09, note_irq1);
    // makecontext only modifies a context that getcontext has already filled in.
    getcontext(&thread_b.context);
    thread_b.context.uc_stack.ss_sp = thread_b_stack;
    thread_b.context.uc_stack.ss_size = sizeof thread_b_stack;
    // With a null link, returning from thread_b_body would end the host thread, so the body has to
    // finish by switching to A.
    thread_b.context.uc_link = nullptr;
    thread_b.stack_bottom = thread_b_stack;
    thread_b.stack_size = sizeof thread_b_stack;
    thread_b.flags = pc::get_flags();  // B was switched away from with IF = 1
    makecontext(&thread_b.context, thread_b_body, 0);

    pc::raise_irq(3);
    pc::inportb(0x300);
    EXPECT_EQ(events, (std::vector<std::string>{"irq3 start", "B runs with IF=1", "irq1", "irq3 resumed with IF=0"}));
    // The handler's return, delayed by the switch, still restores the IF of the interrupted code.
    EXPECT_NE(pc::get_flags() & pc::flag_interrupt, 0);
    EXPECT_EQ(pc::interrupts_delivered(), 2u);
}

}  // namespace
