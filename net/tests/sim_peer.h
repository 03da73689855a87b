#pragma once
// A scripted TCP peer on the sim network that answers the station by
// itself while the station's threads block: it completes handshakes,
// acknowledges and collects the station's data in order, and sends data,
// FINs and resets when the test asks.
#include <cstring>
#include <functional>

#include "net/tcp/tests/peer.h"

namespace tcp_peer {

struct sim_peer {
    uint32_t iss = 70000;
    uint32_t snd_nxt = 0;
    uint32_t rcv_nxt = 0;
    uint16_t port = peer_port;          // the peer's own port
    uint16_t station_port = my_port;    // the station's
    uint16_t window = 8192;
    bool established = false;
    bool fin_received = false;
    bool reset_received = false;
    bool acknowledge = true;            // acknowledge every segment that brings something
    bool refuse = false;                // answer a SYN with a reset, as a closed port does
    bytes received;                     // the station's data, in order
    int segments_seen = 0;
    std::function<void(const seen&)> observer;  // sees every segment first

    // Answers from now on.
    void attach() {
        pc::nic_sim_on_send([this](const pc::frame_bytes& frame) { on_frame(frame); });
    }
    static void detach() { pc::nic_sim_on_send(nullptr); }

    void connect() {
        snd_nxt = iss + 1;
        inject({.flags = tcp_syn, .sequence = iss, .acknowledgement = 0});
    }
    void send_data(const bytes& data, uint16_t extra_flags = tcp_psh) {
        inject({.flags = uint16_t(tcp_ack | extra_flags), .sequence = snd_nxt, .acknowledgement = rcv_nxt,
                .data = data});
        snd_nxt += uint32_t(data.size());
    }
    void send_text(const char* text) { send_data(bytes(text, text + std::strlen(text))); }
    void close() {
        inject({.flags = tcp_ack | tcp_fin, .sequence = snd_nxt, .acknowledgement = rcv_nxt});
        snd_nxt += 1;
    }
    void reset() { inject({.flags = tcp_rst | tcp_ack, .sequence = snd_nxt, .acknowledgement = rcv_nxt}); }
    void ack() { inject({.flags = tcp_ack, .sequence = snd_nxt, .acknowledgement = rcv_nxt}); }

    void inject(segment_spec s) {
        s.source_port = port;
        s.destination_port = station_port;
        s.window = window;
        pc::nic_sim_inject(station::ethernet(make_tcp_ip(s)));
    }

    void on_frame(const pc::frame_bytes& frame) {
        const station::sent_frame f{frame};
        if (!f.is_ip(ip_proto_tcp)) return;
        const seen s = read_segment(f);
        if (s.source_port != station_port || s.destination_port != port) return;
        ++segments_seen;
        if (observer) observer(s);
        if (s.has(tcp_rst)) {
            reset_received = true;
            established = false;
            return;
        }
        if (s.has(tcp_syn) && refuse) {
            inject({.flags = tcp_rst | tcp_ack, .sequence = 0, .acknowledgement = s.sequence + 1});
            return;
        }
        if (s.has(tcp_syn)) {
            rcv_nxt = s.sequence + 1;
            if (s.has(tcp_ack)) {
                established = true;
                ack();
            } else {
                // The station opens: accept.
                snd_nxt = iss + 1;
                inject({.flags = tcp_syn | tcp_ack, .sequence = iss, .acknowledgement = rcv_nxt});
                established = true;
            }
            return;
        }
        bool news = false;
        if (s.sequence == rcv_nxt && !s.data.empty()) {
            received.insert(received.end(), s.data.begin(), s.data.end());
            rcv_nxt += uint32_t(s.data.size());
            news = true;
        }
        if (s.has(tcp_fin) && s.sequence + s.data.size() == rcv_nxt) {
            rcv_nxt += 1;
            fin_received = true;
            news = true;
        }
        if (acknowledge && (news || !s.data.empty())) ack();
    }
};

}  // namespace tcp_peer
