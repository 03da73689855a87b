// The packet driver as a program sees it: the signature on its interrupt,
// functions 1, 2, 3, 4 and 6 in their register conventions, and frames
// delivered through the two-call receiver at interrupt time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/nic/sim.h"

namespace {

using pc::frame_bytes;
using pc::registers;

// The sim card runs on its default address in these tests, so this has to equal that default:
// get_address must return it, and a unicast frame for another station is filtered out.
const uint8_t station[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
// Type fields in wire order, so the same two bytes serve as the template given to access_type and
// as what ethernet_frame copies to offset 12.
const uint8_t type_ip[2] = {0x08, 0x00};
const uint8_t type_arp[2] = {0x08, 0x06};

// A receiver as a program registers it: a native entry that answers the
// driver's first call with a buffer (or none) and records the second.
struct test_receiver {
    static inline bool give_buffer = true;
    // The routine checks no length before offering this buffer, so it must be larger than any
    // frame a test lets through; the longest delivered here is 1514 bytes.
    static inline uint8_t buffer[2048];
    // The routine gets nothing but the registers, so what it records has to be static; reset()
    // keeps one test's records out of the next.
    static inline std::vector<frame_bytes> frames;
    static inline std::vector<uint16_t> handles;
    static inline std::vector<uint16_t> asked_lengths;
    static inline pc::native_entry entry;

    // With AX = 0 the driver asks for room for CX bytes and takes the pointer left in ES:DI, null
    // meaning "drop it". With AX = 1 the frame lies in the buffer, with DS:SI pointing at it, CX
    // its length and BX the handle it matched.
    static void routine(registers& regs) {
        if (regs.ax == 0) {
            asked_lengths.push_back(regs.cx);
            regs.es_di = give_buffer ? buffer : nullptr;
        } else if (regs.ax == 1) {
            EXPECT_EQ(regs.ds_si, buffer);
            const auto* bytes = static_cast<const uint8_t*>(regs.ds_si);
            // The bytes are copied out at once because the next frame is written to the same
            // buffer.
            frames.emplace_back(bytes, bytes + regs.cx);
            handles.push_back(regs.bx);
        }
    }
    // Makes the native entry as well as clearing the records, so it has to run before access()
    // hands the entry's address to the driver.
    static void reset() {
        give_buffer = true;
        frames.clear();
        handles.clear();
        asked_lengths.clear();
        pc::make_native_entry(entry, routine);
    }
};

// The three copies fill the 14-byte header (destination at 0, source at 6, type at 12), so
// `length` must be at least 14. Nothing is padded: a length of 42 gives exactly 42 bytes, the last
// 28 holding `fill`.
frame_bytes ethernet_frame(const uint8_t* destination, const uint8_t* type, int length = 60, uint8_t fill = 0xA5) {
    frame_bytes frame(size_t(length), fill);
    std::memcpy(frame.data(), destination, 6);
    const uint8_t source[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(frame.data() + 6, source, 6);
    std::memcpy(frame.data() + 12, type, 2);
    return frame;
}

// Reads a pcap file: the link type and each record's bytes.
struct pcap_contents {
    uint32_t linktype = 0;
    std::vector<frame_bytes> records;
};
// Walks the file by offsets: a 24-byte file header, then a 16-byte header before each frame. With
// a first frame of 60 bytes, the second record header starts at 24 + 16 + 60 = 100. A missing or
// shorter file gives link type 0 and no records, which the callers' checks then report.
pcap_contents read_pcap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcap_contents contents;
    if (bytes.size() < 24) return contents;
    uint32_t magic;
    // Read in this host's byte order, so the check passes only for a file written in that same
    // order.
    std::memcpy(&magic, bytes.data(), 4);
    EXPECT_EQ(magic, 0xA1B2C3D4u);
    std::memcpy(&contents.linktype, bytes.data() + 20, 4);
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        uint32_t captured, original;
        // The first 8 bytes of a record header are its time stamp, which the tests do not compare.
        std::memcpy(&captured, bytes.data() + at + 8, 4);
        std::memcpy(&original, bytes.data() + at + 12, 4);
        // Equal lengths mean the frame was stored whole, not cut to a capture limit.
        EXPECT_EQ(captured, original);
        at += 16;
        // Stops at a record cut off by the end of the file, before iterators past the end could be
        // formed.
        if (at + captured > bytes.size()) break;
        contents.records.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + captured));
        at += captured;
    }
    return contents;
}

