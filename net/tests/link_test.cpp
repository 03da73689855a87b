// The link layer on the sim network: finding and opening the driver, every
// message it prints, the receive pool as the driver fills it and the stack
// empties it, and framing on output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/link.h"
#include "net/startup.h"
#include "net/tests/teletype_capture.h"
#include "pc/machine.h"
#include "pc/nic/nic.h"
#include "pc/nic/sim.h"

namespace {

using pc::frame_bytes;

// The tests work the link layer from both ends. Frames injected on the sim card pass through the
// driver's receiver into pkt_rx_pool, where pkt_received picks one and pkt_free gives its slot
// back; output goes from pkt_format through pkt_send to the sim's list of sent frames. The pool,
// handles, class and address are globals, so the fixture builds a fresh machine and resets them
// around each test. A driver class, or a refusal meant for the start, has to be set after start
// and before pkt_init. Printed messages are compared as exact text.
const uint8_t station[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const uint8_t peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// An Ethernet frame to the station of `type` carrying a 20-byte IP-like
// header whose identification and flags/offset bytes are given as on the wire.
frame_bytes frame_to_station(uint16_t type, uint8_t id_high, uint8_t id_low, uint8_t flags_high = 0,
                             uint8_t flags_low = 0, int length = 60) {
    // The packet begins at byte 14, so frame[18] is byte 4 of the IP header and frame[20] is byte
    // 6. The rest stays zero, total length and checksum included. The writes reach index 21, so
    // `length` must be at least 22.
    frame_bytes frame(size_t(length), 0);
    std::memcpy(frame.data(), station, 6);
    std::memcpy(frame.data() + 6, peer, 6);
    frame[12] = uint8_t(type >> 8);
    frame[13] = uint8_t(type);
    // Version 4 with a header of 5 words, which is 20 bytes.
    frame[14] = 0x45;
    frame[18] = id_high;
    frame[19] = id_low;
    frame[20] = flags_high;
    frame[21] = flags_low;
    return frame;
}

// SetUp already starts the sim on the default interrupt. A test that needs another network or
// interrupt calls start again, which replaces that machine and begins with empty captured text.
class link_layer : public ::testing::Test {
protected:
    void SetUp() override { start("sim"); }
    void TearDown() override {
        pc::reset_machine();
        forget_link_state();
    }

    // A fresh machine with the card on `net`, and the link layer as it is
    // before pkt_init. The sim's class is set before pkt_init runs.
    void start(const char* net, uint8_t interrupt = pc::nic_default_interrupt) {
        pc::machine_options options;
        options.net.net = net;
        options.net.interrupt = interrupt;
        pc::reset_machine(options);
        teletype_capture::install();
        forget_link_state();
    }

    // Puts back the globals without telling the driver, which would still hold any registered
    // types. Both callers therefore reset the machine as well. A class of 1 with a header length
    // of 0 is also what tests expect to find after a failed probe.
    static void forget_link_state() {
        pkt_class = 1;
        pkt_hdr_len = 0;
        pkt_int = 0;
        pkt_ip_handle = pkt_arp_handle = 0;
        std::memset(pkt_my_hw, 0, sizeof pkt_my_hw);
        std::memset(pkt_bcast_hw, 0, sizeof pkt_bcast_hw);
        std::memset(pkt_rx_pool, 0, sizeof pkt_rx_pool);
    }

    // Starts the link as the stack does: pkt_init, then the pool cleared.
    void open_link() {
        // A failed ASSERT leaves this helper but not the test that called it. The captured text is
        // added so that the failure shows what pkt_init printed.
        ASSERT_EQ(pkt_init(), 0) << teletype_capture::text;
        pkt_free(nullptr);
    }

    // When this returns the frame has been stored or dropped, so a test may look at the pool at
    // once.
    static void deliver(const frame_bytes& frame) {
        pc::nic_sim_inject(frame);
        pc::enable();  // an interrupt point: the card's interrupt runs here
    }

    // The first byte of a slot is its state. Slots marked pkt_slot_held are not counted, so this
    // is not simply the number of slots in use.
    static int full_slots() {
        int count = 0;
        for (int i = 0; i < pkt_slots; ++i) count += pkt_rx_pool[i * pkt_slot_stride] == pkt_slot_full;
        return count;
    }

    // Registers a type directly with the driver: succeeds only if nobody
    // holds that type, which shows whether the link layer released it.
    static bool type_is_free(const uint8_t* type, uint16_t length, uint8_t if_class = 1) {
        // Static, because after a successful registration the driver may keep the receiver's
        // address beyond this call. Such a success also leaves the type taken, so asking again
        // about the same type on the same machine gives false.
        static pc::native_entry receiver;
        pc::make_native_entry(receiver, [](pc::registers&) {});
        pc::registers regs;
        regs.set_ah(pc::pkt_fn_access_type);
        regs.set_al(if_class);
        regs.bx = pc::pkt_any_type;
        regs.ds_si = const_cast<uint8_t*>(type);
        regs.cx = length;
        regs.es_di = &receiver;
        // With pkt_int still 0 the call goes to the default interrupt, which suits a machine
        // started without another number.
        pc::int86(pkt_int ? uint8_t(pkt_int) : pc::nic_default_interrupt, regs);
        // The driver reports a refused call by setting the carry flag.
        return !regs.carry();
    }
};

TEST_F(link_layer, opens_an_ethernet_driver_with_two_handles_and_its_address) {
    open_link();
    EXPECT_EQ(pkt_class, 1);
    // Two 6-byte addresses and the 2-byte type make 14.
    EXPECT_EQ(pkt_hdr_len, 14);
    EXPECT_EQ(pkt_int, 0x60);
    EXPECT_NE(pkt_ip_handle, pkt_arp_handle);
    EXPECT_EQ(std::memcmp(pkt_my_hw, station, 6), 0);
    const uint8_t all_ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(pkt_bcast_hw, all_ones, 6), 0);
    // The driver refuses a second registration of a type, so false here proves that the link layer
    // holds it.
    EXPECT_FALSE(type_is_free(pkt_type_ip, 2));
    EXPECT_FALSE(type_is_free(pkt_type_arp, 2));
    EXPECT_EQ(teletype_capture::text, "");
}

TEST_F(link_layer, finds_the_driver_anywhere_from_0x60_to_0x80) {
    // Both ends of the range and one number between them. Each round needs a new start, since
    // pkt_int and the driver's place carry over otherwise.
    for (const uint8_t number : {uint8_t(0x60), uint8_t(0x6B), uint8_t(0x80)}) {
        start("sim", number);
        ASSERT_EQ(pkt_init(), 0) << int(number);
        EXPECT_EQ(pkt_int, number);
    }
}

TEST_F(link_layer, without_a_driver_says_so_and_fails) {
    start("none");
    EXPECT_EQ(pkt_init(), 1);
    EXPECT_EQ(teletype_capture::text, "NO PACKET DRIVER FOUND\r\n");
}

// What a user sees with no network that can work: the stack's start says
// so on the screen and ends the program with exit status 1.
TEST_F(link_layer, without_a_driver_the_stack_start_ends_the_program_with_status_1) {
    start("none");
    // EXPECT_EXIT runs the call in a child process and matches what that process writes to stderr,
    // so the teletype has to go there instead of into the capture.
    teletype_to_stderr();
    EXPECT_EXIT(net_startup_or_exit(), ::testing::ExitedWithCode(1), "NO PACKET DRIVER FOUND\r\n");
}

TEST_F(link_layer, opens_a_slip_driver_with_the_ip_handle_only_and_no_link_header) {
    pc::nic_sim_set_class(pc::pkt_class_slip);
    open_link();
    EXPECT_EQ(pkt_class, 6);
    EXPECT_EQ(pkt_hdr_len, 0);
    EXPECT_EQ(pkt_arp_handle, 0);
    // The link layer registers for SLIP with a type length of 0, which asks for packets of any
    // type. The probe must use the same length and class to collide with it.
    EXPECT_FALSE(type_is_free(pkt_type_ip, 0, pc::pkt_class_slip));
}

TEST_F(link_layer, refuses_drivers_of_other_classes) {
    for (const uint8_t if_class : {uint8_t(2), uint8_t(3), uint8_t(11)}) {
        // The new start clears the previous round's message; without it the text would hold two of
        // them.
        start("sim");
        pc::nic_sim_set_class(if_class);
        EXPECT_EQ(pkt_init(), 1) << int(if_class);
        EXPECT_EQ(teletype_capture::text, "ERROR: only Ethernet or SLIP packet drivers allowed\n\r");
    }
}

TEST_F(link_layer, probes_the_class_of_a_driver_without_driver_information) {
    // With driver information refused, pkt_init has to find the class by trying registrations.
    // Ethernet type 127 is still found and 128 is not, while SLIP is found with type 9. In the
    // failing rows the class 1 and header 0 are the values forget_link_state left, not a result of
    // the probe.
    const struct {
        uint8_t if_class;
        uint16_t if_type;
        int result;
        uint16_t found_class;
        uint16_t header;
        const char* text;
    } cases[] = {
        {1, 5, 0, 1, 14, ""},
        {1, 127, 0, 1, 14, ""},
        {6, 9, 0, 6, 0, ""},
        {1, 128, 1, 1, 0, "ERROR initializing packet driver\n\r"},
        {3, 1, 1, 1, 0, "ERROR initializing packet driver\n\r"},
    };
    for (const auto& c : cases) {
        start("sim");
        pc::nic_sim_set_class(c.if_class, c.if_type);
        // Set after start, because the refusal belongs to the machine that start has just built.
        pc::nic_sim_refuse(pc::pkt_fn_driver_info, pc::pkt_err_bad_command);
        EXPECT_EQ(pkt_init(), c.result) << int(c.if_class) << "/" << c.if_type;
        EXPECT_EQ(pkt_class, c.found_class) << int(c.if_class) << "/" << c.if_type;
        EXPECT_EQ(pkt_hdr_len, c.header) << int(c.if_class) << "/" << c.if_type;
        EXPECT_EQ(teletype_capture::text, c.text) << int(c.if_class) << "/" << c.if_type;
    }
}

TEST_F(link_layer, a_refused_ip_registration_prints_the_error_code_in_hex) {
    pc::nic_sim_refuse(pc::pkt_fn_access_type, pc::pkt_err_type_inuse);
    EXPECT_EQ(pkt_init(), 1);
    // The code is printed as two hex digits: error 10 appears as 0A.
    EXPECT_EQ(teletype_capture::text, "ERROR # 0x0A accessing packet driver\n\r");
}

TEST_F(link_layer, a_refused_arp_registration_releases_the_ip_handle_first) {
    // The last two arguments ask for one refusal after letting one call through. The IP
    // registration succeeds, the ARP one gets error 9, and the later probe in type_is_free is
    // answered normally again.
    pc::nic_sim_refuse(pc::pkt_fn_access_type, pc::pkt_err_no_space, 1, 1);
    EXPECT_EQ(pkt_init(), 1);
    EXPECT_EQ(teletype_capture::text, "ERROR # 0x09 accessing packet driver\n\r");
    EXPECT_TRUE(type_is_free(pkt_type_ip, 2));
}

TEST_F(link_layer, a_refused_address_read_fails_the_start) {
    pc::nic_sim_refuse(pc::pkt_fn_get_address, pc::pkt_err_bad_handle);
    EXPECT_EQ(pkt_init(), 1);
    EXPECT_EQ(teletype_capture::text, "ERROR # reading ethernet address\n\r");
}

TEST_F(link_layer, release_gives_both_types_back) {
    open_link();
    pkt_release();
    EXPECT_EQ(teletype_capture::text, "");
    EXPECT_TRUE(type_is_free(pkt_type_ip, 2));
    EXPECT_TRUE(type_is_free(pkt_type_arp, 2));
}

TEST_F(link_layer, refused_releases_are_reported_one_line_each) {
    open_link();
    // Given without a count, the refusal meets both releases. The expected text also fixes their
    // order, ARP before IP, and shows that a failed first release does not stop the second.
    pc::nic_sim_refuse(pc::pkt_fn_release_type, pc::pkt_err_bad_handle);
    pkt_release();
    EXPECT_EQ(teletype_capture::text,
              "ERROR releasing packet driver for ARP\n\rERROR releasing packet driver for IP\n\r");
}

TEST_F(link_layer, the_receiver_takes_1600_bytes_and_refuses_1601) {
    open_link();
    // AX 0 is the driver's first call, asking for a buffer for CX bytes. The answer comes back
    // both in ES:DI and as the return value, null meaning that the frame is to be dropped.
    pc::registers ask;
    ask.ax = 0;
    ask.cx = 1600;
    // The first 2 bytes of a slot are its own, so the frame area starts at 2 and the stride is 2 +
    // 1600 = 1602.
    EXPECT_EQ(pkt_upcall(ask), pkt_rx_pool + 2);
    EXPECT_EQ(ask.es_di, pkt_rx_pool + 2);
    ask.cx = 1601;
    EXPECT_EQ(pkt_upcall(ask), nullptr);
    EXPECT_EQ(ask.es_di, nullptr);

    // The same limit seen through the card. The 1600-byte frame still finds room because the
    // direct request above reserved nothing.
    deliver(frame_to_station(0x0800, 1, 0, 0, 0, 1601));
    EXPECT_EQ(full_slots(), 0);
    deliver(frame_to_station(0x0800, 1, 0, 0, 0, 1600));
    EXPECT_EQ(full_slots(), 1);
}

TEST_F(link_layer, a_slot_is_taken_only_by_the_second_call) {
    open_link();
    pc::registers ask;
    ask.ax = 0;
    ask.cx = 60;
    void* first = pkt_upcall(ask);
    // Asking again gives the same slot, since a request alone does not mark it.
    EXPECT_EQ(pkt_upcall(ask), first);
    pc::registers done;
    // AX 1 is the second call, made when the frame has been copied; DS:SI names the buffer, from
    // which the receiver finds the slot to mark full.
    done.ax = 1;
    done.ds_si = first;
    pkt_upcall(done);
    // Slot 0 is now full, so the answer moves to slot 1, at offset 1602 + 2 = 1604.
    EXPECT_EQ(pkt_upcall(ask), pkt_rx_pool + pkt_slot_stride + 2);
    // A buffer that is not one of the pool's frame areas marks nothing.
    done.ds_si = pkt_rx_pool + 7;
    pkt_upcall(done);
    EXPECT_EQ(full_slots(), 1);
}

TEST_F(link_layer, with_every_slot_full_frames_are_dropped_until_one_is_freed) {
    // 25 slots of 1602 bytes in CORDWELL's pool, 10 in TFTPXFER's.
    const int slots = std::string(net_variant::name) == "tftpxfer" ? 10 : 25;
    // 10 * 1602 = 16020 and 25 * 1602 = 40050.
    EXPECT_EQ(sizeof pkt_rx_pool, slots == 10 ? 16020u : 40050u);
    open_link();
    // The bound is inclusive, so one frame more than the pool holds is delivered: 26 for 25 slots,
    // and the last is dropped.
    for (int i = 0; i <= slots; ++i) deliver(frame_to_station(0x0800, 0, uint8_t(i)));
    EXPECT_EQ(full_slots(), slots);
    EXPECT_EQ(pc::nic_get_counters().dropped_receiver, 1u);
    uint16_t type = 0;
    pkt_free(pkt_received(&type));
    // The slot just freed takes this frame, so the drop count below stays at 1.
    deliver(frame_to_station(0x0800, 0, 0x77));
    EXPECT_EQ(full_slots(), pkt_slots);
    EXPECT_EQ(pc::nic_get_counters().dropped_receiver, 1u);
}

TEST_F(link_layer, frames_come_out_by_the_little_endian_word_at_byte_4) {
    open_link();
    // On the wire the identifications are 0x00FF and 0x0100, and network order would bring this
    // frame out first. Read as little-endian words the second frame has the smaller key and comes
    // out before it.
    deliver(frame_to_station(0x0800, 0x00, 0xFF));  // key 0xFF00
    deliver(frame_to_station(0x0800, 0x01, 0x00));  // key 0x0001
    uint16_t type = 0;
    uint8_t* first = pkt_received(&type);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(type, pkt_word_ip);
    EXPECT_EQ(first[4], 0x01);
    pkt_free(first);
    uint8_t* second = pkt_received(&type);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[5], 0xFF);
    pkt_free(second);
    EXPECT_EQ(pkt_received(&type), nullptr);
}

