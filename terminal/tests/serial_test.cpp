// The serial driver on the emulated 8250s, seen at register level and from
// the far end of the line (the test backend), on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/dos/dos.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart/sim.h"
#include "pc/uart/uart.h"
#include "terminal/serial.h"
#include "terminal/tests/cordwell_machine.h"

namespace {

constexpr uint16_t com1 = 0x3F8, com3 = 0x3E8;
constexpr uint8_t irq4_vector = 0x0C;

// Gives each test a fresh machine with a simulated far end on COM1 and COM3, the two ports that
// share IRQ 4. The driver's own state is forgotten once the machine is up and again before it goes
// down, so no open port or saved vector carries over from one test to the next.
class Serial : public cordwell_test::machine {
protected:
    void SetUp() override {
        machine::SetUp();
        sio_forget();
        for (int n : {1, 3}) {
            auto backend = std::make_unique<pc::uart_sim_backend>();
            // The raw pointer is taken before the move: ownership goes to the UART, and the tests
            // only borrow the backend to inject and collect bytes.
            sims[n] = backend.get();
            pc::uart_attach(n, std::move(backend));
        }
    }
    void TearDown() override {
        sio_forget();
        machine::TearDown();
    }

    static uint8_t reg(uint16_t base, uint16_t offset) { return pc::inportb(uint16_t(base + offset)); }

    // The divisor latch, read with DLAB set and the line control put back.
    static uint16_t divisor(uint16_t base) {
        // With DLAB set, the divisor's two bytes take the place of the data and interrupt enable
        // registers. Unless the old line control comes back, a later read of the interrupt enable
        // register would return the divisor's high byte.
        const uint8_t line = reg(base, pc::uart_lcr);
        pc::outportb(uint16_t(base + pc::uart_lcr), uint8_t(line | pc::uart_lcr_dlab));
        const uint16_t value = uint16_t(reg(base, pc::uart_dll) | reg(base, pc::uart_dlm) << 8);
        pc::outportb(uint16_t(base + pc::uart_lcr), line);
        return value;
    }

    void open_running(uint16_t port, uint16_t base, uint32_t speed = 115200) {
        sio_open(port, base, 4, 4096, 4096);
        sio_setup(port, speed, 8, 0, 1);
    }

    // Lets virtual time run for `characters` character times of COM n.
    static void wait_characters(int n, double characters) {
        // Dividing by 1e6 turns nanoseconds into milliseconds; the cast drops the fraction and the
        // 1 makes up for it. At 115200 with 10 bits a character takes about 86.8 us, so 3
        // characters give 0 + 1 = 1 ms and 4200 give 364 + 1 = 365 ms.
        xrt_sleep(uint32_t(double(pc::uart_character_ns(n)) * characters / 1e6) + 1);
    }

