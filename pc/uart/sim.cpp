// The test backend: a far end the test drives by hand.
#include "pc/uart/sim.h"

#include "pc/clock.h"
#include "pc/uart/uart.h"

namespace pc {

// Queues bytes both ways between a test and the port, and calls the port's events directly from
// the test's own calls, with no timer between. Arrival is announced only when the queue was empty,
// so a second inject() before it drains makes no call.
void uart_sim_backend::inject(std::string_view bytes) {
    bool was_empty = incoming_.empty();
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    if (was_empty && !incoming_.empty() && events_)
        events_->receive_available();
}

std::string uart_sim_backend::take_transmitted() {
    std::string bytes;
    bytes.swap(transmitted_);
    return bytes;
}

void uart_sim_backend::set_modem_inputs(uint8_t msr_input_bits) {
    inputs_ = msr_input_bits & uart_msr_inputs;
    if (events_)
        events_->modem_inputs_changed();
}

void uart_sim_backend::set_refusing(bool refusing) {
    // Only the step from refusing to taking is reported; clearing the flag twice calls nothing.
    bool released = refusing_ && !refusing;
    refusing_ = refusing;
    if (released && events_)
        events_->transmit_ready();
}

bool uart_sim_backend::receive(uint8_t& byte) {
    if (incoming_.empty())
        return false;
    byte = incoming_.front();
    incoming_.pop_front();
    return true;
}

bool uart_sim_backend::transmit(uint8_t byte) {
    if (refusing_)
        return false;
    // The time passes before the byte is recorded in transmitted_.
    if (transmit_ns_)
        pass_ns(transmit_ns_);
    transmitted_.push_back(char(byte));
    return true;
}

void uart_sim_backend::set_line_format(const uart_line_format& format) {
    format_ = format;
    ++format_changes_;
}

}  // namespace pc