TEST_F(link_layer, a_packet_handed_out_is_not_chosen_again_before_it_is_freed) {
    open_link();
    deliver(frame_to_station(0x0800, 0x01, 0x00));
    deliver(frame_to_station(0x0800, 0x02, 0x00));
    uint16_t type = 0;
    uint8_t* first = pkt_received(&type);
    // A handler that polls the stack meanwhile gets the other packet only.
    uint8_t* second = pkt_received(&type);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(pkt_received(&type), nullptr);
    // Neither slot is the driver's to fill until it is freed.
    deliver(frame_to_station(0x0800, 0x03, 0x00));
    // Slots 0 and 1 are both still handed out, so the frame lands in slot 2. The packet lies
    // behind the 2 slot bytes and the 14-byte link header, at 2 * 1602 + 16 = 3220.
    EXPECT_EQ(pkt_received(&type), pkt_rx_pool + 2 * pkt_slot_stride + 2 + 14);
    pkt_free(first);
    pkt_free(second);
}

TEST_F(link_layer, on_equal_keys_the_later_slot_wins) {
    open_link();
    deliver(frame_to_station(0x0800, 0x12, 0x34));
    deliver(frame_to_station(0x0800, 0x12, 0x34));
    uint16_t type = 0;
    // The two frames are identical, so the address alone tells them apart: 1602 + 16 = 1618 is the
    // packet in slot 1.
    EXPECT_EQ(pkt_received(&type), pkt_rx_pool + pkt_slot_stride + 2 + 14);
}

