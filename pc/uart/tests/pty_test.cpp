// The host backends against real host terminals: a pseudo-terminal with a
// real program on its other end, and the tty backend on a terminal device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart/uart.h"
#include "pc/uart/backend.h"
#include "pc/uart/fd.h"

// Runs the UART model against real host terminals: cat on a pseudo-terminal's slave, the test
// itself at the far end, and the tty backend on a device made with openpty. Most machine tests
// attach a backend, program the chip through its I/O ports and then loop in run_until(), which
// serves host descriptors and steps the machine's clock in turn. The termios cases need no machine
// and check only the format mapping. The halt test takes its bytes by interrupt on the real clock
// instead.
extern char** environ;

namespace pc {
namespace {

using std::chrono::steady_clock;

class uart_pty_test : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // The tests that move data through run_until() poll the line status, so interrupts stay
        // off; the halt test turns them on itself.
        disable();
    }
    void TearDown() override {
        // child stays -1 until a spawn succeeds, and kill(-1) would signal every process the user
        // may signal.
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        reset_machine();
    }

    static uint16_t port(int com, uint16_t reg) { return uint16_t(uart_base_address[com - 1] + reg); }
    uint8_t in(uint16_t reg, int com = 1) { return inportb(port(com, reg)); }
    void out(uint16_t reg, uint8_t value, int com = 1) { outportb(port(com, reg), value); }

    // With DLAB set, the first two registers are the divisor latch. The last write sets the format
    // and, as long as bit 7 of lcr is clear, brings the data and interrupt enable registers back.
    // Divisor 6 writes 6 and 0, for 115200 / 6 = 19200 bits per second.
    void program_line(uint16_t divisor, uint8_t lcr, int com = 1) {
        out(uart_lcr, uart_lcr_dlab, com);
        out(uart_dll, uint8_t(divisor), com);
        out(uart_dlm, uint8_t(divisor >> 8), com);
        out(uart_lcr, lcr, com);
    }

    std::string attach_pty(int com = 1) {
        std::string error;
        auto backend = make_uart_pty_backend(error);
        EXPECT_TRUE(backend) << error;
        // Read before the move below, which leaves backend empty.
        std::string path = backend ? backend->description() : "";
        uart_attach(com, std::move(backend));
        return path;
    }

    // Runs the machine a character time at a time, serving host descriptors,
    // until `step` reports it is done; waits on the host when a round made
    // no progress. False when the host took longer than a few seconds.
    bool run_until(int com, const std::function<bool(bool& progress)>& step) {
        // Host time, because the far end is a real process or kernel buffer that the machine's
        // clock does not drive.
        auto deadline = steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            bool progress = false;
            if (step(progress))
                return true;
            if (steady_clock::now() > deadline)
                return false;
            bool served = poll_fds(progress ? 0 : 1'000'000);
            // One character time per round makes the round a unit of line time, which the tests
            // use to pace a slow reader and to recognise a stall.
            advance_ns(uart_character_ns(com));
            (void)served;
        }
    }

    pid_t child = -1;
};

// Every byte value the port sends comes back unchanged from `cat` on the
// slave: the pty is raw, eight bits clean, with no echo or line editing.
TEST_F(uart_pty_test, a_host_program_on_the_pty_echoes_every_byte_value_back) {
    std::string path = attach_pty();
    ASSERT_FALSE(path.empty());
    program_line(1, 0x03);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_NOCTTY keeps the slave from becoming a controlling terminal. Descriptor 1 is then a copy
    // of 0, so cat writes back to the line it reads.
    posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "cat", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::string sent;
    // The values include 3, 4, 13, 17 and 19 (Ctrl-C, Ctrl-D, carriage return, XON and XOFF),
    // which a terminal in its usual mode would act on or translate.
    for (int value = 0; value < 256; ++value)
        sent.push_back(char(value));
    size_t written = 0;
    std::string received;
    bool done = run_until(1, [&](bool& progress) {
        if (written < sent.size() && (in(uart_lsr) & uart_lsr_thre)) {
            // Written, the address of RBR is the transmit holding register, which is why THRE is
            // checked first.
            out(uart_rbr, uint8_t(sent[written++]));
            progress = true;
        }
        uint8_t lsr = in(uart_lsr);
        EXPECT_EQ(lsr & uart_lsr_oe, 0);
        if (lsr & uart_lsr_dr) {
            received.push_back(char(in(uart_rbr)));
            progress = true;
        }
        return received.size() == sent.size();
    });
    EXPECT_TRUE(done) << "received " << received.size() << " of " << sent.size();
    EXPECT_EQ(received, sent);
}

