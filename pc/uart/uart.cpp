// The 8250 UART at register level, four of them at the PC's COM addresses.
#include "pc/uart/uart.h"

#include <algorithm>
#include <array>

#include "pc/bios/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/device_callbacks.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart/backend.h"

namespace pc {

uint8_t uart_backend::modem_inputs() { return uart_msr_cts | uart_msr_dsr | uart_msr_dcd; }

namespace {

// The chip leaves the divisor and line format undefined at power-on; we
// start at 9600 baud 8N1 so a program that never programs the line gets the
// usual one.
constexpr uint16_t power_on_divisor = 12;
constexpr uint8_t power_on_lcr = 0x03;

class uart_device final : public uart_backend_events {
public:
    explicit uart_device(int index) : index_(index) {
        transmit_event_.fire = [](void* self) { static_cast<uart_device*>(self)->send_shifted_byte(); };
        transmit_event_.context = this;
        receive_event_.fire = [](void* self) { static_cast<uart_device*>(self)->receive_shift_done(); };
        receive_event_.context = this;
    }

    void attach(std::unique_ptr<uart_backend> backend);
    void detach();
    bool present() const { return backend_ != nullptr; }
    uart_backend* backend() const { return backend_.get(); }
    int irq() const { return uart_irq_line[index_]; }
    bool irq_output() const { return irq_output_; }
    uint64_t character_ns() const;

    uint8_t read(uint16_t offset);
    void write(uint16_t offset, uint8_t value);

    void receive_available() override { start_receive(); }
    void transmit_ready() override;
    void modem_inputs_changed() override { refresh_modem_status(); }

private:
    void catch_up();
    void reset_registers();
    uint8_t interrupt_id() const;
    void update_irq();
    bool dlab() const { return lcr_ & uart_lcr_dlab; }
    bool loopback() const { return mcr_ & uart_mcr_loop; }
    uart_line_format line_format() const;
    void line_format_changed();
    void modem_outputs_changed();
    void refresh_modem_status();

    void write_thr(uint8_t value);
    // Moves THR into the shift register; the byte goes onto the line at
    // `start_ns` (now, or where the byte before it ended).
    void load_shift_register(uint64_t start_ns);
    void send_shifted_byte();
    void finish_shift();

    uint8_t read_rbr();
    // Takes the backend's next byte onto the line, starting at `start_ns`.
    void start_receive(uint64_t start_ns);
    void start_receive() { start_receive(now_ns()); }
    void receive_shift_done();
    void put_in_rbr(uint8_t byte);

    const int index_;
    std::unique_ptr<uart_backend> backend_;
    timer_event transmit_event_;
    timer_event receive_event_;

    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = power_on_lcr, mcr_ = 0;
    uint8_t lsr_ = uart_lsr_thre | uart_lsr_temt, msr_ = 0, scr_ = 0;
    uint16_t divisor_ = power_on_divisor;
    // The THRE interrupt is a latch of its own: set when THR empties (or when
    // the interrupt is enabled with THR empty), cleared by writing THR or by
    // reading IIR while it is the reported source.
    bool thre_pending_ = false;

    // The host notices a device event late, by its wake-up time, and only
    // then can the program answer it. Each answer is timed as if the event
    // had been noticed in time, so long as it comes within the character
    // time the program has on the chip, counted from when it could notice:
    uint64_t thr_written_ns_ = 0;   // when the byte now in THR was written
    uint64_t transmit_free_ns_ = 0; // when the transmitter last went idle
    uint64_t thre_late_ns_ = 0;     // how late THR's emptying was noticed
    uint64_t thre_device_ns_ = 0;   // device callbacks' time when it was noticed
    uint64_t rbr_put_ns_ = 0;       // when the byte in RBR could be noticed
    uint8_t transmit_shift_ = 0;
    bool transmit_busy_ = false;     // a byte is in the transmit shift register
    bool waiting_for_host_ = false;  // shifted out, but the host refused it
    uint8_t receive_shift_ = 0;
    bool receive_busy_ = false;      // a byte from the backend is shifting in
    bool receive_arrived_ = false;   // ...and has arrived, held until RBR is read

