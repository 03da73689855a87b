#pragma once
// The test backend of a serial port: the test plays the far end of the line.
// It injects bytes, reads what the program sent, sets the modem inputs,
// refuses bytes to imitate a host that cannot take more, and chooses whether
// injected bytes are held until the chip can take them or arrive at line
// speed regardless (so overruns can be provoked).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/uart/backend.h"

namespace pc {

class uart_sim_backend final : public uart_backend {
public:
    // Bytes from the far end, delivered in order.
    void inject(std::string_view bytes);
    // Everything the program has sent since the last call.
    std::string take_transmitted();
    // Bytes injected but not yet taken by the chip.
    size_t pending_receive() const { return incoming_.size(); }

    void set_modem_inputs(uint8_t msr_input_bits);
    // While refusing, transmit() takes nothing, as a host with full buffers.
    void set_refusing(bool refusing);
    void set_receive_flow(uart_receive_flow flow) { flow_ = flow; }
    // Each byte taken then passes this much virtual time first, as a host
    // whose write to the device is slow.
    void set_transmit_time(uint64_t ns) { transmit_ns_ = ns; }

    const uart_line_format& line_format() const { return format_; }
    int line_format_changes() const { return format_changes_; }
    uint8_t modem_outputs() const { return outputs_; }

    void start(uart_backend_events& events) override { events_ = &events; }
    void stop() override { events_ = nullptr; }
    bool receive(uint8_t& byte) override;
    uart_receive_flow receive_flow() const override { return flow_; }
    bool transmit(uint8_t byte) override;
    void set_line_format(const uart_line_format& format) override;
    void set_modem_outputs(uint8_t lines) override { outputs_ = lines; }
    uint8_t modem_inputs() override { return inputs_; }

private:
    uart_backend_events* events_ = nullptr;
    std::deque<uint8_t> incoming_;
    std::string transmitted_;
    uart_line_format format_{};
    int format_changes_ = 0;
    uint8_t inputs_ = 0xB0;  // CTS, DSR, DCD on
    uint8_t outputs_ = 0;
    bool refusing_ = false;
    uint64_t transmit_ns_ = 0;
    uart_receive_flow flow_ = uart_receive_flow::held;
};

}  // namespace pc