TEST_F(link_layer, arp_frames_report_their_type_word_and_sender) {
    open_link();
    deliver(frame_to_station(0x0806, 0x06, 0x04));
    uint16_t type = 0;
    uint8_t* packet = pkt_received(&type);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(type, pkt_word_arp);
    // The sender is read from the link header still lying in front of the packet, so this must
    // come before the slot is freed.
    EXPECT_EQ(std::memcmp(pkt_sender_hw(packet), peer, 6), 0);
}

TEST_F(link_layer, dont_fragment_alone_is_not_a_fragment) {
    open_link();
    // 0x4000 is the don't-fragment bit. A fragment is known by the more-fragments bit 0x2000 or a
    // nonzero offset in the low 13 bits.
    deliver(frame_to_station(0x0800, 0, 1, 0x40, 0x00));
    uint16_t type = 0;
    EXPECT_NE(pkt_received(&type), nullptr);
}

TEST_F(link_layer, fragments_go_to_reassembly_and_leave_no_slot_full) {
    open_link();
    // In turn: more fragments at offset 0, a last fragment at offset 8, both flag bits together,
    // and the greatest offset with no flag. Either sign alone must be enough.
    const struct {
        uint8_t high, low;
    } fragments[] = {{0x20, 0x00}, {0x00, 0x01}, {0x60, 0x00}, {0x1F, 0xFF}};
    for (const auto& f : fragments) deliver(frame_to_station(0x0800, 0, 1, f.high, f.low));
    uint16_t type = 0;
    // Reassembly has not been built yet: each fragment is dropped there.
    EXPECT_EQ(pkt_received(&type), nullptr);
    EXPECT_EQ(full_slots(), 0);
}

