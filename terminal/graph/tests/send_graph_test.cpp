// The graph sent on a TCP connection of the stack to a peer on the sim
// network: exactly the encoder's bytes in binary mode, the interval in
// progress shown, nothing at all without memory, and two requests at once
// answered one whole image after the other.
#include <cstring>
#include <vector>

#include "kernel/rtos.h"
#include "net/tests/socket_station.h"
#include "terminal/cordwell.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif.h"
#include "terminal/graph/graph.h"
#include "terminal/graph/tests/giflib_decode.h"
#include "terminal/graph/tests/memory_sink.h"

namespace {

using namespace tcp_peer;
using graph_test::memory_sink;

class send_graph_test : public socket_station {
protected:
    void SetUp() override {
        stats_lock = graph_lock = nullptr;
        byte_count = 0;
        std::memset(traffic_history, 0, sizeof traffic_history);
        socket_station::SetUp();
    }
    void TearDown() override {
        socket_station::TearDown();
        stats_lock = graph_lock = nullptr;
        byte_count = 0;
    }

    // The image the graph must be now, encoded into memory.
    static bytes expected_image() {
        canvas* c = canvas_new(graph_width, graph_height);
        draw_traffic_graph(c);
        memory_sink sink;
        EXPECT_EQ(canvas_write_gif(memory_sink::write, &sink, c), 0);
        canvas_free(c);
        return sink.stream;
    }

    // Waits until the peer has a whole GIF (its trailer last) and no more
    // arrives for a while.
    bool wait_for_image(const sim_peer& p) {
        return wait_for([&] { return !p.received.empty() && p.received.back() == 0x3B; }) && settle(p);
    }
    bool settle(const sim_peer& p) {
        const size_t seen = p.received.size();
        NET_TEST_SLEEP(500);
        return p.received.size() == seen;
    }
};

TEST_F(send_graph_test, peer_gets_the_encoders_bytes_showing_the_interval_in_progress) {
    net_tcp_socket t{};
    accept_from_peer(t);
    // The page's header lines went out in ASCII mode; the image must not.
    net_set_mode(&t, net_mode_ascii);
    byte_count = 500;
    send_graph(&t);
    ASSERT_TRUE(wait_for_image(peer));
    EXPECT_EQ(t.mode & net_mode_ascii, 0);
    EXPECT_NE(t.mode & net_mode_send_at_once, 0);
    EXPECT_EQ(traffic_history[19], 500);
    EXPECT_EQ(peer.received, expected_image());

    const graph_test::giflib_image image = graph_test::giflib_decode(peer.received);
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.pixels.size(), 200u * 49);
    // The last segment climbs from the axis at x = 180 to the top at
    // x = 190: its highest point plotted is canvas (189, 48), image row 1.
    EXPECT_EQ(image.pixels[1 * 200 + 189], 1);
    EXPECT_EQ(image.pixels[1 * 200 + 179], 7);
}

TEST_F(send_graph_test, without_memory_for_the_canvas_nothing_is_sent) {
    net_tcp_socket t{};
    accept_from_peer(t);
    cs_new(&graph_lock);
    cs_new(&stats_lock);
    while (kcorefree() >= 10000 && kcalloc(1, 1000)) {
    }
    send_graph(&t);
    EXPECT_TRUE(settle(peer));
    EXPECT_TRUE(peer.received.empty());
    EXPECT_EQ(graph_lock->cs_active, nullptr);  // left again
}

// Two web workers, each with its own connection and peer.
struct worker {
    net_tcp_socket socket{};
    bool done = false;
};

TEST_F(send_graph_test, two_requests_at_once_get_whole_images_one_after_the_other) {
    static worker a, b;
    a = worker{};
    b = worker{};
    sim_peer other;
    other.port = peer_port + 1;
    other.station_port = my_port + 1;
    pc::nic_sim_on_send([&](const pc::frame_bytes& frame) {
        peer.on_frame(frame);
        other.on_frame(frame);
    });
    ASSERT_EQ(net_listen_tcp(&a.socket, my_port, 0, 0, nullptr, 0), 1);
    ASSERT_EQ(net_listen_tcp(&b.socket, my_port + 1, 0, 0, nullptr, 0), 1);
    peer.connect();
    other.connect();
    ASSERT_TRUE(wait_for([&] { return net_is_established(&a.socket) && net_is_established(&b.socket); }));

    // Slow clients: nothing is acknowledged yet and the send buffers are
    // mostly full already, so each worker must wait for room part-way
    // through its image, and the other worker runs meanwhile.
    peer.acknowledge = other.acknowledge = false;
    const bytes before(1500, 'h');
    ASSERT_EQ(net_write(&a.socket, before.data(), int(before.size())), 1500);
    ASSERT_EQ(net_write(&b.socket, before.data(), int(before.size())), 1500);
    for (int i = 0; i < 19; ++i) traffic_history[i] = int16_t(i * 7919 % 3001);
    byte_count = 1234;
    const thread_fn body = [](uintptr_t which) {
        worker& w = which ? b : a;
        send_graph(&w.socket);
        w.done = true;
    };
    rt_newthread(body, 0, 8192, 64, "httpd worker a");
    rt_newthread(body, 1, 8192, 64, "httpd worker b");
    NET_TEST_SLEEP(200);
    EXPECT_FALSE(a.done || b.done);  // both are under way, waiting
    peer.acknowledge = other.acknowledge = true;
    peer.ack();
    other.ack();
    ASSERT_TRUE(wait_for([&] { return a.done && b.done; }, 60));
    ASSERT_TRUE(wait_for_image(peer));
    ASSERT_TRUE(wait_for_image(other));
    bytes expected = before;
    const bytes image = expected_image();
    expected.insert(expected.end(), image.begin(), image.end());
    EXPECT_EQ(peer.received, expected);
    EXPECT_EQ(other.received, expected);
}

}  // namespace