TEST_F(uart_pty_test, bytes_the_host_writes_faster_than_the_program_reads_all_arrive) {
    std::string path = attach_pty();
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    std::string sent;
    // The i / 256 term shifts each run of 256 bytes by one, so a lost or doubled block shows in
    // the comparison: i = 0 gives 0, while i = 256 gives 3329, which is 1 as a byte.
    for (int i = 0; i < 20000; ++i)
        sent.push_back(char(i * 13 + i / 256));
    size_t written = 0;
    std::string received;
    int round = 0;
    bool done = run_until(1, [&](bool& progress) {
        if (written < sent.size()) {
            // The slave is non-blocking, so a write may take part of the data or none; written
            // advances only by what was taken.
            ssize_t count = write(slave, sent.data() + written, sent.size() - written);
            if (count > 0) {
                written += size_t(count);
                progress = true;
            }
        }
        // The program reads one byte every third character time.
        if (++round % 3 == 0) {
            // Reading LSR clears the overrun bit on such a chip, so OE and DR are both taken from
            // this one read.
            uint8_t lsr = in(uart_lsr);
            EXPECT_EQ(lsr & uart_lsr_oe, 0) << "after " << received.size() << " bytes";
            if (lsr & uart_lsr_dr) {
                received.push_back(char(in(uart_rbr)));
                progress = true;
            }
        } else {
            // Rounds that skip the read claim progress so that run_until() does not wait. 20,000
            // bytes need at least 60,000 rounds, and a wait in each idle one could pass the 5 s
            // deadline.
            progress = true;
        }
        return received.size() == sent.size();
    });
    close(slave);
    EXPECT_TRUE(done) << "received " << received.size() << " of " << sent.size();
    EXPECT_EQ(received, sent);
}

TEST_F(uart_pty_test, the_transmitter_waits_while_nobody_reads_the_pty_then_goes_on) {
    std::string path = attach_pty();
    program_line(1, 0x03);
    // Nobody has the slave open: the host buffers fill, then THRE must stay
    // clear rather than bytes be thrown away.
    std::string sent;
    int stalled_rounds = 0;
    bool stalled = run_until(1, [&](bool& progress) {
        if (in(uart_lsr) & uart_lsr_thre) {
            out(uart_rbr, uint8_t('a' + sent.size() % 26));
            sent.push_back(char('a' + sent.size() % 26));
            stalled_rounds = 0;
        } else {
            ++stalled_rounds;
        }
        progress = true;
        // THRE clear for 21 rounds in a row counts as a stall, since each sent byte resets the
        // count. The size limit of 4 MiB ends the loop if the transmitter never waits, and the
        // second assertion below tells the two endings apart.
        return stalled_rounds > 20 || sent.size() > (1u << 22);
    });
    ASSERT_TRUE(stalled);
    ASSERT_LE(sent.size(), 1u << 22) << "the transmitter never waited";
    std::cout << "the pty took " << sent.size() << " bytes before the transmitter waited\n";

    // What was sent is still queued although nobody had the slave open, because the backend keeps
    // a slave descriptor of its own.
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    std::string more = "and then some";
    size_t written = 0;
    std::string received;
    std::string expected = sent + more;
    // Reading makes room in the pty, which releases the byte held at the stall; THRE then comes
    // back and the rest can follow. Comparing with sent + more shows that nothing was lost or
    // doubled around the stall.
    bool done = run_until(1, [&](bool& progress) {
        char buffer[4096];
        ssize_t count = read(slave, buffer, sizeof buffer);
        if (count > 0) {
            received.append(buffer, size_t(count));
            progress = true;
        }
        if (written < more.size() && (in(uart_lsr) & uart_lsr_thre)) {
            out(uart_rbr, uint8_t(more[written++]));
            progress = true;
        }
        // Surplus bytes also end the loop, so they fail the comparison instead of running into the
        // deadline.
        return received.size() >= expected.size();
    });
    close(slave);
    EXPECT_TRUE(done) << "read back " << received.size() << " of " << expected.size();
    EXPECT_EQ(received, expected);
}

TEST_F(uart_pty_test, the_programmed_line_shows_on_the_pty_slave) {
    std::string path = attach_pty();
    // 0x1A is 11010 in binary: the low bits 10 choose 7 data bits, bit 2 clear means one stop bit,
    // bit 3 enables parity and bit 4 makes it even.
    program_line(6, 0x1A);  // 19200 7E1
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios settings;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    close(slave);
    // Linux keeps a pseudo-terminal at 8 bits without parity, whatever is
    // asked; the speed and the stop bits stay as programmed.
    EXPECT_EQ(cfgetospeed(&settings), speed_t(B19200));
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u) << "the slave must stay raw";
}