class packet_driver : public ::testing::Test {
protected:
    void SetUp() override { start("sim"); }
    // The path is still set only when a test ended before stop_capturing() got to clear it; the
    // file is then removed here, after the machine has been reset.
    void TearDown() override {
        pc::reset_machine();
        if (!capture_path.empty()) std::remove(capture_path.c_str());
    }

    // May be called again inside a test to replace the machine SetUp made. call() uses the default
    // interrupt whatever is passed here, so a test that picks another number has to look at the
    // vector itself.
    void start(const char* net, uint8_t interrupt = pc::nic_default_interrupt, const std::string& pcap = "") {
        pc::machine_options options;
        options.net.net = net;
        options.net.interrupt = interrupt;
        options.net.pcap_path = pcap;
        pc::reset_machine(options);
        test_receiver::reset();
    }

    // Takes the registers by value and returns the changed copy, so a caller can issue the same
    // request twice from one variable, as the release test does.
    static registers call(uint8_t function, registers regs = {}) {
        regs.set_ah(function);
        pc::int86(pc::nic_default_interrupt, regs);
        return regs;
    }

    // The defaults ask for any interface type on Ethernet interface 0, so a test names only the
    // argument it wants to be wrong. When carry is clear, AX of the result is the handle.
    static registers access(const uint8_t* type, uint16_t type_length, uint8_t if_class = pc::pkt_class_ethernet,
                            uint16_t if_type = pc::pkt_any_type, uint8_t number = 0) {
        registers regs;
        regs.set_al(if_class);
        regs.bx = if_type;
        regs.set_dl(number);
        regs.ds_si = const_cast<uint8_t*>(type);
        regs.cx = type_length;
        regs.es_di = &test_receiver::entry;
        return call(pc::pkt_fn_access_type, regs);
    }

    static registers send(const frame_bytes& frame) {
        registers regs;
        regs.ds_si = const_cast<uint8_t*>(frame.data());
        regs.cx = uint16_t(frame.size());
        return call(pc::pkt_fn_send_pkt, regs);
    }

    // An interrupt point with IF = 1, where the card's interrupt is taken.
    static void interrupt_point() { pc::enable(); }

    // Starts the card on the sim network, capturing into a new file.
    void start_capturing() {
        // A writable array, since mkstemp replaces the X's in place with the name it chose.
        char path[] = "/tmp/nic_test_XXXXXX";
        const int fd = mkstemp(path);
        // A fatal assertion leaves only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_GE(fd, 0);
        close(fd);
        capture_path = path;
        // This resets the machine and the receiver, so types are registered after capturing has
        // started.
        start("sim", pc::nic_default_interrupt, capture_path);
    }
    // Stops the card, which closes the capture file; what the file holds.
    pcap_contents stop_capturing() {
        pc::nic_stop();
        const pcap_contents contents = read_pcap(capture_path);
        std::remove(capture_path.c_str());
        // An empty path tells TearDown that there is no file left to remove.
        capture_path.clear();
        return contents;
    }

    std::string capture_path;
};

TEST_F(packet_driver, signature_follows_a_short_jump_on_the_configured_interrupt) {
    // 0x60 and 0x80 are the two ends of the range PC_NET_INT accepts; the settings tests refuse
    // 0x5F and 0x81.
    for (const uint8_t number : {uint8_t(0x60), uint8_t(0x7E), uint8_t(0x80)}) {
        start("sim", number);
        const auto* code = static_cast<const uint8_t*>(pc::get_vector(number));
        // 0xEB is the opcode of a two-byte short jump. The signature is looked for at offset 3, so
        // one more byte lies between the jump and the text.
        EXPECT_EQ(code[0], 0xEB) << "vector " << int(number);
        EXPECT_EQ(std::memcmp(code + 3, "PKT DRVR", 8), 0) << "vector " << int(number);
    }
}

TEST_F(packet_driver, no_driver_is_installed_without_a_network) {
    start("none");
    const auto* code = static_cast<const uint8_t*>(pc::get_vector(0x60));
    // Without a driver the vector leads to a bare IRET stub, so a program searching for the
    // signature finds none.
    EXPECT_EQ(code[0], pc::stub_iret);
}

TEST_F(packet_driver, driver_information_reports_class_and_type_with_carry_clear) {
    pc::nic_sim_set_class(pc::pkt_class_ethernet, 7);
    // call() fills in AH only, so AL has to be set in the registers passed to it.
    const registers regs = call(pc::pkt_fn_driver_info, [] { registers r; r.set_al(0xFF); return r; }());
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.ch(), pc::pkt_class_ethernet);
    EXPECT_EQ(regs.dx, 7);
    EXPECT_EQ(regs.cl(), 0);
    EXPECT_NE(regs.ds_si, nullptr);
}

