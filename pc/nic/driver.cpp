// The packet driver and the card under it: the software-interrupt handler
// with its signature, the handle table, the receive queue and the hardware
// interrupt that delivers queued frames through the registered receivers.
#include <cstdio>
#include <cstring>

#include "pc/cpu.h"
#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/nic/pcap.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr uint16_t driver_version = 11;
constexpr uint8_t driver_functionality_basic = 1;
constexpr int max_handles = 16;
constexpr int max_type_length = 8;  // longest packet type template accepted
constexpr int ethernet_header = 14;
constexpr int ethernet_type_offset = 12;
constexpr int ethernet_max_frame = 1514;  // without the frame check sequence
constexpr int slip_max_frame = 1500;      // one IP datagram of the usual MTU
constexpr int hardware_address_length = 6;

// Code bytes at the driver's entry, where programs look for it: a short
// jump over the signature (as a resident driver starts), a NOP, then
// "PKT DRVR" and a terminating zero at offset 3.
constexpr uint8_t driver_code_bytes[] = {0xEB, 0x0A, 0x90, 'P', 'K', 'T', ' ', 'D', 'R', 'V', 'R', 0};
static_assert(sizeof driver_code_bytes <= native_code_bytes);

// Slot i is known to programs as handle i + 1, which leaves handle 0 free to mean "none".
struct handle_record {
    bool in_use = false;
    uint8_t type_length = 0;
    uint8_t type[max_type_length] = {};
    far_address receiver = nullptr;
};

// Holds its own copy of the frame, so the backend may reuse its buffer once nic_frame_arrived()
// returns. The handle is chosen at arrival and looked up again at delivery.
struct queued_frame {
    uint16_t length = 0;
    uint16_t handle = 0;
    uint8_t bytes[nic_max_frame];
};

// A count of 0, the default, means no refusal. The calls in `after` are used up before `count`
// starts to fall.
struct refusal {
    int count = 0;  // < 0: every call
    int after = 0;
    uint8_t error = 0;
};

// The queue is a ring: queue_head is the oldest frame and queue_count the number held. The
// displaced vectors have meaning only while started is true.
struct card {
    bool started = false;
    nic_options options;
    std::unique_ptr<nic_backend> backend;
    native_entry driver_entry;
    native_entry irq_entry;
    far_address displaced_driver = nullptr;
    far_address displaced_irq = nullptr;
    handle_record handles[max_handles];
    queued_frame queue[nic_queue_frames];
    int queue_head = 0;
    int queue_count = 0;
    nic_counters counters;
    pcap_writer capture;
    refusal refusals[256];
};

card the_card;

void fail(registers& regs, uint8_t error) {
    regs.flags |= flag_carry;
    regs.set_dh(error);
}

void succeed(registers& regs) { regs.flags &= uint16_t(~flag_carry); }

handle_record* find_handle(uint16_t handle) {
    if (handle < 1 || handle > max_handles) return nullptr;
    handle_record& record = the_card.handles[handle - 1];
    return record.in_use ? &record : nullptr;
}

// Dereferences the backend, so it may be called only once nic_start() has made one.
bool is_ethernet() { return the_card.backend->link_class() == pkt_class_ethernet; }

// The handle whose type the frame carries; a handle with an empty template
// takes every frame.
uint16_t handle_for_frame(const uint8_t* frame, int length) {
    // The lowest matching slot wins: with an empty template in slot 0 and an IP template in slot
    // 1, an IP frame goes to handle 1 and handle 2 gets nothing.
    for (int i = 0; i < max_handles; ++i) {
        const handle_record& record = the_card.handles[i];
        if (!record.in_use) continue;
        if (record.type_length == 0) return uint16_t(i + 1);
        // The length test keeps the comparison inside the frame: a 2-byte type needs 12 + 2 = 14
        // bytes, an 8-byte template 20.
        if (is_ethernet() && length >= ethernet_type_offset + record.type_length &&
            std::memcmp(frame + ethernet_type_offset, record.type, record.type_length) == 0)
            return uint16_t(i + 1);
    }
    return 0;
}

// Receive mode "directed and broadcast": frames for this station and for all.
bool for_this_station(const uint8_t* frame) {
    static const uint8_t broadcast[hardware_address_length] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(frame, the_card.options.mac, hardware_address_length) == 0 ||
           std::memcmp(frame, broadcast, hardware_address_length) == 0;
}

