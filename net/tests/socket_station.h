#pragma once
// The socket layer's tests: a station on the sim network run by the kernel,
// started with net_start (its heartbeat thread polling beside the test's
// main thread), and a scripted peer that answers it.
#include "kernel/rtos.h"
#include "kernel/testing.h"
#include "net/net.h"
#include "net/net_core.h"
#include "net/startup.h"
#include "net/sockets.h"
#include "net/tests/sim_peer.h"
#include "net/tests/start_undo.h"
#include "pc/clock.h"

namespace tcp_peer {

#if KERNEL_CALLS_NAME_THEIR_PLACE
#define NET_TEST_SLEEP(ms) xrt_sleep((ms), __FILE__, __LINE__)
#else
#define NET_TEST_SLEEP(ms) xrt_sleep(ms)
#endif

class socket_station : public fixture {
protected:
    void SetUp() override {
        kernel::testing::reset();
        fixture::SetUp();
        kernel::testing::reset();
        start_net_on_kernel(nullptr);  // the fixture has configured the stack
        peer.attach();
    }
    void TearDown() override {
        sim_peer::detach();
        undo_net_start();
        fixture::TearDown();
    }

    // Lets the other threads and the clock run until `done` holds or about
    // `seconds` of machine time have passed.
    template <typename Done>
    bool wait_for(Done&& done, int seconds = 5) {
        const uint64_t until = pc::now_ns() + uint64_t(seconds) * 1000000000ull;
        while (!done()) {
            if (pc::now_ns() > until) return false;
            NET_TEST_SLEEP(10);
        }
        return true;
    }

    // A connection from the peer accepted on `t`.
    void accept_from_peer(net_tcp_socket& t) {
        ASSERT_EQ(net_listen_tcp(&t, my_port, 0, 0, nullptr, 0), 1);
        peer.connect();
        ASSERT_EQ(net_wait_established(&t, 5, nullptr, nullptr), 0);
        ASSERT_TRUE(wait_for([&] { return peer.established; }));
    }

    static double seconds_now() { return double(pc::now_ns()) / 1e9; }

    sim_peer peer;
};

}  // namespace tcp_peer