TEST_F(link_layer, freeing_with_null_clears_every_slot) {
    open_link();
    for (int i = 0; i < 3; ++i) deliver(frame_to_station(0x0800, 0, uint8_t(i)));
    // Slot 4 is marked held by hand beside the three full ones, to show that null clears slots
    // whatever their state.
    pkt_rx_pool[pkt_slot_stride * 4] = pkt_slot_held;
    pkt_free(nullptr);
    // The whole pool is compared, so old frame bytes have to be gone too and not just the state
    // bytes.
    for (size_t i = 0; i < sizeof pkt_rx_pool; ++i) ASSERT_EQ(pkt_rx_pool[i], 0) << i;
}

TEST_F(link_layer, freeing_an_address_outside_the_pool_changes_nothing) {
    open_link();
    deliver(frame_to_station(0x0800, 0, 1));
    uint8_t elsewhere[64] = {};
    pkt_free(elsewhere + 16);
    // Inside the pool, but not where a packet starts; in slot 0 that is offset 16.
    pkt_free(pkt_rx_pool + 5);
    EXPECT_EQ(full_slots(), 1);
}

TEST_F(link_layer, ethernet_frames_are_padded_to_60_bytes) {
    open_link();
    uint8_t* packet = pkt_format(peer, pkt_word_arp);
    EXPECT_EQ(packet, pkt_tx_frame + 14);
    std::memset(packet, 0x5A, 28);
    // 14 + 28 = 42 bytes, so 18 zero bytes of padding follow. The 0x5A filling makes the end of
    // the data visible.
    EXPECT_EQ(pkt_send(28), 0);
    const auto sent = pc::nic_sim_take_sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 60u);
    EXPECT_EQ(std::memcmp(sent[0].data(), peer, 6), 0);
    EXPECT_EQ(std::memcmp(sent[0].data() + 6, station, 6), 0);
    EXPECT_EQ(sent[0][12], 0x08);
    EXPECT_EQ(sent[0][13], 0x06);
    for (size_t i = 14 + 28; i < 60; ++i) EXPECT_EQ(sent[0][i], 0) << i;

    pkt_format(peer, pkt_word_ip);
    // The limit counts the packet without its link header: 1500 + 14 = 1514 goes out and 1501 is
    // refused.
    EXPECT_EQ(pkt_send(1500), 0);
    EXPECT_EQ(pc::nic_sim_take_sent()[0].size(), 1514u);
    EXPECT_EQ(pkt_send(1501), 1) << "larger than the transmit buffer";
}