// One row of the table: a format and the termios speed and flags it must give. The label becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct termios_case {
    const char* label;
    uart_line_format format;
    speed_t speed;
    tcflag_t cflag;  // CSIZE, PARENB, PARODD, CMSPAR and CSTOPB
};

class uart_termios_test : public testing::TestWithParam<termios_case> {};

TEST_P(uart_termios_test, a_line_format_becomes_the_termios_speed_and_format) {
    const termios_case& c = GetParam();
    termios settings{};
    uart_make_raw(settings);
    settings.c_cflag |= CS5 | PARENB | CSTOPB;  // whatever was there before goes
    uart_set_termios_format(settings, c.format);
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ(cfgetispeed(&settings), c.speed);
    // The mask takes in every bit the format decides, so a leftover fails as surely as a missing
    // one: the n81 row must end as plain CS8 although PARENB and CSTOPB were set just before.
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag);
    EXPECT_TRUE(settings.c_cflag & CLOCAL) << "the modem lines are the program's business";
    EXPECT_FALSE(settings.c_cflag & CRTSCTS);
}

// 115200 / 7 is 16457, which lies 2743 from 19200 and 6857 from 9600. 115200 / 1047 is 110 exactly
// after integer division, and 1 falls to the lowest entry, 50.
INSTANTIATE_TEST_SUITE_P(
    formats, uart_termios_test,
    testing::Values(termios_case{"n81_9600", {9600, 8, uart_parity::none, false, false}, B9600, CS8},
                    termios_case{"e71_19200", {19200, 7, uart_parity::even, false, false}, B19200, CS7 | PARENB},
                    termios_case{"o82_38400", {38400, 8, uart_parity::odd, true, false}, B38400, CS8 | PARENB | PARODD | CSTOPB},
                    termios_case{"mark_6_bits", {1200, 6, uart_parity::mark, false, false}, B1200, CS6 | PARENB | PARODD | CMSPAR},
                    termios_case{"space_5_bits", {300, 5, uart_parity::space, true, false}, B300, CS5 | PARENB | CMSPAR | CSTOPB},
                    // Speeds no termios constant names go to the nearest one.
                    termios_case{"nonstandard_16457", {115200 / 7, 8, uart_parity::none, false, false}, B19200, CS8},
                    termios_case{"b110", {115200 / 1047, 8, uart_parity::none, false, false}, B110, CS8},
                    termios_case{"slowest", {1, 8, uart_parity::none, false, false}, B50, CS8}),
                    [](const testing::TestParamInfo<termios_case>& info) { return std::string(info.param.label); });

