// The sim backend: frames sent are kept for the test and offered to its
// peer callback; frames injected go straight to the card.
#include "pc/nic/sim.h"

#include <cstdio>
#include <cstdlib>

#include "pc/nic/nic.h"
#include "pc/nic/backend.h"

namespace pc {

namespace {

class sim_backend;
// The sim backend while the card runs on it, for the test calls below.
sim_backend* running_sim = nullptr;

class sim_backend final : public nic_backend {
public:
    sim_backend() { running_sim = this; }
    ~sim_backend() override { running_sim = nullptr; }

    uint8_t link_class() const override { return if_class_; }
    uint16_t if_type() const override { return if_type_; }
    const char* name() const override { return "SIM"; }

    bool transmit(const uint8_t* frame, int length) override {
        sent_.emplace_back(frame, frame + length);
        if (peer_) {
            // The peer may inject answers, which is the card receiving while
            // it sends, as on a real wire.
            const auto peer = peer_;
            peer(sent_.back());
        }
        return true;
    }

    uint8_t if_class_ = pkt_class_ethernet;
    uint16_t if_type_ = 1;
    std::vector<frame_bytes> sent_;
    std::function<void(const frame_bytes&)> peer_;
};

sim_backend& sim() {
    sim_backend* backend = running_sim;
    if (!backend || nic_current_backend() != backend) {
        std::fprintf(stderr, "nic_sim: the card is not running on the sim network (PC_NET=sim)\n");
        std::abort();
    }
    return *backend;
}

}  // namespace

std::unique_ptr<nic_backend> make_sim_backend() { return std::make_unique<sim_backend>(); }

void nic_sim_inject(const uint8_t* frame, int length) {
    sim();
    nic_frame_arrived(frame, length);
}

void nic_sim_inject(const frame_bytes& frame) { nic_sim_inject(frame.data(), int(frame.size())); }

std::vector<frame_bytes> nic_sim_take_sent() {
    std::vector<frame_bytes> sent;
    sent.swap(sim().sent_);
    return sent;
}

void nic_sim_on_send(std::function<void(const frame_bytes&)> peer) { sim().peer_ = std::move(peer); }

void nic_sim_set_class(uint8_t if_class, uint16_t if_type) {
    sim().if_class_ = if_class;
    sim().if_type_ = if_type;
}

void nic_sim_refuse(uint8_t function, uint8_t error, int count, int after) {
    sim();
    nic_refuse(function, error, count, after);
}

void nic_sim_clear_refusals() {
    sim();
    nic_clear_refusals();
}

}  // namespace pc
