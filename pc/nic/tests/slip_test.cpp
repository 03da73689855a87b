// SLIP framing against the byte sequences of RFC 1055, and the slip
// backend carrying datagrams over a pty.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "pc/cpu.h"
#include "pc/host.h"
#include "pc/machine.h"
#include "pc/nic/nic.h"
#include "pc/nic/slip_framing.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(slip_framing, end_and_esc_inside_a_datagram_are_escaped_between_two_ends) {
    const bytes datagram = {0x45, 0xC0, 0x01, 0xDB, 0x02};
    bytes framed;
    pc::slip_encode(datagram.data(), int(datagram.size()), framed);
    // 0xC0 becomes 0xDB 0xDC and 0xDB becomes 0xDB 0xDD. Five bytes with two escapes and an END at
    // each side make nine.
    EXPECT_EQ(framed, (bytes{0xC0, 0x45, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0x02, 0xC0}));
}

TEST(slip_framing, the_decoder_undoes_the_encoder_and_skips_empty_frames) {
    // 0xDC and 0xDD are ordinary data unless an ESC precedes them, so they must come through
    // unchanged here.
    const bytes a = {0xC0, 0xDB, 0xDC, 0xDD, 0x00};
    const bytes b = {0x45, 0x00};
    bytes stream;
    pc::slip_encode(a.data(), int(a.size()), stream);
    stream.push_back(0xC0);  // back-to-back ENDs make empty frames
    pc::slip_encode(b.data(), int(b.size()), stream);
    // One decoder serves the whole stream, because an escape pair may be split between two feeds
    // and its state has to survive from one to the next.
    pc::slip_decoder decoder(1600);
    std::vector<bytes> got;
    // Fed one byte at a time, as a slow line delivers them.
    for (const uint8_t byte : stream)
        decoder.feed(&byte, 1, [&](const uint8_t* d, int n) { got.emplace_back(d, d + n); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
}

TEST(slip_framing, an_unknown_escape_keeps_the_byte_and_an_oversized_frame_is_dropped_whole) {
    pc::slip_decoder decoder(4);
    std::vector<bytes> got;
    auto take = [&](const uint8_t* d, int n) { got.emplace_back(d, d + n); };
    // With a limit of 4: 0xDB 0x41 is no known escape, so 0x41 is kept and the first frame is 41
    // 42. The five bytes 1 to 5 exceed the limit and are dropped whole, counted once. The lone 9
    // shows that decoding recovers at the next END.
    const bytes stream = {0xDB, 0x41, 0x42, 0xC0, 1, 2, 3, 4, 5, 0xC0, 9, 0xC0};
    decoder.feed(stream.data(), int(stream.size()), take);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (bytes{0x41, 0x42}));
    EXPECT_EQ(got[1], (bytes{9}));
    EXPECT_EQ(decoder.oversized(), 1u);
}

// The far end of the line: the pty master.
class slip_line : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios raw{};
        // Raw mode turns off echo and character translation, which would otherwise alter the
        // binary bytes on the line.
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
        close(slave);  // the backend opens it by name
        pc::machine_options options;
        options.net.net = std::string("slip:") + name;
        pc::reset_machine(options);
        entry_.routine = nullptr;
        pc::make_native_entry(entry_, receiver);
        received_.clear();
    }
    // Resets the machine while the master is still open and the entry still exists, since the
    // driver was given the entry's address.
    void TearDown() override {
        pc::reset_machine();
        close(master_);
    }

    // One static buffer links the two calls: the first hands it out, the second copies the
    // datagram from it before the next one overwrites it.
    static void receiver(pc::registers& regs) {
        static uint8_t buffer[1600];
        if (regs.ax == 0) regs.es_di = buffer;
        else received_.emplace_back(buffer, buffer + regs.cx);
    }

    uint16_t register_all() {
        pc::registers regs;
        regs.set_ah(pc::pkt_fn_access_type);
        regs.set_al(pc::pkt_class_slip);
        regs.bx = pc::pkt_any_type;
        // The empty template is the only one a SLIP driver takes; with no type field to compare,
        // it stands for every datagram.
        regs.cx = 0;
        regs.es_di = &entry_;
        pc::int86(pc::nic_default_interrupt, regs);
        EXPECT_FALSE(regs.carry());
        return regs.ax;
    }

    // Returns early with what it has after two seconds of silence or a failed read, so a missing
    // byte shows up as a failed comparison and not as a hang. It may also return more than asked.
    bytes read_master(size_t at_least) {
        bytes got;
        while (got.size() < at_least) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            uint8_t chunk[4096];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    int master_ = -1;
    pc::native_entry entry_;
    // Static because the receiver is a plain function without a fixture to refer to; SetUp empties
    // it for each test.
    static inline std::vector<bytes> received_;
};

TEST_F(slip_line, the_driver_reports_class_6_and_frames_each_datagram_on_the_line) {
    pc::registers info;
    info.set_ah(pc::pkt_fn_driver_info);
    pc::int86(pc::nic_default_interrupt, info);
    EXPECT_EQ(info.ch(), pc::pkt_class_slip);

    const bytes datagram = {0x45, 0x00, 0x00, 0x05, 0xC0};
    pc::registers send;
    send.set_ah(pc::pkt_fn_send_pkt);
    send.ds_si = const_cast<uint8_t*>(datagram.data());
    send.cx = uint16_t(datagram.size());
    pc::int86(pc::nic_default_interrupt, send);
    EXPECT_FALSE(send.carry());
    // Five bytes, one of them escaped, and two ENDs: 5 + 1 + 2 = 8.
    EXPECT_EQ(read_master(8), (bytes{0xC0, 0x45, 0x00, 0x00, 0x05, 0xDB, 0xDC, 0xC0}));
}

TEST_F(slip_line, datagrams_from_the_line_reach_the_receiver_when_the_cpu_halts) {
    register_all();
    const bytes line = {0xC0, 0x45, 0xDB, 0xDD, 0x01, 0xC0};
    ASSERT_EQ(write(master_, line.data(), line.size()), ssize_t(line.size()));
    // The bytes may take a moment to cross the pty, so the halt is repeated, with a bound so that
    // a lost datagram fails the test and does not block it.
    for (int i = 0; i < 100 && received_.empty(); ++i) pc::halt();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0], (bytes{0x45, 0xDB, 0x01}));
}

TEST_F(slip_line, a_line_whose_far_end_hung_up_refuses_sends_instead_of_spinning) {
    close(master_);
    // Gives TearDown a valid descriptor to close in place of the one just closed.
    master_ = open("/dev/null", O_RDONLY);
    // The hang-up is seen at the next look at the descriptors.
    pc::poll_fds(0);
    const bytes datagram = {0x45, 0x00};
    pc::registers send;
    send.set_ah(pc::pkt_fn_send_pkt);
    send.ds_si = const_cast<uint8_t*>(datagram.data());
    send.cx = 2;
    pc::int86(pc::nic_default_interrupt, send);
    // The send must come back with an error in DH; waiting for a line that can never drain would
    // hang the program.
    EXPECT_TRUE(send.carry());
    EXPECT_EQ(send.dh(), pc::pkt_err_cant_send);
}

}  // namespace