// Applies the failures set up by nic_refuse(). With after 2 and count 1, two calls pass, the third
// fails, and the count reaches 0, which ends the rule. A negative count is not decremented, so it
// lasts until the rule is replaced or cleared.
bool refused(uint8_t function, registers& regs) {
    refusal& rule = the_card.refusals[function];
    if (rule.count == 0) return false;
    if (rule.after > 0) {
        --rule.after;
        return false;
    }
    if (rule.count > 0) --rule.count;
    fail(regs, rule.error);
    return true;
}

void driver_info(registers& regs) {
    regs.bx = driver_version;
    regs.set_ch(the_card.backend->link_class());
    regs.dx = the_card.backend->if_type();
    // Interface number 0, the one number access_type() accepts in DL.
    regs.set_cl(0);
    regs.ds_si = const_cast<char*>(the_card.backend->name());
    regs.set_al(driver_functionality_basic);
    succeed(regs);
}

// The first mismatch decides the error code, in the order class, type, number, template, receiver.
// The table is not touched until every check has passed and a free slot is known.
void access_type(registers& regs) {
    if (regs.al() != the_card.backend->link_class()) return fail(regs, pkt_err_no_class);
    if (regs.bx != pkt_any_type && regs.bx != the_card.backend->if_type()) return fail(regs, pkt_err_no_type);
    if (regs.dl() != 0) return fail(regs, pkt_err_no_number);
    const int type_length = regs.cx;
    // SLIP frames carry no type field, so only the empty template fits them.
    if (type_length > max_type_length || (type_length > 0 && (!regs.ds_si || !is_ethernet())))
        return fail(regs, pkt_err_bad_type);
    // deliver() calls this address without testing it, so a null one must not enter the table.
    if (!regs.es_di) return fail(regs, pkt_err_bad_command);
    const auto* type = static_cast<const uint8_t*>(regs.ds_si);
    int free_slot = -1;
    // The walk goes on after a free slot is found, because the same template may be registered
    // further along. Only identical templates clash: an empty one and a 2-byte one can coexist,
    // but a second empty one is refused.
    for (int i = 0; i < max_handles; ++i) {
        const handle_record& record = the_card.handles[i];
        if (!record.in_use) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (record.type_length == type_length && std::memcmp(record.type, type, type_length) == 0)
            return fail(regs, pkt_err_type_inuse);
    }
    if (free_slot < 0) return fail(regs, pkt_err_no_space);
    handle_record& record = the_card.handles[free_slot];
    record.in_use = true;
    record.type_length = uint8_t(type_length);
    if (type_length > 0) std::memcpy(record.type, type, type_length);
    record.receiver = regs.es_di;
    regs.ax = uint16_t(free_slot + 1);
    succeed(regs);
}

void release_type(registers& regs) {
    handle_record* record = find_handle(regs.bx);
    if (!record) return fail(regs, pkt_err_bad_handle);
    *record = handle_record{};
    // Frames queued for the released handle are dropped at delivery.
    succeed(regs);
}

void send_pkt(registers& regs) {
    const int length = regs.cx;
    // An Ethernet frame must at least hold its 14-byte header, while a SLIP datagram needs only
    // one byte.
    const int smallest = is_ethernet() ? ethernet_header : 1;
    const int largest = is_ethernet() ? ethernet_max_frame : slip_max_frame;
    if (!regs.ds_si || length < smallest || length > largest) return fail(regs, pkt_err_cant_send);
    const auto* frame = static_cast<const uint8_t*>(regs.ds_si);
    // transmit() may deliver an answer through nic_frame_arrived() before it returns. The begin
    // and end calls must enclose it so that the capture puts the answer after the frame that
    // caused it.
    the_card.capture.begin_send();
    const bool sent = the_card.backend->transmit(frame, length);
    // Called for a refused send too: null keeps that frame out of the file, but the bracket still
    // closes and held records are written.
    the_card.capture.end_send(sent ? frame : nullptr, length);
    if (!sent) return fail(regs, pkt_err_cant_send);
    ++the_card.counters.frames_out;
    succeed(regs);
}

