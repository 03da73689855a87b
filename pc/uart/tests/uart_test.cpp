// The 8250 model at register level, driven as a DOS serial driver drives it,
// with the test backend playing the far end of the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "pc/bios/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart/uart.h"
#include "pc/uart/backend.h"
#include "pc/uart/sim.h"

namespace pc {
namespace {

class uart_test : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        disable();  // requests stay at the PIC where the tests look at them
        sim = attach_sim(1);
    }
    void TearDown() override { reset_machine(); }

    static uart_sim_backend* attach_sim(int com) {
        auto backend = std::make_unique<uart_sim_backend>();
        uart_sim_backend* raw = backend.get();
        uart_attach(com, std::move(backend));
        return raw;
    }

    static uint16_t port(int com, uint16_t reg) { return uint16_t(uart_base_address[com - 1] + reg); }
    uint8_t in(uint16_t reg, int com = 1) { return inportb(port(com, reg)); }
    void out(uint16_t reg, uint8_t value, int com = 1) { outportb(port(com, reg), value); }

    void characters(double count, int com = 1) { advance_ns(uint64_t(count * double(uart_character_ns(com)))); }

    void program_divisor(uint16_t divisor, uint8_t lcr, int com = 1) {
        out(uart_lcr, uint8_t(in(uart_lcr, com) | uart_lcr_dlab), com);
        out(uart_dll, uint8_t(divisor), com);
        out(uart_dlm, uint8_t(divisor >> 8), com);
        out(uart_lcr, lcr, com);
    }

    static bool irq_requested(int line) { return pic_request_bits(line >= 8) & (1u << (line & 7)); }

    uart_sim_backend* sim = nullptr;
};

TEST_F(uart_test, registers_start_in_their_power_on_state) {
    EXPECT_EQ(in(uart_ier), 0x00);
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    EXPECT_EQ(in(uart_lcr), 0x03);
    EXPECT_EQ(in(uart_mcr), 0x00);
    EXPECT_EQ(in(uart_lsr), uart_lsr_thre | uart_lsr_temt);
    EXPECT_EQ(in(uart_msr) & uart_msr_inputs, uart_msr_cts | uart_msr_dsr | uart_msr_dcd);
    out(uart_scr, 0x5A);
    EXPECT_EQ(in(uart_scr), 0x5A);
    // Bits the chip does not have read as 0.
    out(uart_ier, 0xFF);
    EXPECT_EQ(in(uart_ier), 0x0F);
    out(uart_mcr, 0xE0);
    EXPECT_EQ(in(uart_mcr), 0x00);
}

TEST_F(uart_test, ports_without_a_backend_are_not_decoded) {
    EXPECT_TRUE(uart_present(1));
    EXPECT_FALSE(uart_present(4));
    EXPECT_EQ(inportb(port(4, uart_lsr)), 0xFF);
    EXPECT_EQ(inportb(port(4, uart_iir)), 0xFF);
}

TEST_F(uart_test, the_bios_com_table_lists_the_ports_that_have_a_backend) {
    attach_sim(3);
    auto table = [](int com) {
        const uint8_t* entry = real_memory(bios_com_table + 2 * uint32_t(com - 1));
        return uint16_t(entry[0] | entry[1] << 8);
    };
    EXPECT_EQ(table(1), 0x3F8);
    EXPECT_EQ(table(2), 0);
    EXPECT_EQ(table(3), 0x3E8);
    EXPECT_EQ(table(4), 0);
    uart_attach(3, nullptr);
    EXPECT_EQ(table(3), 0);
}

TEST_F(uart_test, the_divisor_latch_hides_behind_dlab) {
    out(uart_ier, uart_ier_rda);
    out(uart_lcr, 0x83);
    out(uart_dll, 0x34);
    out(uart_dlm, 0x12);
    EXPECT_EQ(in(uart_dll), 0x34);
    EXPECT_EQ(in(uart_dlm), 0x12);
    out(uart_lcr, 0x03);
    EXPECT_EQ(in(uart_ier), uart_ier_rda);
    EXPECT_EQ(sim->line_format().bits_per_second, 115200u / 0x1234);
    // Writing the divisor sent nothing down the line.
    EXPECT_EQ(sim->take_transmitted(), "");
}

