// Threads on the socket interface: net_lock keeps them apart except at the
// yield points of the blocking operations, and the heartbeat polls the
// stack while a thread is blocked.
#include <vector>

#include "net/tests/socket_station.h"

namespace {

using namespace tcp_peer;

class socket_threads : public socket_station {};

// Two writers, each on its own connection to its own peer.
struct writer {
    net_tcp_socket socket{};
    bytes data;
    int result = -1;
    bool done = false;
};

std::vector<char> order;  // 'a' or 'b' each time a writer is inside the stack between yields

void note_inside(char who) {
    if (order.empty() || order.back() != who) order.push_back(who);
}

TEST_F(socket_threads, two_writers_take_turns_only_at_yield_points_and_both_arrive_whole) {
    static writer a, b;
    a = writer{};
    b = writer{};
    sim_peer other;
    other.port = peer_port + 1;
    other.station_port = my_port + 1;
    // One peer object answers both connections: the frames go to whichever
    // peer they are for.
    pc::nic_sim_on_send([&](const pc::frame_bytes& frame) {
        peer.on_frame(frame);
        other.on_frame(frame);
    });
    ASSERT_EQ(net_listen_tcp(&a.socket, my_port, 0, 0, nullptr, 0), 1);
    ASSERT_EQ(net_listen_tcp(&b.socket, my_port + 1, 0, 0, nullptr, 0), 1);
    peer.connect();
    other.connect();
    ASSERT_TRUE(wait_for([&] { return net_is_established(&a.socket) && net_is_established(&b.socket); }));

    a.data = station::sequence(6000, 1);
    b.data = station::sequence(6000, 2);
    order.clear();
    // Each writer marks, through its yield hook, that the other may now run.
    a.socket.yield_hook = [] { note_inside('a'), net_yield(); };
    b.socket.yield_hook = [] { note_inside('b'), net_yield(); };
    const thread_fn body = [](uintptr_t which) {
        writer& w = which ? b : a;
        w.result = net_write(&w.socket, w.data.data(), int(w.data.size()));
        w.done = true;
    };
    rt_newthread(body, 0, 8192, 64, "writer a");
    rt_newthread(body, 1, 8192, 64, "writer b");
    ASSERT_TRUE(wait_for([&] { return a.done && b.done; }, 30));
    EXPECT_EQ(a.result, 6000);
    EXPECT_EQ(b.result, 6000);
    ASSERT_TRUE(wait_for([&] { return peer.received.size() == 6000 && other.received.size() == 6000; }, 30));
    EXPECT_EQ(peer.received, a.data);
    EXPECT_EQ(other.received, b.data);
    // 6000 bytes through a 2048-byte buffer need several rounds each: the
    // two interleaved, one yield at a time.
    EXPECT_GE(order.size(), 4u);
}

TEST_F(socket_threads, a_thread_blocked_in_a_read_lets_the_other_threads_into_the_stack) {
    static net_tcp_socket t;
    static int got;
    static uint8_t buffer[10];
    t = net_tcp_socket{};
    got = -1;
    accept_from_peer(t);
    rt_newthread([](uintptr_t) { got = net_read(&t, buffer, 10); }, 0, 8192, 64, "reader");
    NET_TEST_SLEEP(100);
    ASSERT_EQ(got, -1);  // still waiting
    // The reader holds net_lock only between its yields: this thread (as
    // the heartbeat does) polls the stack and asks about the socket.
    EXPECT_EQ(net_poll(nullptr), 1);
    EXPECT_EQ(net_ready(&t), 0);
    const uint32_t before = t.rcv_next;
    peer.send_text("01234");
    ASSERT_TRUE(wait_for([&] { return net_poll(&t) && t.rcv_next == before + 5; }));
    EXPECT_EQ(got, -1);  // half of what it waits for
    peer.send_text("56789");
    ASSERT_TRUE(wait_for([&] { return got >= 0; }));
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(buffer, buffer + 10), "0123456789");
    EXPECT_EQ(t.rcv_next, before + 10);
}

}  // namespace