void get_address(registers& regs) {
    if (!find_handle(regs.bx)) return fail(regs, pkt_err_bad_handle);
    // SLIP has no hardware address, so its length is 0, ES:DI may be null and CX comes back as 0.
    const int length = is_ethernet() ? hardware_address_length : 0;
    // CX is the buffer size on entry and the address length on return: 10 in gives 6 out on
    // Ethernet, and 5 in is refused.
    if (regs.cx < length || (length > 0 && !regs.es_di)) return fail(regs, pkt_err_no_space);
    if (length > 0) std::memcpy(regs.es_di, the_card.options.mac, length);
    regs.cx = uint16_t(length);
    succeed(regs);
}

// Refusals come first, so a refused call has no effect on handles or the network. Each function
// sets or clears the carry flag itself on every path.
void driver_routine(registers& regs) {
    const uint8_t function = regs.ah();
    if (refused(function, regs)) return;
    switch (function) {
    case pkt_fn_driver_info: return driver_info(regs);
    case pkt_fn_access_type: return access_type(regs);
    case pkt_fn_release_type: return release_type(regs);
    case pkt_fn_send_pkt: return send_pkt(regs);
    case pkt_fn_get_address: return get_address(regs);
    default: return fail(regs, pkt_err_bad_command);
    }
}

// One frame through the receiver's two calls. The receiver runs as a far
// call from this interrupt, with interrupts off.
void deliver(const queued_frame& frame) {
    const handle_record* record = find_handle(frame.handle);
    if (!record) {
        ++the_card.counters.dropped_filter;
        return;
    }
    // Copied out because the receiver may release its handle during the first call, which clears
    // the record. The second call still needs the address.
    const far_address receiver = record->receiver;
    registers ask;
    ask.ax = 0;
    ask.bx = frame.handle;
    ask.cx = frame.length;
    call_interrupt(receiver, ask);
    if (!ask.es_di) {
        ++the_card.counters.dropped_receiver;
        return;
    }
    // By returning a buffer the receiver vouches that it has room for the CX bytes announced.
    std::memcpy(ask.es_di, frame.bytes, frame.length);
    // A fresh register set keeps whatever the first call left behind out of the second.
    registers done;
    done.ax = 1;
    done.bx = frame.handle;
    done.cx = frame.length;
    done.ds_si = ask.es_di;
    call_interrupt(receiver, done);
    ++the_card.counters.frames_in;
}

// Empties the whole queue in one interrupt, so frames that arrived while the line was already up
// are not left waiting. The count is read again on each pass, so a frame queued during a delivery
// is handled too.
void irq_routine(registers&) {
    while (the_card.queue_count > 0) {
        deliver(the_card.queue[the_card.queue_head]);
        // The head moves only after delivery. Until then the slot counts as occupied, so a frame
        // arriving from inside the receiver cannot overwrite the one being read.
        the_card.queue_head = (the_card.queue_head + 1) % nic_queue_frames;
        --the_card.queue_count;
    }
    note_activity();
    // The line is on the slave controller, so both controllers are told.
    outportb(pic_slave_command, pic_eoi);
    outportb(pic_master_command, pic_eoi);
}

// The slave controller's lines start at IRQ 8, so IRQ 10 is bit 2 (0x04). Reading the mask first
// leaves the other lines as they were.
void set_irq_masked(bool masked) {
    const uint8_t bit = uint8_t(1u << (nic_irq - 8));
    const uint8_t mask = inportb(pic_slave_mask);
    outportb(pic_slave_mask, masked ? uint8_t(mask | bit) : uint8_t(mask & ~bit));
}

// A prefix is matched only at the start of the text, and the rest goes to the backend: "tap:tap0"
// passes "tap0". The value "none" does not get here, as nic_start() returns before.
std::unique_ptr<nic_backend> make_backend(const nic_options& options) {
    const std::string& net = options.net;
    if (net == "slirp") return make_slirp_backend(options);
    if (net == "sim") return make_sim_backend();
    if (net.rfind("tap:", 0) == 0) return make_tap_backend(net.substr(4));
    if (net.rfind("slip:", 0) == 0) return make_slip_backend(net.substr(5));
    bad_setting("PC_NET", net, "expected slirp, tap:NAME, slip:DEVICE, sim or none");
}

}  // namespace

