// The CPU halting while threads wait on sockets: data that arrives while it
// halts is taken up at once by the thread waiting for it, not a timer tick
// later.
#include "net/tests/socket_station.h"
#include "pc/clock.h"

namespace {

using namespace tcp_peer;

class socket_idle : public socket_station {};

net_tcp_socket reader_socket;
uint64_t input_seen_at;  // virtual time the reader's wait ended, 0 until then

// A frame the peer puts on the wire at a set time, from a timer event, so
// that it arrives while the CPU halts.
struct later_frame {
    pc::timer_event event;
    bytes frame;
};

void put_on_wire(void* context) { pc::nic_sim_inject(static_cast<later_frame*>(context)->frame); }

// The reader is the most urgent thread, so it is the first to run when the
// frame ends the halt: its own stack poll takes the frame in for its own
// socket, after its readiness check and before its yield. The round goes on
// through the heartbeat; had the CPU halted at its end, the reader would
// see its data only at the next timer tick.
TEST_F(socket_idle, data_a_waiting_thread_takes_in_with_its_own_poll_ends_its_wait_before_the_cpu_halts) {
    reader_socket = net_tcp_socket{};
    input_seen_at = 0;
    accept_from_peer(reader_socket);
    rt_newthread(
        [](uintptr_t) {
            if (net_wait_input(&reader_socket, 0, nullptr, nullptr) == 0) input_seen_at = pc::now_ns();
        },
        0, 8192, 32, "reader");
    // Just after a tick, with every thread polling or asleep: the next
    // tick is nearly 55 ms away.
    NET_TEST_SLEEP(1);
    ASSERT_EQ(input_seen_at, 0u);
    static later_frame data;
    data.event = {put_on_wire, &data};
    data.frame = station::ethernet(make_tcp_ip({.flags = tcp_ack | tcp_psh,
                                                .sequence = peer.snd_nxt,
                                                .acknowledgement = peer.rcv_nxt,
                                                .data = {'x'},
                                                .window = peer.window,
                                                .source_port = peer.port,
                                                .destination_port = peer.station_port}));
    const uint64_t arrives_at = pc::now_ns() + 1000000;
    pc::arm(data.event, arrives_at);
    ASSERT_TRUE(wait_for([] { return input_seen_at != 0; }));
    EXPECT_EQ(input_seen_at, arrives_at);  // no halt between: the virtual clock stood still
}

}  // namespace