// A terminal device of our own making stands in for a serial adapter: the
// tty backend sets its termios from the chip and restores it afterwards.
TEST_F(uart_pty_test, the_tty_backend_programs_the_device_and_restores_it) {
    int master = -1, device = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &device, name, nullptr, nullptr), 0);
    // The loop below reads the master in each round, and a blocking read would hang there until
    // the reply came.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios before;
    ASSERT_EQ(tcgetattr(device, &before), 0);
    // Echo has to be on at the start, or finding the old settings at the end would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);

    std::string error;
    auto backend = make_uart_tty_backend(name, error);
    ASSERT_TRUE(backend) << error;
    uart_attach(2, std::move(backend));
    program_line(3, 0x0F, 2);  // 38400 8O2
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts, 2);
    termios during;
    ASSERT_EQ(tcgetattr(device, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), speed_t(B38400));
    // Parity enable and character size a pseudo-terminal does not keep.
    EXPECT_EQ(during.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD | CSTOPB));
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    // Pseudo-terminals have no modem lines: the cable reads as connected.
    EXPECT_EQ(in(uart_msr, 2) & uart_msr_inputs, uart_msr_cts | uart_msr_dsr | uart_msr_dcd);

    // Sent only once the device is raw: with line editing on, "ping" without a newline would be
    // held back, and echo would return it to the master.
    ASSERT_EQ(write(master, "ping", 4), 4);
    std::string received;
    std::string echoed;
    const std::string reply = "pong";
    size_t written = 0;
    bool done = run_until(2, [&](bool& progress) {
        if (in(uart_lsr, 2) & uart_lsr_dr) {
            received.push_back(char(in(uart_rbr, 2)));
            progress = true;
        }
        if (written < reply.size() && (in(uart_lsr, 2) & uart_lsr_thre)) {
            out(uart_rbr, uint8_t(reply[written++]), 2);
            progress = true;
        }
        char buffer[16];
        ssize_t count = read(master, buffer, sizeof buffer);
        if (count > 0)
            echoed.append(buffer, size_t(count));
        return received == "ping" && echoed == reply;
    });
    EXPECT_TRUE(done) << "received '" << received << "', host read '" << echoed << "'";

    // Detaching ends the backend's hold on the device. The test's own descriptor stays open, so
    // the settings can still be read.
    uart_attach(2, nullptr);
    termios after;
    ASSERT_EQ(tcgetattr(device, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // On Linux c_cflag carries the speed bits too, so this also covers the 38400 set above.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(device);
    close(master);
}

// The interrupt-driven path on the real clock: the CPU halts, a byte a host
// program writes to the pty ends the halt, and the port's interrupt routine
// takes it from RBR.
std::string interrupt_bytes;

// Drains the port until IIR reports no interrupt pending. The controller's input is edge-triggered
// on a PC, so leaving with a cause still pending would keep the line raised and bring no new edge.
void com1_receive_handler(registers&) {
    while (!(inportb(uart_base_address[0] + uart_iir) & uart_iir_none))
        if (inportb(uart_base_address[0] + uart_lsr) & uart_lsr_dr)
            interrupt_bytes.push_back(char(inportb(uart_base_address[0] + uart_rbr)));
    // Without the end-of-interrupt the controller would hold back further interrupts of this
    // level.
    outportb(pic_master_command, pic_eoi);
}

TEST_F(uart_pty_test, a_byte_from_the_host_ends_a_halt_and_interrupts_the_cpu) {
    machine_options options;
    options.virtual_clock = false;
    reset_machine(options);
    disable();
    std::string path = attach_pty();
    // Static, because the vector set below refers to it beyond this scope.
    static native_entry entry;
    make_native_entry(entry, com1_receive_handler);
    // COM1 uses IRQ 4, and the master controller's vectors start at 8 on a PC, so 8 + 4 = 0x0C.
    // The same line is bit 4, or 0x10, in the mask cleared below.
    set_vector(0x0C, &entry);
    interrupt_bytes.clear();
    outportb(pic_master_mask, uint8_t(inportb(pic_master_mask) & ~0x10));
    program_line(1, 0x03);
    // On a PC, OUT2 connects the UART's interrupt output to the controller; without it no byte
    // could end the halt.
    out(uart_mcr, uart_mcr_dtr | uart_mcr_rts | uart_mcr_out2);
    out(uart_ier, uart_ier_rda);

    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    // Written while interrupts are still off, so the bytes wait until enable() lets the routine
    // run.
    ASSERT_EQ(write(slave, "wake up", 7), 7);
    enable();
    const uint64_t limit = host_monotonic_ns() + 2'000'000'000;
    // One halt may end with only some of the seven bytes taken, or for another interrupt, so the
    // count is checked after each.
    while (interrupt_bytes.size() < 7 && host_monotonic_ns() < limit)
        halt();
    disable();
    close(slave);
    EXPECT_EQ(interrupt_bytes, "wake up");
}

TEST_F(uart_pty_test, a_pty_port_announces_its_path_and_how_to_attach_at_machine_start) {
    machine_options options;
    // Index 2 is COM3, as the array counts from 0.
    options.com_ports[2].kind = uart_backend_kind::pty;
    testing::internal::CaptureStderr();
    reset_machine(options);
    std::string announced = testing::internal::GetCapturedStderr();
    const std::string prefix = "COM3: /dev/pts/";
    // The only newline must be the last character, so exactly one line was printed and no other
    // port announced itself.
    ASSERT_TRUE(announced.starts_with(prefix) && announced.ends_with("\n") &&
                announced.find('\n') == announced.size() - 1)
        << announced;
    // "COM3: " is 6 characters and the path runs to the next space. With /dev/pts/7 the path is 10
    // long, and the text checked next starts at 16 with two spaces.
    std::string path = announced.substr(6, announced.find(' ', 6) - 6);
    // And how to attach a terminal program to it.
    EXPECT_EQ(announced.substr(6 + path.size()),
              "  (attach: picocom -b 9600 " + path + ", or screen " + path + " 9600)\n");
    EXPECT_TRUE(uart_present(3));
    EXPECT_FALSE(uart_present(1));
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(isatty(slave));
    close(slave);
}

}  // namespace
}  // namespace pc