void nic_frame_arrived(const uint8_t* frame, int length) {
    card& c = the_card;
    // Ignores frames a backend reports before nic_start() has finished or once nic_stop() has
    // begun to tear it down.
    if (!c.started) return;
    // Captured ahead of the filters, so the file also shows frames the card then drops.
    c.capture.write(frame, length);
    // Must precede for_this_station(), which reads six bytes without a length. The upper limit is
    // the size of a queue slot.
    if (length < (is_ethernet() ? ethernet_header : 1) || length > nic_max_frame) {
        ++c.counters.dropped_size;
        return;
    }
    if (is_ethernet() && !for_this_station(frame)) {
        ++c.counters.dropped_filter;
        return;
    }
    const uint16_t handle = handle_for_frame(frame, length);
    if (handle == 0) {
        ++c.counters.dropped_filter;
        return;
    }
    if (c.queue_count == nic_queue_frames) {
        ++c.counters.dropped_queue;
        return;
    }
    // The next free slot wraps round: head 62 with 3 frames held gives 65 % 64 = 1.
    queued_frame& slot = c.queue[(c.queue_head + c.queue_count) % nic_queue_frames];
    slot.length = uint16_t(length);
    slot.handle = handle;
    std::memcpy(slot.bytes, frame, length);
    ++c.queue_count;
    note_activity();
    // Raised after the frame is in the queue, so the handler finds it whenever it runs.
    raise_irq(nic_irq);
}

const uint8_t* nic_station_address() { return the_card.options.mac; }

// Replaces the function's earlier rule together with what was left of its counts.
void nic_refuse(uint8_t function, uint8_t error, int count, int after) {
    the_card.refusals[function] = refusal{count, after, error};
}

void nic_clear_refusals() {
    for (refusal& rule : the_card.refusals) rule = refusal{};
}

nic_backend* nic_current_backend() { return the_card.backend.get(); }

// Returns a copy. nic_stop() zeroes the counters, so read them before stopping the card.
nic_counters nic_get_counters() { return the_card.counters; }

void nic_start(const nic_options& options) {
    // Without this a second start would save the driver's own entries as the displaced vectors,
    // and the earlier ones would be lost.
    nic_stop();
    if (options.net == "none") return;
    card& c = the_card;
    // Stored before the backend is made, so nic_station_address() already gives the new address
    // while it is being built.
    c.options = options;
    c.backend = make_backend(options);
    if (!options.pcap_path.empty()) {
        // The link type follows the backend's class, so the backend has to exist before the
        // capture is opened.
        const uint32_t linktype = is_ethernet() ? pcap_linktype_ethernet : pcap_linktype_raw_ip;
        if (!c.capture.open(options.pcap_path, linktype))
            bad_setting("PC_PCAP", options.pcap_path, std::strerror(errno));
    }
    std::memcpy(c.driver_entry.code, driver_code_bytes, sizeof driver_code_bytes);
    make_native_entry(c.driver_entry, driver_routine);
    make_native_entry(c.irq_entry, irq_routine);
    c.displaced_driver = get_vector(options.interrupt);
    c.displaced_irq = get_vector(nic_irq_vector);
    set_vector(options.interrupt, &c.driver_entry);
    set_vector(nic_irq_vector, &c.irq_entry);
    c.started = true;
    // Unmasked last, when the handler and the state it uses are in place.
    set_irq_masked(false);
}

// The line is masked and lowered before the vectors go back, so no card interrupt reaches a
// displaced handler. A card that was not started has no saved vectors, so that part is skipped.
void nic_stop() {
    card& c = the_card;
    if (c.started) {
        set_irq_masked(true);
        lower_irq(nic_irq);
        set_vector(c.options.interrupt, c.displaced_driver);
        set_vector(nic_irq_vector, c.displaced_irq);
    }
    // Cleared before the backend is destroyed, so a frame reported on its way out is dropped at
    // the top of nic_frame_arrived().
    c.started = false;
    c.backend.reset();
    c.capture.close();
    for (handle_record& record : c.handles) record = handle_record{};
    c.queue_head = c.queue_count = 0;
    c.counters = nic_counters{};
    nic_clear_refusals();
}

}  // namespace pc