    uart_line_format sent_format_{};
    uint8_t sent_outputs_ = 0;
    bool irq_output_ = false;
};

std::array<uart_device, uart_port_count> devices{uart_device(0), uart_device(1), uart_device(2), uart_device(3)};
std::array<bool, 16> irq_line_high{};

// A line shared by two ports is high while either drives it.
void update_irq_line(int line) {
    bool high = false;
    for (const uart_device& device : devices)
        high |= device.irq() == line && device.irq_output();
    if (high == irq_line_high[line])
        return;
    irq_line_high[line] = high;
    if (high)
        raise_irq(line);
    else
        lower_irq(line);
}

uint8_t read_port(void* device, uint16_t port) {
    auto* uart = static_cast<uart_device*>(device);
    return uart->read(uint16_t(port & (uart_register_count - 1)));
}

void write_port(void* device, uint16_t port, uint8_t value) {
    auto* uart = static_cast<uart_device*>(device);
    uart->write(uint16_t(port & (uart_register_count - 1)), value);
}

uart_device* device_of(int com) {
    if (com < 1 || com > uart_port_count)
        return nullptr;
    return &devices[size_t(com - 1)];
}

void uart_device::reset_registers() {
    disarm(transmit_event_);
    disarm(receive_event_);
    rbr_ = thr_ = ier_ = mcr_ = scr_ = msr_ = 0;
    lcr_ = power_on_lcr;
    lsr_ = uart_lsr_thre | uart_lsr_temt;
    divisor_ = power_on_divisor;
    thre_pending_ = false;
    thr_written_ns_ = transmit_free_ns_ = thre_late_ns_ = thre_device_ns_ = rbr_put_ns_ = 0;
    transmit_busy_ = waiting_for_host_ = false;
    receive_busy_ = receive_arrived_ = false;
    sent_outputs_ = 0;
    sent_format_ = line_format();
    irq_output_ = false;
}

void uart_device::attach(std::unique_ptr<uart_backend> backend) {
    detach();
    reset_registers();
    update_irq_line(irq());
    if (!backend)
        return;
    backend_ = std::move(backend);
    backend_->start(*this);
    backend_->set_line_format(sent_format_);
    backend_->set_modem_outputs(sent_outputs_);
    // The inputs as found at power-on are no change.
    msr_ = backend_->modem_inputs() & uart_msr_inputs;
    claim_ports(uart_base_address[index_], uart_register_count, this, read_port, write_port);
    bios_set_com_present(index_ + 1, true);
    start_receive();
}

void uart_device::detach() {
    if (!backend_)
        return;
    release_ports(uart_base_address[index_], uart_register_count);
    bios_set_com_present(index_ + 1, false);
    backend_->stop();
    backend_.reset();
    reset_registers();
    update_irq_line(irq());
}

uint64_t uart_device::character_ns() const {
    // In half bits so that 1.5 stop bits come out exact: start bit, data,
    // parity, stop.
    uint64_t half_bits = 2 * (1 + 5 + (lcr_ & uart_lcr_word_length) + ((lcr_ & uart_lcr_parity) ? 1 : 0));
    if (!(lcr_ & uart_lcr_stop_bits))
        half_bits += 2;
    else
        half_bits += (lcr_ & uart_lcr_word_length) == 0 ? 3 : 4;
    // A divisor of 0 makes the counter wrap through all 65536 states.
    uint64_t divisor = divisor_ ? divisor_ : 65536;
    return half_bits * divisor * 1'000'000'000 / (2 * uart_divisor_clock_hz);
}

uint8_t uart_device::interrupt_id() const {
    if ((ier_ & uart_ier_rls) && (lsr_ & uart_lsr_errors))
        return uart_iir_line_status;
    if ((ier_ & uart_ier_rda) && (lsr_ & uart_lsr_dr))
        return uart_iir_received;
    if ((ier_ & uart_ier_thre) && thre_pending_)
        return uart_iir_thre;
    if ((ier_ & uart_ier_ms) && (msr_ & uart_msr_deltas))
        return uart_iir_modem_status;
    return uart_iir_none;
}

void uart_device::update_irq() {
    // On a PC the interrupt output reaches the bus through a driver enabled
    // by the OUT2 pin; loopback forces the pin inactive.
    bool output = interrupt_id() != uart_iir_none && (mcr_ & uart_mcr_out2) && !loopback();
    if (output == irq_output_)
        return;
    irq_output_ = output;
    update_irq_line(irq());
}

uart_line_format uart_device::line_format() const {
    uart_line_format format;
    format.bits_per_second = uart_divisor_clock_hz / (divisor_ ? divisor_ : 65536u);
    format.data_bits = uint8_t(5 + (lcr_ & uart_lcr_word_length));
    if (!(lcr_ & uart_lcr_parity))
        format.parity = uart_parity::none;
    else if (lcr_ & uart_lcr_stick)
        format.parity = (lcr_ & uart_lcr_even) ? uart_parity::space : uart_parity::mark;
    else
        format.parity = (lcr_ & uart_lcr_even) ? uart_parity::even : uart_parity::odd;
    format.two_stop_bits = lcr_ & uart_lcr_stop_bits;
    format.break_on = lcr_ & uart_lcr_break;
    return format;
}

// Called on line control writes only: a program sets DLAB, writes both
// divisor bytes and clears DLAB, so the host sees one change, not three.
void uart_device::line_format_changed() {
    uart_line_format format = line_format();
    if (format == sent_format_)
        return;
    sent_format_ = format;
    backend_->set_line_format(format);
}

void uart_device::modem_outputs_changed() {
    // In loopback the chip holds its output pins inactive.
    uint8_t outputs = loopback() ? 0 : uint8_t(mcr_ & (uart_mcr_dtr | uart_mcr_rts));
    if (outputs == sent_outputs_)
        return;
    sent_outputs_ = outputs;
    backend_->set_modem_outputs(outputs);
}

void uart_device::refresh_modem_status() {
    uint8_t inputs;
    if (loopback()) {
        inputs = 0;
        if (mcr_ & uart_mcr_rts) inputs |= uart_msr_cts;
        if (mcr_ & uart_mcr_dtr) inputs |= uart_msr_dsr;
        if (mcr_ & uart_mcr_out1) inputs |= uart_msr_ri;
        if (mcr_ & uart_mcr_out2) inputs |= uart_msr_dcd;
    } else {
        inputs = backend_->modem_inputs() & uart_msr_inputs;
    }
    uint8_t old_inputs = msr_ & uart_msr_inputs;
    uint8_t changed = inputs ^ old_inputs;
    uint8_t deltas = 0;
    if (changed & uart_msr_cts) deltas |= uart_msr_dcts;
    if (changed & uart_msr_dsr) deltas |= uart_msr_ddsr;
    if (changed & uart_msr_dcd) deltas |= uart_msr_ddcd;
    if ((old_inputs & uart_msr_ri) && !(inputs & uart_msr_ri)) deltas |= uart_msr_teri;
    msr_ = uint8_t((msr_ & uart_msr_deltas) | deltas | inputs);
    if (changed)
        note_activity();
    update_irq();
}

// The chip runs whatever the CPU's interrupt flag: a program polling LSR
// with interrupts off must still see the line move, though events and host
// descriptors are served only at interrupt points. So every register access
// first finishes what the clock says is done, and asks the backend again
// for a byte to receive and to take the byte it refused.
void uart_device::catch_up() {
    if (waiting_for_host_)
        send_shifted_byte();
    start_receive();
    if (!transmit_event_.armed && !receive_event_.armed)
        return;
    const uint64_t now = now_ns();
    for (;;) {
        timer_event* due = nullptr;
        for (timer_event* event : {&transmit_event_, &receive_event_})
            if (event->armed && event->when_ns <= now && (!due || event->when_ns < due->when_ns))
                due = event;
        if (!due)
            return;
        disarm(*due);
        device_callbacks guard;
        due->fire(due->context);
    }
}

uint8_t uart_device::read(uint16_t offset) {
    catch_up();
    switch (offset) {
    case uart_rbr:
        return dlab() ? uint8_t(divisor_) : read_rbr();
    case uart_ier:
        return dlab() ? uint8_t(divisor_ >> 8) : ier_;
    case uart_iir: {
        uint8_t id = interrupt_id();
        if (id == uart_iir_thre) {
            thre_pending_ = false;
            update_irq();
        }
        return id;
    }
    case uart_lcr:
        return lcr_;
    case uart_mcr:
        return mcr_;
    case uart_lsr: {
        uint8_t value = lsr_;
        if (lsr_ & uart_lsr_errors) {
            lsr_ &= uint8_t(~uart_lsr_errors);
            update_irq();
        }
        return value;
    }
    case uart_msr: {
        refresh_modem_status();
        uint8_t value = msr_;
        if (msr_ & uart_msr_deltas) {
            msr_ &= uint8_t(~uart_msr_deltas);
            update_irq();
        }
        return value;
    }
    default:
        return scr_;
    }
}

void uart_device::write(uint16_t offset, uint8_t value) {
    catch_up();
    switch (offset) {
    case uart_rbr:
        if (dlab())
            divisor_ = uint16_t((divisor_ & 0xFF00) | value);
        else
            write_thr(value);
        return;
    case uart_ier:
        if (dlab()) {
            divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
        } else {
            uint8_t old = ier_;
            ier_ = value & uart_ier_mask;
            // Enabling the THRE interrupt with THR already empty interrupts
            // at once: drivers rely on it to start an idle transmitter.
            if ((ier_ & uart_ier_thre) && !(old & uart_ier_thre) && (lsr_ & uart_lsr_thre))
                thre_pending_ = true;
            update_irq();
        }
        return;
    case uart_iir:
        return;  // FIFO control on later chips; the 8250 has none
    case uart_lcr:
        lcr_ = value;
        line_format_changed();
        return;
    case uart_mcr: {
        bool was_loopback = loopback();
        mcr_ = value & uart_mcr_mask;
        modem_outputs_changed();
        refresh_modem_status();
        if (was_loopback != loopback()) {
            if (waiting_for_host_)
                send_shifted_byte();
            start_receive();
        }
        update_irq();
        return;
    }
    case uart_lsr:
    case uart_msr:
        return;  // factory test writes on the 8250: ignored
    default:
        scr_ = value;
        return;
    }
}

void uart_device::write_thr(uint8_t value) {
    // A byte written while THR is still full replaces the waiting one, as on
    // the chip; drivers check THRE first.
    thr_ = value;
    thr_written_ns_ = now_ns();
    thre_pending_ = false;
    lsr_ &= uint8_t(~(uart_lsr_thre | uart_lsr_temt));
    if (!transmit_busy_) {
        // THR emptied at the start of the last byte, noticed late by
        // thre_late_ns_: a byte written within that much of the line going
        // idle follows the last one without a gap. So does one written
        // later only by the time device callbacks took since (the host
        // handing the last byte on, say), in which the program could not
        // run.
        const uint64_t device_time = device_callbacks::spent_ns() - thre_device_ns_;
        const bool in_time = thr_written_ns_ <= transmit_free_ns_ + thre_late_ns_ + device_time;
        load_shift_register(in_time ? transmit_free_ns_ : thr_written_ns_);
    }
    update_irq();
}

void uart_device::load_shift_register(uint64_t start_ns) {
    transmit_shift_ = thr_;
    transmit_busy_ = true;
    lsr_ |= uart_lsr_thre;
    lsr_ &= uint8_t(~uart_lsr_temt);
    thre_pending_ = true;
    const uint64_t now = now_ns();
    thre_late_ns_ = now > start_ns ? now - start_ns : 0;
    thre_device_ns_ = device_callbacks::spent_ns();
    arm(transmit_event_, start_ns + character_ns());
}

void uart_device::send_shifted_byte() {
    if (loopback()) {
        put_in_rbr(transmit_shift_);
    } else if (!backend_->transmit(transmit_shift_)) {
        // The host cannot take it: the byte stays in the shift register, so
        // a byte in THR cannot move on and THRE stays clear.
        waiting_for_host_ = true;
        return;
    }
    finish_shift();
}

void uart_device::finish_shift() {
    // The next byte follows on the line where this one ended, not where
    // the host noticed its end (it wakes late), unless it was written later
    // or the host held this one back.
    transmit_free_ns_ = waiting_for_host_ ? now_ns() : transmit_event_.when_ns;
    transmit_busy_ = false;
    waiting_for_host_ = false;
    if (!(lsr_ & uart_lsr_thre))
        load_shift_register(std::max(transmit_free_ns_, thr_written_ns_));
    else
        lsr_ |= uart_lsr_temt;
    note_activity();
    update_irq();
}

void uart_device::transmit_ready() {
    if (waiting_for_host_)
        send_shifted_byte();
}

uint8_t uart_device::read_rbr() {
    uint8_t value = rbr_;
    lsr_ &= uint8_t(~uart_lsr_dr);
    if (receive_busy_ && receive_arrived_) {
        // A held byte has already spent its time on the line. The next
        // follows it without a gap when this read came within a character
        // time of the byte read becoming noticeable: the hold was the
        // host's lateness, not a slow program's.
        const uint64_t now = now_ns();
        const bool in_time = now <= rbr_put_ns_ + character_ns();
        receive_busy_ = receive_arrived_ = false;
        put_in_rbr(receive_shift_);
        start_receive(in_time ? receive_event_.when_ns : now);
    }
    update_irq();
    return value;
}

void uart_device::start_receive(uint64_t start_ns) {
    // In loopback the receiver listens to the transmitter, not the line.
    if (receive_busy_ || !backend_ || loopback())
        return;
    uint8_t byte;
    if (!backend_->receive(byte))
        return;
    receive_shift_ = byte;
    receive_busy_ = true;
    receive_arrived_ = false;
    arm(receive_event_, start_ns + character_ns());
}

void uart_device::receive_shift_done() {
    if ((lsr_ & uart_lsr_dr) && backend_->receive_flow() == uart_receive_flow::held) {
        receive_arrived_ = true;
        return;
    }
    receive_busy_ = false;
    put_in_rbr(receive_shift_);
    // A byte the host already has follows this one on the line where it
    // ended, however late the host noticed the end.
    start_receive(receive_event_.when_ns);
}

void uart_device::put_in_rbr(uint8_t byte) {
    // The 8250 has one holding register: a byte arriving while the last is
    // unread takes its place, and the lost one is reported as an overrun.
    if (lsr_ & uart_lsr_dr)
        lsr_ |= uart_lsr_oe;
    rbr_ = byte;
    rbr_put_ns_ = now_ns();
    lsr_ |= uart_lsr_dr;
    note_activity();
    update_irq();
}

}  // namespace

void uart_attach(int com, std::unique_ptr<uart_backend> backend) {
    if (uart_device* device = device_of(com))
        device->attach(std::move(backend));
}

bool uart_present(int com) {
    uart_device* device = device_of(com);
    return device && device->present();
}

uart_backend* uart_backend_of(int com) {
    uart_device* device = device_of(com);
    return device ? device->backend() : nullptr;
}

uint64_t uart_character_ns(int com) {
    uart_device* device = device_of(com);
    return device ? device->character_ns() : 0;
}

}  // namespace pc