struct format_case {
    uint16_t divisor;
    uint8_t lcr;
    uint32_t bits_per_second;
    uint8_t data_bits;
    uart_parity parity;
    bool two_stop_bits;
    uint64_t character_ns;
};

class uart_format_test : public uart_test, public testing::WithParamInterface<format_case> {};

TEST_P(uart_format_test, divisor_and_line_control_become_the_line_format_and_its_speed) {
    const format_case& c = GetParam();
    int changes = sim->line_format_changes();
    program_divisor(c.divisor, c.lcr);
    const uart_line_format& format = sim->line_format();
    EXPECT_EQ(format.bits_per_second, c.bits_per_second);
    EXPECT_EQ(format.data_bits, c.data_bits);
    EXPECT_EQ(format.parity, c.parity);
    EXPECT_EQ(format.two_stop_bits, c.two_stop_bits);
    EXPECT_FALSE(format.break_on);
    // One programming sequence is one change for the host, not one per write.
    EXPECT_LE(sim->line_format_changes() - changes, 1);
    EXPECT_EQ(uart_character_ns(1), c.character_ns);
}

INSTANTIATE_TEST_SUITE_P(
    formats, uart_format_test,
    testing::Values(
        // 9600 8N1: ten bits of 1/9600 s.
        format_case{12, 0x03, 9600, 8, uart_parity::none, false, 1'041'666},
        // 19200 7E1: the driver's line control 0x1A.
        format_case{6, 0x1A, 19200, 7, uart_parity::even, false, 520'833},
        // 115200 8O2: twelve bits.
        format_case{1, 0x0F, 115200, 8, uart_parity::odd, true, 104'166},
        // 5 data bits with the stop bit flag give 1.5 stop bits: 7.5 bits.
        format_case{12, 0x04, 9600, 5, uart_parity::none, true, 781'250},
        // Stick parity: mark with odd, space with even.
        format_case{384, 0x2B, 300, 8, uart_parity::mark, false, 36'666'666},
        format_case{96, 0x3A, 1200, 7, uart_parity::space, false, 8'333'333},
        // A divisor of 0 counts as 65536.
        format_case{0, 0x03, 1, 8, uart_parity::none, false, 5'688'888'888}),
    [](const testing::TestParamInfo<format_case>& info) {
        char name[40];
        std::snprintf(name, sizeof name, "divisor_%u_lcr_%02X", info.param.divisor, info.param.lcr);
        return std::string(name);
    });

TEST_F(uart_test, break_control_reaches_the_backend) {
    out(uart_lcr, 0x43);
    EXPECT_TRUE(sim->line_format().break_on);
    out(uart_lcr, 0x03);
    EXPECT_FALSE(sim->line_format().break_on);
}

TEST_F(uart_test, dtr_and_rts_follow_the_modem_control_register_except_in_loopback) {
    out(uart_mcr, uart_mcr_dtr);
    EXPECT_EQ(sim->modem_outputs(), uart_mcr_dtr);
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2);
    EXPECT_EQ(sim->modem_outputs(), uart_mcr_dtr | uart_mcr_rts);
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_loop);
    EXPECT_EQ(sim->modem_outputs(), 0);
    out(uart_mcr, 0);
    EXPECT_EQ(sim->modem_outputs(), 0);
}

TEST_F(uart_test, a_byte_takes_one_character_time_and_thr_double_buffers) {
    out(uart_rbr, 'A');
    // THR moved straight into the idle shift register.
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_thre | uart_lsr_temt), uart_lsr_thre);
    out(uart_rbr, 'B');
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_thre | uart_lsr_temt), 0);
    characters(0.99);
    EXPECT_EQ(sim->take_transmitted(), "");
    characters(0.02);
    EXPECT_EQ(sim->take_transmitted(), "A");
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_thre | uart_lsr_temt), uart_lsr_thre);
    characters(1);
    EXPECT_EQ(sim->take_transmitted(), "B");
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_thre | uart_lsr_temt), uart_lsr_thre | uart_lsr_temt);
}