TEST_F(link_layer, slip_frames_are_the_bare_packet_without_padding) {
    pc::nic_sim_set_class(pc::pkt_class_slip);
    open_link();
    uint8_t* packet = pkt_format(peer, pkt_word_ip);
    // SLIP has no link header, so the packet starts the transmit buffer and the hardware address
    // passed in is not sent.
    EXPECT_EQ(packet, pkt_tx_frame);
    packet[0] = 0x45;
    EXPECT_EQ(pkt_send(28), 0);
    const auto sent = pc::nic_sim_take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 28u);
    EXPECT_EQ(sent[0][0], 0x45);
}

TEST_F(link_layer, slip_reports_every_packet_as_ip) {
    pc::nic_sim_set_class(pc::pkt_class_slip);
    open_link();
    frame_bytes datagram(40, 0);
    datagram[0] = 0x45;
    deliver(datagram);
    uint16_t type = 0;
    // With no link header the packet begins right behind the 2 slot bytes, at 2 where Ethernet has
    // 16.
    EXPECT_EQ(pkt_received(&type), pkt_rx_pool + 2);
    EXPECT_EQ(type, pkt_word_ip);
}

TEST_F(link_layer, a_send_is_tried_five_times) {
    open_link();
    pkt_format(peer, pkt_word_ip);
    // Four refusals leave the fifth try to succeed, and one frame goes out. With five, below, no
    // try is left and pkt_send returns 1.
    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send, 4);
    EXPECT_EQ(pkt_send(20), 0);
    EXPECT_EQ(pc::nic_sim_take_sent().size(), 1u);

    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send, 5);
    EXPECT_EQ(pkt_send(20), 1);
    EXPECT_TRUE(pc::nic_sim_take_sent().empty());
    // Exactly five refusals were used up: the next send goes at once.
    EXPECT_EQ(pkt_send(20), 0);
    EXPECT_EQ(teletype_capture::text, "");
}

}  // namespace
