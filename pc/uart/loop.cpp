// The loop backend: a loopback plug on the port's connector.
#include <deque>

#include "pc/clock.h"
#include "pc/uart/uart.h"
#include "pc/uart/backend.h"

namespace pc {
namespace {

// What the plug's wires can hold before the transmitter must wait: the
// program may send this much before reading any of it back.
constexpr size_t loop_backlog_bytes = 4096;

class uart_loop_backend final : public uart_backend {
public:
    uart_loop_backend() {
        notify_.fire = [](void* self) { static_cast<uart_loop_backend*>(self)->notify(); };
        notify_.context = this;
    }

    void start(uart_backend_events& events) override { events_ = &events; }
    void stop() override {
        disarm(notify_);
        events_ = nullptr;
    }

    bool receive(uint8_t& byte) override {
        if (backlog_.empty())
            return false;
        byte = backlog_.front();
        backlog_.pop_front();
        if (refused_) {
            refused_ = false;
            owe_transmit_ready_ = true;
            schedule_notify();
        }
        return true;
    }

    bool transmit(uint8_t byte) override {
        if (backlog_.size() >= loop_backlog_bytes) {
            refused_ = true;
            return false;
        }
        if (backlog_.empty()) {
            owe_receive_available_ = true;
            schedule_notify();
        }
        backlog_.push_back(byte);
        return true;
    }

    void set_modem_outputs(uint8_t lines) override {
        if (lines == outputs_)
            return;
        outputs_ = lines;
        owe_modem_change_ = true;
        schedule_notify();
    }

    // A loopback plug wires RTS to CTS and DTR to DSR and DCD.
    uint8_t modem_inputs() override {
        uint8_t inputs = 0;
        if (outputs_ & uart_mcr_rts) inputs |= uart_msr_cts;
        if (outputs_ & uart_mcr_dtr) inputs |= uart_msr_dsr | uart_msr_dcd;
        return inputs;
    }

private:
    // The model must not be called back from inside one of its own calls
    // into the backend, so the plug tells it on the next clock event.
    void schedule_notify() {
        if (!notify_.armed)
            arm(notify_, now_ns());
    }

    // Each call may owe the next (a byte taken frees room for the waiting
    // transmitter, whose byte is then waiting to be received).
    void notify() {
        while (events_ && (owe_receive_available_ || owe_transmit_ready_ || owe_modem_change_)) {
            if (owe_receive_available_) {
                owe_receive_available_ = false;
                events_->receive_available();
            }
            if (owe_transmit_ready_) {
                owe_transmit_ready_ = false;
                events_->transmit_ready();
            }
            if (owe_modem_change_) {
                owe_modem_change_ = false;
                events_->modem_inputs_changed();
            }
        }
    }

    uart_backend_events* events_ = nullptr;
    timer_event notify_;
    std::deque<uint8_t> backlog_;
    uint8_t outputs_ = 0;
    bool refused_ = false;
    bool owe_receive_available_ = false;
    bool owe_transmit_ready_ = false;
    bool owe_modem_change_ = false;
};

}  // namespace

std::unique_ptr<uart_backend> make_uart_loop_backend() { return std::make_unique<uart_loop_backend>(); }

}  // namespace pc