TEST_F(uart_test, the_thre_interrupt_comes_when_thr_empties_and_goes_on_reading_iir_or_writing_thr) {
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    // Enabling it with THR empty interrupts at once: this starts a driver's
    // idle transmitter.
    out(uart_ier, uart_ier_thre);
    EXPECT_EQ(in(uart_iir), uart_iir_thre);
    // Reading IIR while THRE is the reported source clears it.
    EXPECT_EQ(in(uart_iir), uart_iir_none);

    out(uart_rbr, 'A');  // into the shift register: THR empty again
    EXPECT_EQ(in(uart_lsr) & uart_lsr_thre, uart_lsr_thre);
    out(uart_rbr, 'B');  // writing THR clears the pending interrupt
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    characters(1);       // A is out, B moved on: THR empty, interrupt again
    EXPECT_EQ(in(uart_iir), uart_iir_thre);
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    characters(1);       // B is out; THR was already empty, so no new one
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    EXPECT_EQ(sim->take_transmitted(), "AB");
}

TEST_F(uart_test, interrupt_identification_reports_sources_in_priority_order) {
    sim->set_receive_flow(uart_receive_flow::wire);
    out(uart_ier, uart_ier_mask);         // all four; THRE pending at once
    sim->inject("xy");
    characters(2.5);                      // y overran x: data ready and an overrun
    sim->set_modem_inputs(uart_msr_dsr | uart_msr_dcd);  // CTS dropped

    EXPECT_EQ(in(uart_iir), uart_iir_line_status);
    // Reading IIR cleared nothing: the line status is still the most urgent.
    EXPECT_EQ(in(uart_iir), uart_iir_line_status);
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_oe | uart_lsr_dr), uart_lsr_oe | uart_lsr_dr);
    EXPECT_EQ(in(uart_iir), uart_iir_received);
    EXPECT_EQ(in(uart_rbr), 'y');
    EXPECT_EQ(in(uart_iir), uart_iir_thre);
    EXPECT_EQ(in(uart_iir), uart_iir_modem_status);
    EXPECT_EQ(in(uart_msr), uart_msr_dcts | uart_msr_dsr | uart_msr_dcd);
    EXPECT_EQ(in(uart_iir), uart_iir_none);
}

TEST_F(uart_test, a_source_whose_enable_bit_is_off_is_not_reported) {
    sim->inject("x");
    characters(1.5);
    EXPECT_EQ(in(uart_lsr) & uart_lsr_dr, uart_lsr_dr);
    out(uart_ier, uart_ier_thre);
    EXPECT_EQ(in(uart_iir), uart_iir_thre);
    out(uart_ier, uart_ier_rda);
    EXPECT_EQ(in(uart_iir), uart_iir_received);
}

TEST_F(uart_test, a_byte_arriving_on_the_wire_over_an_unread_one_overruns) {
    sim->set_receive_flow(uart_receive_flow::wire);
    sim->inject("abc");
    characters(3.5);
    // The 8250 keeps the newest byte; the ones it replaced are lost.
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_dr | uart_lsr_oe), uart_lsr_dr | uart_lsr_oe);
    EXPECT_EQ(in(uart_lsr) & uart_lsr_oe, 0) << "reading LSR clears the error bits";
    EXPECT_EQ(in(uart_rbr), 'c');
    EXPECT_EQ(in(uart_lsr) & uart_lsr_dr, 0);
}

TEST_F(uart_test, loopback_sends_the_transmitter_into_the_receiver_and_can_overrun) {
    out(uart_mcr, uart_mcr_loop);
    sim->inject("z");  // the line is disconnected in loopback
    out(uart_rbr, 'A');
    out(uart_rbr, 'B');
    characters(1.01);
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_dr | uart_lsr_oe), uart_lsr_dr);
    EXPECT_EQ(in(uart_rbr), 'A');
    out(uart_rbr, 'C');
    characters(2.01);  // B and then C arrive, C over the unread B
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_dr | uart_lsr_oe), uart_lsr_dr | uart_lsr_oe);
    EXPECT_EQ(in(uart_rbr), 'C');
    EXPECT_EQ(sim->take_transmitted(), "");
    EXPECT_EQ(sim->pending_receive(), 1u);
    // Out of loopback the line's byte comes in.
    out(uart_mcr, 0);
    characters(1.01);
    EXPECT_EQ(in(uart_rbr), 'z');
}