    // Indexed by COM number; entries 0 and 2 stay null.
    pc::uart_sim_backend* sims[4] = {};
};

struct setup_case {
    uint32_t speed;
    uint16_t data_bits, parity, stop_bits;
    uint16_t divisor;
    uint8_t line_control;
};

TEST_F(Serial, SetupProgramsDivisorLineControlModemControlAndInterrupts) {
    // The divisor is 115200 / speed, and the line control adds up data bits - 5, 0x04 for two stop
    // bits, 0x08 for odd parity (1) or 0x18 for even (2). For 9600, 7, 2, 1 that is 12 and 0x02 +
    // 0x18 = 0x1A. Zero data bits count as 8.
    const setup_case cases[] = {
        {9600, 8, 0, 1, 12, 0x03},   {9600, 7, 2, 1, 12, 0x1A},   {19200, 0, 0, 1, 6, 0x03},
        {38400, 5, 1, 2, 3, 0x0C},   {115200, 8, 0, 2, 1, 0x07},  {2400, 6, 1, 1, 48, 0x09},
        {300, 8, 2, 2, 384, 0x1F},   {230400, 8, 0, 1, 1, 0x03},  // beyond the clock: the fastest divisor
    };
    for (const setup_case& c : cases) {
        sio_open(1, com1, 4, 4096, 4096);
        sio_setup(1, c.speed, c.data_bits, c.parity, c.stop_bits);
        const std::string which = std::to_string(c.speed) + " " + std::to_string(c.data_bits);
        EXPECT_EQ(divisor(com1), c.divisor) << which;
        EXPECT_EQ(reg(com1, pc::uart_lcr), c.line_control) << which;
        // DTR, RTS and OUT2: on a PC the chip's interrupt reaches the controller only while OUT2
        // is set.
        EXPECT_EQ(reg(com1, pc::uart_mcr), 0x0B) << which;
        EXPECT_EQ(reg(com1, pc::uart_ier), 0x0F) << which;
        sio_close(1);
    }
}

TEST_F(Serial, OpenLeavesTheChipsInterruptsOffUntilSetup) {
    sio_open(1, com1, 4, 4096, 4096);
    EXPECT_EQ(reg(com1, pc::uart_ier), 0x00);
    EXPECT_EQ(sio_port_entry(1).base, com1);
    // A set bit in the controller's mask blocks its line; bit 4 is 0x10.
    EXPECT_EQ(pc::inportb(pc::pic_master_mask) & 0x10, 0) << "IRQ 4 unmasked";
}

TEST_F(Serial, A4096ByteQueueHolds4095BytesAndTheNextOneIsLost) {
    open_running(1, com1);
    std::string sent;
    // The letters start at 'A' and repeat every 26, so a queue that dropped its oldest byte
    // instead of the newest would begin with 'B' and fail the comparison at the end.
    for (int i = 0; i < 4096; ++i) sent += char('A' + i % 26);
    sims[1]->inject(sent);
    wait_characters(1, 4200);
    EXPECT_EQ(sims[1]->pending_receive(), 0u) << "the chip took every byte";
    EXPECT_EQ(sio_rx_count(1), 4095);
    std::string got;
    while (sio_rx_count(1) > 0) got += char(sio_getc(1));
    EXPECT_EQ(got, sent.substr(0, 4095));
}

TEST_F(Serial, PutOnAnIdleLineGoesStraightToTheChip) {
    open_running(1, com1);
    sio_putc(1, 0x141);  // the low byte is sent
    EXPECT_EQ(sio_tx_count(1), 0);
    // Read before any waiting, while the byte is still in the transmitter.
    EXPECT_EQ(reg(com1, pc::uart_lsr) & pc::uart_lsr_temt, 0) << "the chip is sending it";
    wait_characters(1, 3);
    EXPECT_EQ(sims[1]->take_transmitted(), "A");
}

TEST_F(Serial, QueuedBytesAreSentInOrderByTheInterruptHandler) {
    open_running(1, com1);
    const std::string text = "the quick brown fox jumps over the lazy dog";
    for (char c : text) sio_putc(1, uint8_t(c));
    wait_characters(1, double(text.size()) + 4);
    EXPECT_EQ(sims[1]->take_transmitted(), text);
    EXPECT_EQ(sio_tx_count(1), 0);
}

struct put_state {
    bool returned = false;
};

void put_one_more(uintptr_t state) {
    sio_putc(1, 'Z');
    reinterpret_cast<put_state*>(state)->returned = true;
}

TEST_F(Serial, PutIntoAFullQueueReturnsOnlyAfterTheHandlerSentAByte) {
    open_running(1, com1);
    sims[1]->set_refusing(true);  // the host takes nothing: the transmitter stalls
    int queued = 0;
    // The loop has to stop at 4095: one more put would block this thread, the only one that can
    // end the refusal. The limit of 5000 ends the loop if the count never gets there.
    while (sio_tx_count(1) < 4095 && queued < 5000) {
        sio_putc(1, uint8_t('a' + queued % 26));
        ++queued;
    }
    ASSERT_EQ(sio_tx_count(1), 4095);
    put_state state;
    // The blocking put needs a thread of its own, so that this one can go on to release the
    // transmitter.
    rt_newthread(put_one_more, reinterpret_cast<uintptr_t>(&state), 4096, 0, "writer");
    wait_characters(1, 20);
    EXPECT_FALSE(state.returned);
    sims[1]->set_refusing(false);
    wait_characters(1, 4);
    EXPECT_TRUE(state.returned);
    wait_characters(1, 4200);
    const std::string out = sims[1]->take_transmitted();
    // More than 4095 bytes may have been queued, since the chip takes some before it stalls.
    // Counting the puts, plus one for 'Z', shows that none was lost.
    ASSERT_EQ(out.size(), size_t(queued) + 1);
    EXPECT_EQ(out.back(), 'Z');
}

TEST_F(Serial, OneHandlerServesTwoPortsOnTheSameLineAndClosingOneMasksIt) {
    open_running(1, com1);
    open_running(3, com3);
    sims[1]->inject("one");
    sims[3]->inject("three");
    wait_characters(1, 8);
    EXPECT_EQ(sio_rx_count(1), 3);
    EXPECT_EQ(sio_rx_count(3), 5);
    sio_close(1);
    // The mask bit belongs to the line, not to a port, so closing COM1 silences COM3 although COM3
    // is still open.
    EXPECT_NE(pc::inportb(pc::pic_master_mask) & 0x10, 0) << "IRQ 4 masked";
    sims[3]->inject("more");
    wait_characters(3, 8);
    EXPECT_EQ(sio_rx_count(3), 5) << "nobody serves COM3 any more";
}

TEST_F(Serial, CloseSwitchesThePortOffAndPutsTheOldHandlerBack) {
    const pc::far_address before = pc::getvect(irq4_vector);
    open_running(1, com1);
    // Opened again: the handler to put back is still the one found first.
    open_running(1, com1);
    EXPECT_NE(pc::getvect(irq4_vector), before);
    sio_close(1);
    EXPECT_EQ(pc::getvect(irq4_vector), before);
    EXPECT_EQ(reg(com1, pc::uart_ier), 0);
    EXPECT_EQ(reg(com1, pc::uart_mcr), 0);
    EXPECT_EQ(sio_port_entry(1).base, 0);
    EXPECT_EQ(sio_port_entry(1).receive, nullptr);
    sio_putc(1, 'x');  // closed: dropped, nothing waits
    EXPECT_EQ(sio_rx_count(1), 0);
    EXPECT_EQ(sio_getc(1), 0);
}

TEST_F(Serial, TwoPortsOnOneLinePutTheOriginalHandlerBackInEveryClosingOrder) {
    struct order {
        const char* name;
        void (*close)();
    };
    const order orders[] = {
        {"close all", [] { sio_close_all(); }},
        {"first opened first", [] { sio_close(1); sio_close(3); }},
        {"last opened first", [] { sio_close(3); sio_close(1); }},
    };
    // COM3 opens when the vector already points to the driver. If its close put back what it had
    // found, the order that closes COM3 last would leave the driver installed.
    const pc::far_address before = pc::getvect(irq4_vector);
    for (const order& o : orders) {
        pc::setvect(irq4_vector, before);  // an order that fails leaves the next one a clean line
        open_running(1, com1);
        open_running(3, com3);
        const pc::far_address driver = pc::getvect(irq4_vector);
        ASSERT_NE(driver, before) << o.name;
        o.close();
        EXPECT_EQ(pc::getvect(irq4_vector), before) << o.name;
        EXPECT_NE(pc::inportb(pc::pic_master_mask) & 0x10, 0) << o.name << ": IRQ 4 masked";
        EXPECT_EQ(sio_port_entry(1).base, 0) << o.name;
        EXPECT_EQ(sio_port_entry(3).base, 0) << o.name;
    }
}

TEST_F(Serial, ALineTheDriverCannotServeLeavesThePortClosed) {
    const pc::far_address timer = pc::getvect(0x08);
    for (int16_t irq : {0, 1, 2, 8, 15, -1}) {
        sio_open(1, com1, irq, 4096, 4096);
        EXPECT_EQ(sio_port_entry(1).base, 0) << irq;
        EXPECT_EQ(pc::getvect(0x08), timer) << irq;
    }
}

TEST_F(Serial, WaitRegistrationsReportThePresentStateAtOnce) {
    open_running(1, com1);
    sio_wait(1, 1, 0);
    int16_t value = 0;
    // Starts at 1 so that the later check for 0 proves the message filled it in.
    uint32_t data = 1;
    ASSERT_EQ(kgetmessage(&value, &data), 1);
    EXPECT_EQ(value, msg_space_avail);
    EXPECT_EQ(data, 0u);
    sims[1]->inject("x");
    wait_characters(1, 3);
    // Drains what is already queued, so that the next message can only come from the registration
    // below.
    while (kgetmessage(&value, &data)) {
    }
    sio_wait(1, 0, 1);
    ASSERT_EQ(kgetmessage(&value, &data), 1);
    EXPECT_EQ(value, msg_data_waiting);
}

TEST_F(Serial, StandardLinesFollowTheBaseAddress) {
    EXPECT_EQ(sio_standard_irq(0x3F8), 4);
    EXPECT_EQ(sio_standard_irq(0x2F8), 3);
    EXPECT_EQ(sio_standard_irq(0x3E8), 4);
    EXPECT_EQ(sio_standard_irq(0x2E8), 3);
    EXPECT_EQ(sio_standard_irq(0x1234), 0);
}

using SerialDeath = Serial;

// The halt's line goes to the console: the child shows it on stderr.
#define EXPECT_OUT_OF_RANGE(statement)                                                 \
    EXPECT_EXIT(                                                                       \
        {                                                                              \
            pc::screen_set_output(pc::screen_output::stream, stderr);                  \
            statement;                                                                 \
        },                                                                             \
        ::testing::ExitedWithCode(3), "HALT in main: SIO call with com port out of range")

TEST_F(SerialDeath, PortNumbersOutsideOneToThreeHalt) {
    // Each death statement runs in a child process, so a halt there leaves this one running for
    // the next. The base and line are valid ones, which leaves the port number as the only reason
    // to halt.
    EXPECT_OUT_OF_RANGE(sio_open(0, com1, 4, 16, 16));
    EXPECT_OUT_OF_RANGE(sio_open(4, 0x2E8, 3, 16, 16));
    EXPECT_OUT_OF_RANGE(sio_setup(4, 9600, 8, 0, 1));
    EXPECT_OUT_OF_RANGE(sio_putc(4, 'x'));
    EXPECT_OUT_OF_RANGE(sio_rx_count(0));
    EXPECT_OUT_OF_RANGE(sio_close(4));
}

}  // namespace