TEST_F(packet_driver, access_type_refusals_carry_their_error_codes) {
    // Registers the IP type first, because the last case needs it to be taken already.
    ASSERT_FALSE(access(type_ip, 2).carry());
    static const uint8_t long_type[9] = {};
    // The calls run in order while the table is built. The first three differ from an acceptable
    // ARP request in one argument each, so the code in DH can only come from that argument.
    const struct {
        const char* what;
        registers regs;
        uint8_t error;
    } cases[] = {
        {"another class", access(type_arp, 2, pc::pkt_class_slip), pc::pkt_err_no_class},
        {"another interface type", access(type_arp, 2, pc::pkt_class_ethernet, 2), pc::pkt_err_no_type},
        {"another interface number", access(type_arp, 2, pc::pkt_class_ethernet, pc::pkt_any_type, 1),
         pc::pkt_err_no_number},
        {"a template longer than 8 bytes", access(long_type, 9), pc::pkt_err_bad_type},
        {"a type already registered", access(type_ip, 2), pc::pkt_err_type_inuse},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.regs.carry()) << c.what;
        EXPECT_EQ(c.regs.dh(), c.error) << c.what;
    }
}

TEST_F(packet_driver, handles_are_distinct_and_released_ones_refused) {
    const registers ip = access(type_ip, 2);
    const registers arp = access(type_arp, 2);
    ASSERT_FALSE(ip.carry());
    ASSERT_FALSE(arp.carry());
    EXPECT_NE(ip.ax, arp.ax);

    registers release;
    release.bx = ip.ax;
    EXPECT_FALSE(call(pc::pkt_fn_release_type, release).carry());
    // The same handle a second time: the first release must have made it invalid, not merely idle.
    const registers again = call(pc::pkt_fn_release_type, release);
    EXPECT_TRUE(again.carry());
    EXPECT_EQ(again.dh(), pc::pkt_err_bad_handle);
    // The type is free again once its handle is released.
    EXPECT_FALSE(access(type_ip, 2).carry());
}

TEST_F(packet_driver, get_address_copies_the_station_address_when_the_buffer_is_large_enough) {
    const uint16_t handle = access(type_ip, 2).ax;
    uint8_t address[6] = {};
    registers regs;
    regs.bx = handle;
    regs.es_di = address;
    // CX is the buffer size on the way in and the address length on the way out. Six bytes are
    // just enough; the five given further down are refused instead of receiving part of the
    // address.
    regs.cx = 6;
    regs = call(pc::pkt_fn_get_address, regs);
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.cx, 6);
    EXPECT_EQ(std::memcmp(address, station, 6), 0);

    regs = {};
    regs.bx = handle;
    regs.es_di = address;
    regs.cx = 5;
    regs = call(pc::pkt_fn_get_address, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.dh(), pc::pkt_err_no_space);
}

TEST_F(packet_driver, slip_takes_only_the_empty_template_and_has_no_hardware_address) {
    pc::nic_sim_set_class(pc::pkt_class_slip);
    // The class now matches the card, so this refusal is about the two-byte template alone.
    EXPECT_EQ(access(type_ip, 2, pc::pkt_class_slip).dh(), pc::pkt_err_bad_type);
    const registers ip = access(type_ip, 0, pc::pkt_class_slip);
    ASSERT_FALSE(ip.carry());
    uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    registers regs;
    regs.bx = ip.ax;
    regs.es_di = address;
    // Room for six bytes is offered, so the zero that comes back in CX means there is no address,
    // not that the buffer was too small.
    regs.cx = 6;
    regs = call(pc::pkt_fn_get_address, regs);
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.cx, 0);
}

TEST_F(packet_driver, unknown_functions_are_bad_commands) {
    // Function 5 falls in the gap between the supported 4 and 6.
    const registers regs = call(5);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.dh(), pc::pkt_err_bad_command);
}

TEST_F(packet_driver, send_hands_the_frame_to_the_network_and_refuses_impossible_lengths) {
    const frame_bytes frame = ethernet_frame(station, type_ip, 60);
    EXPECT_FALSE(send(frame).carry());
    const auto sent = pc::nic_sim_take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], frame);

    // 13 is one byte short of an Ethernet header and 1515 one byte over the longest frame; 1514,
    // sent below, is the limit and still passes.
    for (const int length : {13, 1515}) {
        const registers regs = send(frame_bytes(size_t(length), 0));
        EXPECT_TRUE(regs.carry()) << length;
        EXPECT_EQ(regs.dh(), pc::pkt_err_cant_send) << length;
    }
    EXPECT_FALSE(send(frame_bytes(1514, 0)).carry());
}