struct loop_line_case {
    uint8_t mcr;
    uint8_t msr_inputs;
};

class uart_loop_lines_test : public uart_test, public testing::WithParamInterface<loop_line_case> {};

TEST_P(uart_loop_lines_test, loopback_wires_the_modem_outputs_to_the_inputs) {
    out(uart_mcr, uint8_t(uart_mcr_loop | GetParam().mcr));
    EXPECT_EQ(in(uart_msr) & uart_msr_inputs, GetParam().msr_inputs);
}

INSTANTIATE_TEST_SUITE_P(lines, uart_loop_lines_test,
                         testing::Values(loop_line_case{0, 0}, loop_line_case{uart_mcr_rts, uart_msr_cts},
                                         loop_line_case{uart_mcr_dtr, uart_msr_dsr},
                                         loop_line_case{uart_mcr_out1, uart_msr_ri},
                                         loop_line_case{uart_mcr_out2, uart_msr_dcd},
                                         loop_line_case{0x0F, uart_msr_inputs}),
                         [](const testing::TestParamInfo<loop_line_case>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "mcr_%02X", info.param.mcr);
                             return std::string(name);
                         });

TEST_F(uart_test, modem_status_deltas_record_changes_until_msr_is_read) {
    in(uart_msr);
    sim->set_modem_inputs(uart_msr_cts | uart_msr_dsr | uart_msr_dcd | uart_msr_ri);
    // RI coming on is no trailing edge.
    EXPECT_EQ(in(uart_msr), uart_msr_cts | uart_msr_dsr | uart_msr_dcd | uart_msr_ri);
    sim->set_modem_inputs(uart_msr_cts);
    EXPECT_EQ(in(uart_msr), uart_msr_cts | uart_msr_ddsr | uart_msr_ddcd | uart_msr_teri);
    EXPECT_EQ(in(uart_msr), uart_msr_cts);
    out(uart_ier, uart_ier_ms);
    sim->set_modem_inputs(0);
    EXPECT_EQ(in(uart_iir), uart_iir_modem_status);
    EXPECT_EQ(in(uart_msr), uart_msr_dcts);
    EXPECT_EQ(in(uart_iir), uart_iir_none);
}

TEST_F(uart_test, a_host_that_holds_bytes_back_loses_none_to_a_slow_reader) {
    std::string sent;
    for (int i = 0; i < 1000; ++i)
        sent.push_back(char('0' + i % 43));
    sim->inject(sent);
    std::string received;
    while (received.size() < sent.size()) {
        characters(3);  // the program reads far slower than the line runs
        uint8_t lsr = in(uart_lsr);
        ASSERT_EQ(lsr & uart_lsr_oe, 0) << "after " << received.size() << " bytes";
        ASSERT_TRUE(lsr & uart_lsr_dr);
        received.push_back(char(in(uart_rbr)));
    }
    EXPECT_EQ(received, sent);
}

TEST_F(uart_test, held_bytes_come_at_line_speed_while_the_reader_keeps_up) {
    sim->inject("abc");
    characters(0.99);
    EXPECT_EQ(in(uart_lsr) & uart_lsr_dr, 0);
    characters(0.02);
    EXPECT_EQ(in(uart_rbr), 'a');
    EXPECT_EQ(in(uart_lsr) & uart_lsr_dr, 0);
    characters(1);
    EXPECT_EQ(in(uart_rbr), 'b');
}

// A host wakes some time after the event it waited for; bytes that follow
// one another on the line must not each lose that time, or a fast line
// runs well below its rate (at 115200 baud a character is 87 us, about a
// host's wake-up time).
// The program answers each event as soon as it runs, and it runs only when
// the host wakes: `GetParam()` characters after the event it waited for
// (more than one: the next event falls due as well before it runs).
class uart_late_host_test : public uart_test, public testing::WithParamInterface<double> {
protected:
    static constexpr int count = 200;
    void wake_late() {
        pass_ns(next_event_ns() - now_ns() + uint64_t(GetParam() * double(uart_character_ns(1))));
        run_due_events();
    }
    // The characters between `start` and now, for `count` bytes.
    static double characters_since(uint64_t start) {
        return double(now_ns() - start) / double(uart_character_ns(1));
    }
};

