// The capture file is what Wireshark and tshark read: tshark decodes every
// frame sent and received, Ethernet frames from an Ethernet backend and bare
// IP datagrams from the slip backend. No privileges are needed.
#include "tests/link/interop.h"

#include "pc/nic/sim.h"

namespace {

using interop::bytes;

const uint8_t station_ip[4] = {10, 197, 0, 2};
const uint8_t peer_ip[4] = {10, 197, 0, 1};
// The 0x02 in the first octet marks the address as locally administered, so it cannot match a
// vendor-assigned card.
const uint8_t peer_hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};

// A test calls start() once, makes its traffic, then calls decoded(), which resets the machine; no
// more traffic can be captured after that.
class capture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!interop::have_program("tshark")) GTEST_SKIP() << "needs tshark";
        char name[] = "/tmp/lnk_capture_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        directory_ = name;
        path_ = directory_ + "/station.pcap";
    }
    void TearDown() override {
        pc::reset_machine();
        // A skipped SetUp still reaches TearDown, with directory_ empty, and then there is nothing
        // to remove.
        if (!directory_.empty()) interop::sh("rm -rf " + directory_);
    }

    void start(const std::string& net) {
        pc::machine_options options;
        // Naming the path here keeps start_link from falling back to the PC_PCAP setting, so
        // decoded() reads the file this test wrote.
        options.net.pcap_path = path_;
        ASSERT_EQ(interop::start_link(net, options), 0);
    }

    // The capture as tshark decodes it, one line per frame with the fields
    // asked for, tab-separated.
    std::vector<std::string> decoded(const std::string& fields) {
        pc::reset_machine();  // closes the capture file
        const std::string out = directory_ + "/fields.txt";
        const std::string err = directory_ + "/tshark.err";
        EXPECT_EQ(interop::sh("tshark -n -r " + path_ + " -T fields " + fields + " > " + out + " 2> " + err), 0)
            << interop::read_file(err);
        std::vector<std::string> lines;
        const std::string text = interop::read_file(out);
        // A final newline adds no empty line: for "a\nb\n" the start moves 0, 2, 4 and stops at
        // the size with two lines. Text without a final newline still yields its last piece,
        // because substr clamps the length.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // A UDP datagram from the peer to the station's port 5001, carrying `text`.
    static bytes datagram_to_station(const std::string& text) {
        // 20 bytes of IP header and 8 of UDP precede the text. The vector starts zeroed, which
        // leaves the UDP checksum at 0, meaning "not computed" over IPv4.
        bytes ip(28 + text.size());
        interop::put16(&ip[20], 5000);
        interop::put16(&ip[22], 5001);
        interop::put16(&ip[24], uint16_t(8 + text.size()));
        std::memcpy(&ip[28], text.data(), text.size());
        interop::ipv4_header(ip.data(), 17, peer_ip, station_ip, uint16_t(8 + text.size()));
        return ip;
    }

    // The station's datagram to the peer's port 9 through the link layer.
    static void send_datagram(const uint8_t* to_hw) {
        uint8_t* ip = pkt_format(to_hw, pkt_word_ip);
        interop::put16(ip + 20, 1025);
        interop::put16(ip + 22, 9);
        interop::put16(ip + 24, 8 + 4);
        std::memcpy(ip + 28, "ping", 4);
        interop::ipv4_header(ip, 17, station_ip, peer_ip, 12);
        // 20 bytes of IP header, 8 of UDP and the 4 of "ping"; the link header is not counted.
        ASSERT_EQ(pkt_send(32), 0);
    }

    std::string directory_;
    std::string path_;
};

TEST_F(capture, tshark_reads_the_ethernet_frames_sent_and_received) {
    start("sim");
    uint8_t* arp = pkt_format(pkt_bcast_hw, pkt_word_arp);
    interop::put16(arp + 0, 1);
    interop::put16(arp + 2, 0x0800);
    arp[4] = 6;
    arp[5] = 4;
    interop::put16(arp + 6, 1);
    std::memcpy(arp + 8, pkt_my_hw, 6);
    std::memcpy(arp + 14, station_ip, 4);
    std::memcpy(arp + 24, peer_ip, 4);
    ASSERT_EQ(pkt_send(28), 0);

    const bytes ip = datagram_to_station("hello");
    bytes frame(14 + ip.size());
    std::memcpy(frame.data(), pkt_my_hw, 6);
    std::memcpy(frame.data() + 6, peer_hw, 6);
    interop::put16(frame.data() + 12, 0x0800);
    std::memcpy(frame.data() + 14, ip.data(), ip.size());
    pc::nic_sim_inject(frame);
    pc::enable();

    // A field a frame lacks prints as empty but keeps its tab, so both lines have five tabs for
    // six fields.
    const auto lines = decoded("-e frame.len -e eth.type -e arp.opcode -e arp.dst.proto_ipv4 -e udp.dstport -e udp.payload");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "60\t0x0806\t1\t10.197.0.1\t\t") << "the ARP request, padded to 60 bytes";
    // 14 + 20 + 8 + 5 = 47: the injected frame is recorded at its own length, without padding.
    EXPECT_EQ(lines[1], "47\t0x0800\t\t\t5001\t68656c6c6f") << "the datagram to the station";
}

TEST_F(capture, tshark_reads_the_bare_ip_datagrams_of_a_slip_line) {
    interop::raw_pty line;
    ASSERT_GE(line.master.fd, 0);
    start("slip:" + line.name);
    line.close_slave();

    send_datagram(pkt_bcast_hw);
    const bytes ip = datagram_to_station("slip");
    // 0xC0 is SLIP's END byte. The datagram goes in unescaped, which works because none of its
    // bytes is 0xC0 or 0xDB; its header checksum, for one, comes to 0x530D. Other addresses or
    // text could need escaping.
    bytes framed{0xC0};
    framed.insert(framed.end(), ip.begin(), ip.end());
    framed.push_back(0xC0);
    ASSERT_EQ(write(line.master.fd, framed.data(), framed.size()), ssize_t(framed.size()));
    // Byte 9 of the IP header is the protocol, 17 for UDP. Bytes cross the terminal
    // asynchronously, so decoding without this wait could close the capture before the datagram is
    // in it.
    const bytes received = interop::wait_for_packet([](uint16_t, const uint8_t* packet) { return packet[9] == 17; });
    ASSERT_FALSE(received.empty()) << "the datagram never came off the line";

    const auto lines = decoded("-e frame.len -e ip.src -e ip.dst -e udp.dstport");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "32\t10.197.0.2\t10.197.0.1\t9") << "no link header and no padding on SLIP";
    EXPECT_EQ(lines[1], "32\t10.197.0.1\t10.197.0.2\t5001");
}

}  // namespace