TEST_F(packet_driver, sim_refusals_fail_the_chosen_calls_only) {
    // The last two arguments are how many calls to refuse and how many to let through first. With
    // 2 and 1, four sends go pass, refuse, refuse, pass, which leaves two frames sent.
    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send, 2, 1);
    const frame_bytes frame = ethernet_frame(station, type_ip);
    EXPECT_FALSE(send(frame).carry());  // the one let through first
    EXPECT_EQ(send(frame).dh(), pc::pkt_err_cant_send);
    EXPECT_EQ(send(frame).dh(), pc::pkt_err_cant_send);
    EXPECT_FALSE(send(frame).carry());
    EXPECT_EQ(pc::nic_sim_take_sent().size(), 2u);

    // Without a count the refusal lasts until it is cleared, which the three calls in a row show.
    pc::nic_sim_refuse(pc::pkt_fn_driver_info, pc::pkt_err_bad_command);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(call(pc::pkt_fn_driver_info).carry());
    pc::nic_sim_clear_refusals();
    EXPECT_FALSE(call(pc::pkt_fn_driver_info).carry());
}

TEST_F(packet_driver, frames_reach_the_receiver_of_their_type_at_the_next_interrupt_point) {
    const uint16_t ip = access(type_ip, 2).ax;
    const uint16_t arp = access(type_arp, 2).ax;
    const frame_bytes to_station = ethernet_frame(station, type_arp, 42, 0x11);
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const frame_bytes to_all = ethernet_frame(broadcast, type_ip, 1514, 0x22);

    // Interrupts go off before the injections so that both frames wait in the card and the empty
    // check below means something.
    pc::disable();
    pc::nic_sim_inject(to_station);
    pc::nic_sim_inject(to_all);
    EXPECT_TRUE(test_receiver::frames.empty()) << "delivered with interrupts off";
    interrupt_point();

    ASSERT_EQ(test_receiver::frames.size(), 2u);
    // Delivery follows arrival, not registration: the ARP frame comes first although its type was
    // registered second. Lengths and fill bytes differ, so swapped frames would show.
    EXPECT_EQ(test_receiver::frames[0], to_station);
    EXPECT_EQ(test_receiver::handles[0], arp);
    EXPECT_EQ(test_receiver::asked_lengths[0], 42);
    EXPECT_EQ(test_receiver::frames[1], to_all);
    EXPECT_EQ(test_receiver::handles[1], ip);
    EXPECT_EQ(pc::nic_get_counters().frames_in, 2u);
}

TEST_F(packet_driver, frames_for_other_stations_or_unregistered_types_are_filtered) {
    access(type_ip, 2);
    // Differs from the station address in the last byte only, so comparing a mere prefix would let
    // it through.
    const uint8_t other[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x57};
    const uint8_t type_ipv6[2] = {0x86, 0xDD};
    pc::nic_sim_inject(ethernet_frame(other, type_ip));
    pc::nic_sim_inject(ethernet_frame(station, type_ipv6));
    // Its destination bytes are all 0xFF and would pass as broadcast, so the drop has to be
    // counted against the size and not the filter.
    pc::nic_sim_inject(frame_bytes(13, 0xFF));  // a runt
    interrupt_point();
    EXPECT_TRUE(test_receiver::frames.empty());
    const pc::nic_counters counters = pc::nic_get_counters();
    EXPECT_EQ(counters.dropped_filter, 2u);
    EXPECT_EQ(counters.dropped_size, 1u);
}

TEST_F(packet_driver, a_receiver_without_a_buffer_drops_the_frame) {
    access(type_ip, 2);
    test_receiver::give_buffer = false;
    pc::nic_sim_inject(ethernet_frame(station, type_ip, 1601));
    interrupt_point();
    // The receiver is asked once, with the true length, and its null answer ends the delivery: no
    // second call follows and the frame counts as dropped_receiver. At 1601 bytes the frame is
    // also longer than a send may be, so that limit is not applied to injected frames.
    EXPECT_EQ(test_receiver::asked_lengths, std::vector<uint16_t>{1601});
    EXPECT_TRUE(test_receiver::frames.empty());
    EXPECT_EQ(pc::nic_get_counters().dropped_receiver, 1u);
}