TEST_P(uart_late_host_test, bytes_sent_back_to_back_keep_the_line_rate) {
    program_divisor(1, 0x03);  // 115200 baud
    std::string data, sent;
    for (int i = 0; i < count; ++i)
        data.push_back(char('A' + i % 26));
    const uint64_t start = now_ns();
    size_t written = 0;
    // A polling driver: a byte into THR whenever it is empty.
    while (sent.size() < data.size()) {
        while (written < data.size() && (in(uart_lsr) & uart_lsr_thre))
            out(uart_rbr, uint8_t(data[written++]));
        wake_late();
        sent += sim->take_transmitted();
    }
    EXPECT_EQ(sent, data);
    EXPECT_LT(characters_since(start), count + 1.0 + GetParam());

    // A byte written well after the line went idle starts when it is
    // written, not where the last one ended.
    characters(3);
    out(uart_rbr, 'z');
    characters(0.99);
    EXPECT_EQ(sim->take_transmitted(), "");
    characters(0.02);
    EXPECT_EQ(sim->take_transmitted(), "z");
}

TEST_P(uart_late_host_test, bytes_received_back_to_back_keep_the_line_rate) {
    program_divisor(1, 0x03);
    std::string data, received;
    for (int i = 0; i < count; ++i)
        data.push_back(char('a' + i % 26));
    const uint64_t start = now_ns();
    sim->inject(data);
    while (received.size() < data.size()) {
        wake_late();
        while (in(uart_lsr) & uart_lsr_dr)
            received.push_back(char(in(uart_rbr)));
    }
    EXPECT_EQ(received, data);
    EXPECT_LT(characters_since(start), count + 1.0 + GetParam());
    EXPECT_EQ(in(uart_lsr) & uart_lsr_oe, 0);
}

INSTANTIATE_TEST_SUITE_P(wake_ups, uart_late_host_test, testing::Values(0.4, 1.5),
                         [](const testing::TestParamInfo<double>& info) {
                             return info.param < 1 ? std::string("under_a_character_late")
                                                   : std::string("over_a_character_late");
                         });

// Handing a byte on can take the host a while (a write to a pseudo-terminal
// on a loaded host, several characters at 115200 baud), and the program
// cannot run meanwhile. Here the host wakes 1.5 characters after 'a' ended,
// so 'b' has ended too before the program runs, and each hand-over takes two
// characters. 'c', written as soon as the program runs after that, still
// follows 'b' without a gap: the line keeps its rate. The ends are found
// either by the host's timer events or by the program's next register read
// (GetParam()).
class uart_slow_host_test : public uart_test, public testing::WithParamInterface<bool> {};

TEST_P(uart_slow_host_test, a_host_slow_to_hand_bytes_on_does_not_make_the_programs_next_byte_late) {
    const bool found_by_a_register_read = GetParam();
    program_divisor(1, 0x03);  // 115200 baud
    const uint64_t character = uart_character_ns(1);
    out(uart_rbr, 'a');
    out(uart_rbr, 'b');
    sim->set_transmit_time(2 * character);
    pass_ns(character * 5 / 2);
    if (!found_by_a_register_read)
        run_due_events();
    ASSERT_EQ(in(uart_lsr) & uart_lsr_temt, uart_lsr_temt);
    EXPECT_EQ(sim->take_transmitted(), "ab");
    sim->set_transmit_time(0);
    out(uart_rbr, 'c');
    // 'c' ended on the line where 'b' ended plus a character, long past.
    run_due_events();
    EXPECT_EQ(sim->take_transmitted(), "c");
}

INSTANTIATE_TEST_SUITE_P(ends_found, uart_slow_host_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("by_a_register_read") : std::string("by_timer_events");
                         });

