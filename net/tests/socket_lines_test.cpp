// Line and character I/O on a TCP connection: line ends CR, LF, CR LF and
// CR NUL, a CR at the end of the held data, a short buffer, readiness in
// ASCII mode, and line output.
#include <string>

#include "net/tests/socket_station.h"

namespace {

using namespace tcp_peer;

// Runs the line and character calls over a live connection with a scripted peer. SetUp accepts the
// connection on `t` and puts it in ASCII mode, so a test of binary mode has to switch it first. A
// test then feeds text in through `arrive`, takes it out through `line`, and looks at what is left
// through `held`. Output goes the other way and is checked in `peer.received`.
class socket_lines : public socket_station {
protected:
    void SetUp() override {
        socket_station::SetUp();
        accept_from_peer(t);
        net_set_mode(&t, net_mode_ascii);
    }

    // The peer's text arrives and the stack has taken it.
    void arrive(const std::string& text) {
        const int before = t.rx_count;
        peer.send_data(bytes(text.begin(), text.end()));
        // A full buffer cannot grow, so a count equal to the size also ends the wait.
        ASSERT_TRUE(wait_for([&] { return t.rx_count > before || t.rx_count == t.rx_size; }));
    }

    std::string line(int size = 64) {
        std::string buffer(size_t(size), 'x');
        const int n = net_get_line(&t, buffer.data(), size);
        return n == 0 && buffer[0] == '\0' ? std::string("<none>") : std::string(buffer.c_str()) + "|" + std::to_string(n);
    }

    std::string held() const { return std::string(reinterpret_cast<const char*>(t.rx_ptr), size_t(t.rx_count)); }

    net_tcp_socket t{};
};

TEST_F(socket_lines, a_cr_at_the_end_of_the_data_swallows_the_lf_that_comes_later) {
    arrive("abc\r");
    EXPECT_GT(net_ready(&t), 0);
    EXPECT_EQ(line(), "abc|3");
    // This LF belongs to the CR that already ended "abc". Were it left in, the next line would
    // come out empty instead of "def".
    arrive("\ndef\r\n");
    EXPECT_GT(net_ready(&t), 0);
    EXPECT_EQ(line(), "def|3");
    EXPECT_EQ(t.rx_count, 0);
}

TEST_F(socket_lines, each_line_end_form_ends_one_line) {
    using namespace std::string_literals;
    // The `s` suffix keeps the NULs inside the text; a plain literal would be cut at the first
    // one.
    arrive("a\r\nb\nc\rd\r\0e\n\0f\n"s);
    EXPECT_EQ(line(), "a|1");
    EXPECT_EQ(line(), "b|1");
    EXPECT_EQ(line(), "c|1");
    EXPECT_EQ(line(), "d|1");  // its NUL goes with it
    EXPECT_EQ(line(), "e|1");  // and the NUL after a LF too
    EXPECT_EQ(line(), "f|1");
}

TEST_F(socket_lines, a_short_buffer_takes_part_of_a_line_and_leaves_the_rest) {
    arrive("abcdefg\r\n");
    // Size 4 holds three characters and the closing NUL, so 'd' stays first in the held data.
    EXPECT_EQ(line(4), "abc|3");
    EXPECT_EQ(held(), "defg\r\n");
}

TEST_F(socket_lines, part_of_a_line_waits_while_more_can_come) {
    arrive("abc");
    EXPECT_EQ(net_ready(&t), 0);
    EXPECT_EQ(line(), "<none>");
    EXPECT_EQ(held(), "abc");
    peer.close();
    ASSERT_TRUE(wait_for([&] { return t.state == tcp_state_last_ack || t.state == tcp_state_closed; }));
    // After the peer's close no line end can follow, so the three held bytes now count as ready.
    EXPECT_EQ(net_ready(&t), 3);
    EXPECT_EQ(line(), "abc|3");
}

TEST_F(socket_lines, in_binary_mode_any_held_byte_is_ready) {
    net_set_mode(&t, 0);
    arrive("abc");
    EXPECT_EQ(net_ready(&t), 3);
}

TEST_F(socket_lines, a_line_goes_out_with_its_cr_lf_in_one_segment) {
    int data_segments = 0;
    // Only segments with data count, not bare acknowledgements.
    peer.observer = [&](const seen& s) { data_segments += !s.data.empty(); };
    EXPECT_EQ(net_put_line(&t, "HELLO"), 5);
    ASSERT_TRUE(wait_for([&] { return peer.received.size() == 7; }));
    EXPECT_EQ(std::string(peer.received.begin(), peer.received.end()), "HELLO\r\n");
    EXPECT_EQ(data_segments, 1);
}

TEST_F(socket_lines, binary_mode_line_output_adds_nothing) {
    net_set_mode(&t, 0);
    net_put_line(&t, "[YES]");
    ASSERT_TRUE(wait_for([&] { return peer.received.size() == 5; }));
    EXPECT_EQ(std::string(peer.received.begin(), peer.received.end()), "[YES]");
}

TEST_F(socket_lines, characters_go_and_come_one_by_one) {
    EXPECT_EQ(net_put_char(&t, 'x'), 'x');
    EXPECT_EQ(net_put_char(&t, '\r'), '\r');
    ASSERT_TRUE(wait_for([&] { return peer.received.size() == 2; }));
    arrive("q");
    EXPECT_EQ(net_get_char(&t), 'q');
    peer.close();
    EXPECT_EQ(net_get_char(&t), -1);
}

TEST_F(socket_lines, strip_eol_cuts_at_the_first_line_end) {
    char text[] = "GET / HTTP/1.0\r\n";
    EXPECT_STREQ(net_strip_eol(text), "GET / HTTP/1.0");
    char lf_first[] = "a\nb\rc";
    EXPECT_STREQ(net_strip_eol(lf_first), "a");
}

}  // namespace