TEST_F(packet_driver, a_frame_queued_for_a_released_handle_is_not_delivered) {
    const uint16_t handle = access(type_ip, 2).ax;
    // Keeps the frame queued across the release, so that delivery has to cope with a handle that
    // has gone since the frame arrived.
    pc::disable();
    pc::nic_sim_inject(ethernet_frame(station, type_ip));
    registers release;
    release.bx = handle;
    call(pc::pkt_fn_release_type, release);
    interrupt_point();
    EXPECT_TRUE(test_receiver::frames.empty());
}

TEST_F(packet_driver, the_card_queue_drops_beyond_its_depth_while_interrupts_are_off) {
    access(type_ip, 2);
    pc::disable();
    // Three more than the queue holds. The frames are identical, so the test fixes how many are
    // lost but not which ones.
    for (int i = 0; i < pc::nic_queue_frames + 3; ++i) pc::nic_sim_inject(ethernet_frame(station, type_ip));
    interrupt_point();
    EXPECT_EQ(test_receiver::frames.size(), size_t(pc::nic_queue_frames));
    EXPECT_EQ(pc::nic_get_counters().dropped_queue, 3u);
}

TEST_F(packet_driver, a_sim_peer_answers_from_inside_the_send) {
    access(type_arp, 2);
    pc::nic_sim_on_send([](const frame_bytes& request) {
        frame_bytes reply = request;
        // The request was a broadcast; the reply has to carry the station address to be a proper
        // answer to this card.
        std::memcpy(reply.data(), station, 6);
        // Only a mark: the request holds the fill value 0xA5 at this offset, so 0x02 there proves
        // that the reply arrived and not an echo of the request.
        reply[20] = 0x02;
        pc::nic_sim_inject(reply);
    });
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    send(ethernet_frame(broadcast, type_arp, 42));
    interrupt_point();
    ASSERT_EQ(test_receiver::frames.size(), 1u);
    EXPECT_EQ(test_receiver::frames[0][20], 0x02);
}

TEST_F(packet_driver, capture_records_every_frame_sent_and_received) {
    ASSERT_NO_FATAL_FAILURE(start_capturing());
    access(type_ip, 2);
    // The two frames differ in length and fill, so the comparison also fixes the order of the
    // records.
    const frame_bytes out = ethernet_frame(station, type_ip, 60, 0x01);
    const frame_bytes in = ethernet_frame(station, type_ip, 100, 0x02);
    send(out);
    pc::nic_sim_inject(in);
    interrupt_point();

    const pcap_contents contents = stop_capturing();
    EXPECT_EQ(contents.linktype, 1u);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0], out);
    EXPECT_EQ(contents.records[1], in);
}

TEST_F(packet_driver, an_answer_made_while_the_frame_is_sent_follows_it_in_the_capture) {
    ASSERT_NO_FATAL_FAILURE(start_capturing());
    access(type_ip, 2);
    const frame_bytes request = ethernet_frame(station, type_ip, 60, 0x01);
    const frame_bytes answer = ethernet_frame(station, type_ip, 70, 0x02);
    const frame_bytes refused = ethernet_frame(station, type_ip, 80, 0x03);
    // The peer answers from inside the send, as libslirp does.
    pc::nic_sim_on_send([&](const frame_bytes&) { pc::nic_sim_inject(answer); });
    EXPECT_FALSE(send(request).carry());
    // Refuses exactly one call, the next. That frame must not reach the peer either, since a
    // second answer would make a third record.
    pc::nic_sim_refuse(pc::pkt_fn_send_pkt, pc::pkt_err_cant_send, 1);
    EXPECT_TRUE(send(refused).carry());
    pc::nic_sim_on_send(nullptr);
    interrupt_point();

    const pcap_contents contents = stop_capturing();
    ASSERT_EQ(contents.records.size(), 2u) << "a refused send is not captured";
    // The answer is injected before the send returns, so the request has to be recorded ahead of
    // it for the capture to read in the order of the conversation.
    EXPECT_EQ(contents.records[0], request);
    EXPECT_EQ(contents.records[1], answer);
}

TEST_F(packet_driver, a_capture_file_that_cannot_be_written_is_a_bad_setting) {
    // EXPECT_EXIT runs the start in a child process, so the exit with status 2 ends the child and
    // not the test run, and matches the pattern against what it wrote to stderr.
    EXPECT_EXIT(start("sim", pc::nic_default_interrupt, "/nonexistent-dir/x.pcap"), ::testing::ExitedWithCode(2),
                "PC_PCAP=/nonexistent-dir/x.pcap");
}

}  // namespace