TEST_F(uart_test, thre_waits_while_the_host_cannot_take_more_and_nothing_is_lost) {
    sim->set_refusing(true);
    out(uart_ier, uart_ier_thre);
    in(uart_iir);
    out(uart_rbr, 'A');
    out(uart_rbr, 'B');
    characters(5);
    EXPECT_EQ(in(uart_lsr) & (uart_lsr_thre | uart_lsr_temt), 0);
    EXPECT_EQ(in(uart_iir), uart_iir_none);
    EXPECT_EQ(sim->take_transmitted(), "");
    sim->set_refusing(false);
    EXPECT_EQ(sim->take_transmitted(), "A");
    EXPECT_EQ(in(uart_iir), uart_iir_thre);
    characters(1.01);
    EXPECT_EQ(sim->take_transmitted(), "B");
    EXPECT_EQ(in(uart_lsr) & uart_lsr_temt, uart_lsr_temt);
}

TEST_F(uart_test, the_loop_backend_returns_every_byte_and_holds_the_transmitter_when_full) {
    uart_attach(2, make_uart_loop_backend());
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts, 2);
    EXPECT_EQ(in(uart_msr, 2) & uart_msr_inputs, uart_msr_cts | uart_msr_dsr | uart_msr_dcd);

    // Far more than the plug holds, sent without reading any back: the
    // transmitter must wait rather than drop.
    std::string sent;
    for (int i = 0; i < 5000; ++i)
        sent.push_back(char(i * 7));
    size_t written = 0;
    std::string received;
    int idle_rounds = 0;
    while (received.size() < sent.size()) {
        ASSERT_LT(idle_rounds, 10) << "stalled after " << received.size() << " bytes";
        bool progress = false;
        if (written < sent.size() && (in(uart_lsr, 2) & uart_lsr_thre)) {
            out(uart_rbr, uint8_t(sent[written++]), 2);
            progress = true;
        }
        characters(1.01, 2);
        // Start reading only once the transmitter has been held up.
        bool reading = written == sent.size() || !(in(uart_lsr, 2) & uart_lsr_thre);
        if (reading && (in(uart_lsr, 2) & uart_lsr_dr)) {
            received.push_back(char(in(uart_rbr, 2)));
            progress = true;
        }
        idle_rounds = progress ? 0 : idle_rounds + 1;
        ASSERT_EQ(in(uart_lsr, 2) & uart_lsr_oe, 0);
    }
    EXPECT_EQ(received, sent);
}

// On the real clock, with interrupts off no timer event fires and no host
// descriptor is served; the chip must move on all the same, as a polled
// driver expects.
class uart_real_clock_test : public testing::Test {
protected:
    void SetUp() override {
        machine_options options;
        options.virtual_clock = false;
        reset_machine(options);
        disable();
    }
    void TearDown() override { reset_machine(); }

    static uint8_t poll_lsr_until(uint8_t bits) {
        const uint64_t limit = host_monotonic_ns() + 200'000'000;
        uint8_t lsr;
        while (!((lsr = inportb(uart_base_address[0] + uart_lsr)) & bits) && host_monotonic_ns() < limit) {
        }
        return lsr;
    }

    static void program_115200() {
        outportb(uart_base_address[0] + uart_lcr, uart_lcr_dlab | 0x03);
        outportb(uart_base_address[0] + uart_dll, 1);  // 87 us a byte
        outportb(uart_base_address[0] + uart_dlm, 0);
        outportb(uart_base_address[0] + uart_lcr, 0x03);
    }
};

TEST_F(uart_real_clock_test, a_program_polling_with_interrupts_off_sees_its_byte_go_out) {
    auto backend = std::make_unique<uart_sim_backend>();
    uart_sim_backend* sim = backend.get();
    uart_attach(1, std::move(backend));
    program_115200();
    outportb(uart_base_address[0] + uart_rbr, 'A');
    EXPECT_TRUE(poll_lsr_until(uart_lsr_temt) & uart_lsr_temt);
    EXPECT_EQ(sim->take_transmitted(), "A");
}

TEST_F(uart_real_clock_test, a_program_polling_with_interrupts_off_gets_its_bytes_back_from_a_loop_plug) {
    uart_attach(1, make_uart_loop_backend());
    program_115200();
    std::string received;
    for (char byte : std::string("hi!")) {
        ASSERT_TRUE(poll_lsr_until(uart_lsr_thre) & uart_lsr_thre);
        outportb(uart_base_address[0] + uart_rbr, uint8_t(byte));
        ASSERT_TRUE(poll_lsr_until(uart_lsr_dr) & uart_lsr_dr) << "after '" << received << "'";
        received.push_back(char(inportb(uart_base_address[0] + uart_rbr)));
    }
    EXPECT_EQ(received, "hi!");
}

struct irq_case {
    int com;
    int line;
};

class uart_irq_test : public uart_test, public testing::WithParamInterface<irq_case> {};

TEST_P(uart_irq_test, the_interrupt_reaches_its_pic_line_only_through_out2) {
    const irq_case& c = GetParam();
    uart_sim_backend* line_sim = c.com == 1 ? sim : attach_sim(c.com);
    out(uart_ier, uart_ier_rda, c.com);
    line_sim->inject("x");
    characters(1.5, c.com);
    EXPECT_EQ(in(uart_iir, c.com), uart_iir_received);
    EXPECT_FALSE(irq_requested(c.line));
    out(uart_mcr, uart_mcr_out2, c.com);
    EXPECT_TRUE(irq_requested(c.line));
    out(uart_mcr, uart_mcr_out2 | uart_mcr_loop, c.com);
    EXPECT_FALSE(irq_requested(c.line)) << "loopback holds the OUT2 pin inactive";
    out(uart_mcr, uart_mcr_out2, c.com);
    EXPECT_TRUE(irq_requested(c.line));
    in(uart_rbr, c.com);
    EXPECT_FALSE(irq_requested(c.line));
}

INSTANTIATE_TEST_SUITE_P(ports, uart_irq_test,
                         testing::Values(irq_case{1, 4}, irq_case{2, 3}, irq_case{3, 4}, irq_case{4, 3}),
                         [](const testing::TestParamInfo<irq_case>& info) {
                             return "com" + std::to_string(info.param.com) + "_irq" + std::to_string(info.param.line);
                         });

TEST_F(uart_test, a_shared_line_stays_up_while_either_port_asserts_it) {
    uart_sim_backend* com3 = attach_sim(3);
    for (int com : {1, 3}) {
        out(uart_ier, uart_ier_rda, com);
        out(uart_mcr, uart_mcr_out2, com);
    }
    sim->inject("a");
    com3->inject("b");
    characters(1.5);
    EXPECT_TRUE(irq_requested(4));
    EXPECT_EQ(in(uart_rbr, 1), 'a');
    EXPECT_TRUE(irq_requested(4));
    EXPECT_EQ(in(uart_rbr, 3), 'b');
    EXPECT_FALSE(irq_requested(4));
}

// A driver's interrupt routine, as a serial driver writes one: serve the
// port until IIR shows nothing pending, then end the interrupt.
uint8_t handled_byte;
int handler_calls;

void com1_handler(registers&) {
    ++handler_calls;
    for (;;) {
        uint8_t id = uint8_t(inportb(uart_base_address[0] + uart_iir) & 0x07);
        if (id & uart_iir_none)
            break;
        if (id == uart_iir_received)
            handled_byte = inportb(uart_base_address[0] + uart_rbr);
        else if (id == uart_iir_line_status)
            inportb(uart_base_address[0] + uart_lsr);
        else if (id == uart_iir_modem_status)
            inportb(uart_base_address[0] + uart_msr);
    }
    outportb(pic_master_command, pic_eoi);
}

TEST_F(uart_test, a_received_byte_interrupts_the_cpu_through_the_pic) {
    static native_entry entry;
    make_native_entry(entry, com1_handler);
    far_address previous = get_vector(0x0C);
    set_vector(0x0C, &entry);
    handled_byte = 0;
    handler_calls = 0;
    outportb(pic_master_mask, uint8_t(inportb(pic_master_mask) & ~0x10));
    out(uart_ier, uart_ier_rda);
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2);
    sim->inject("Q");
    characters(1.5);
    EXPECT_EQ(handler_calls, 0) << "interrupts are off";
    enable();
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handled_byte, 'Q');
    EXPECT_EQ(pic_in_service_bits(false) & 0x10, 0);
    disable();
    set_vector(0x0C, previous);
}

// The PC_COMn variables, saved and put back around each case.
class uart_settings_test : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        for (int com = 1; com <= uart_port_count; ++com) {
            const char* value = std::getenv(name(com).c_str());
            saved[com - 1] = value ? std::optional<std::string>(value) : std::nullopt;
            set(com, "none");
        }
    }
    void TearDown() override {
        for (int com = 1; com <= uart_port_count; ++com) {
            if (saved[com - 1])
                setenv(name(com).c_str(), saved[com - 1]->c_str(), 1);
            else
                unsetenv(name(com).c_str());
        }
        reset_machine();
    }
    static std::string name(int com) { return "PC_COM" + std::to_string(com); }
    static void set(int com, const char* value) { setenv(name(com).c_str(), value, 1); }

    std::optional<std::string> saved[uart_port_count];
};

TEST_F(uart_settings_test, unset_variables_give_the_terminal_server_ptys_on_com1_to_com3_and_no_com4) {
    for (int com = 1; com <= uart_port_count; ++com)
        unsetenv(name(com).c_str());
    uart_port_settings settings = uart_settings_from_environment("cordwell");
    for (int com = 1; com <= 3; ++com)
        EXPECT_EQ(settings[com - 1].kind, uart_backend_kind::pty) << "COM" << com;
    EXPECT_EQ(settings[3].kind, uart_backend_kind::none);
}

class uart_portless_program_test : public uart_settings_test, public testing::WithParamInterface<const char*> {};

TEST_P(uart_portless_program_test, unset_variables_give_no_ports_but_a_set_one_is_honoured) {
    for (int com = 1; com <= uart_port_count; ++com)
        unsetenv(name(com).c_str());
    uart_port_settings settings = uart_settings_from_environment(GetParam());
    for (int com = 1; com <= uart_port_count; ++com)
        EXPECT_EQ(settings[com - 1].kind, uart_backend_kind::none) << "COM" << com;
    set(2, "pty");
    EXPECT_EQ(uart_settings_from_environment(GetParam())[1].kind, uart_backend_kind::pty);
}

INSTANTIATE_TEST_SUITE_P(programs, uart_portless_program_test,
                         testing::Values("tftpxfer", "grafdemo", "pcselftest", "uart_test"));

TEST_F(uart_settings_test, each_port_gets_the_backend_its_variable_names) {
    set(2, "loop");
    set(3, "tty:/dev/ttyUSB0");
    set(4, "loop");
    machine_options options;
    options.com_ports = uart_settings_from_environment("cordwell");
    EXPECT_EQ(options.com_ports[2].kind, uart_backend_kind::tty);
    EXPECT_EQ(options.com_ports[2].device, "/dev/ttyUSB0");
    options.com_ports[2] = {};
    reset_machine(options);
    EXPECT_FALSE(uart_present(1));
    EXPECT_TRUE(uart_present(2));
    EXPECT_FALSE(uart_present(3));
    EXPECT_TRUE(uart_present(4));
}

struct bad_setting_case {
    const char* label;
    int com;
    const char* value;
    const char* message;  // a regular expression for standard error
};

class uart_bad_setting_test : public uart_settings_test, public testing::WithParamInterface<bad_setting_case> {};

TEST_P(uart_bad_setting_test, a_bad_value_names_its_variable_and_ends_with_status_2) {
    const bad_setting_case& c = GetParam();
    set(c.com, c.value);
    EXPECT_EXIT(uart_reset(uart_settings_from_environment("cordwell")), testing::ExitedWithCode(2), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    values, uart_bad_setting_test,
    testing::Values(bad_setting_case{"unknown_word", 1, "serial", "PC_COM1=serial: expected pty, tty:DEVICE, loop or none"},
                    bad_setting_case{"wrong_case", 2, "PTY", "PC_COM2=PTY: expected"},
                    bad_setting_case{"tty_without_device", 3, "tty:", "PC_COM3=tty:: expected"},
                    bad_setting_case{"device_that_does_not_exist", 4, "tty:/nonexistent/ttyS9", "PC_COM4=tty:/nonexistent/ttyS9: cannot open"},
                    bad_setting_case{"device_that_is_no_terminal", 1, "tty:/dev/null", "PC_COM1=tty:/dev/null: not a terminal device"}),
    [](const testing::TestParamInfo<bad_setting_case>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pc
