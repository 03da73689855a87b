// The link layer: finding and opening the packet driver, the receive pool
// filled at interrupt time, and the transmit buffer.
#include "net/link.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "net/reassembly.h"
#include "net/ticks.h"
#include "pc/dos/dos.h"

uint16_t pkt_class = 1;
uint16_t pkt_hdr_len = 0;
uint16_t pkt_int = 0;
uint16_t pkt_ip_handle = 0;
uint16_t pkt_arp_handle = 0;
uint8_t pkt_my_hw[ethernet_address_length] = {};
uint8_t pkt_bcast_hw[ethernet_address_length] = {};
const uint8_t pkt_type_ip[2] = {0x08, 0x00};
const uint8_t pkt_type_arp[2] = {0x08, 0x06};

uint8_t pkt_rx_pool[pkt_slots * pkt_slot_stride];
uint8_t pkt_tx_frame[pkt_tx_size];

namespace {

// Packet driver functions and the values this layer passes them.
constexpr uint8_t fn_driver_info = 1;
constexpr uint8_t fn_access_type = 2;
constexpr uint8_t fn_release_type = 3;
constexpr uint8_t fn_send_pkt = 4;
constexpr uint8_t fn_get_address = 6;
constexpr uint16_t any_interface_type = 0xFFFF;
constexpr uint16_t class_ethernet = 1;
constexpr uint16_t class_slip = 6;
constexpr uint16_t probe_highest_type = 127; // interface types tried for a driver without function 1

constexpr uint8_t first_interrupt = 0x60;
constexpr uint8_t last_interrupt = 0x80;
constexpr uint8_t iret_opcode = 0xCF;
constexpr int signature_offset = 3;
constexpr char signature[] = "PKT DRVR";
constexpr int signature_length = 8;

// The pool as the receive entry point knows it; set once by pkt_set_pool.
uint8_t* upcall_pool = nullptr;
uint16_t upcall_slots = 0;
uint16_t upcall_frame_size = 0;

// The code the driver calls for each frame.
pc::native_entry upcall_entry;

uint16_t little_endian_word(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }

bool on_ethernet() { return pkt_class == class_ethernet; }

// Calls the driver; true when it reported success (carry clear).
bool driver_call(pc::registers& regs) {
    pc::int86(uint8_t(pkt_int), regs);
    return !regs.carry();
}

bool access_type(uint16_t if_class, uint16_t if_type, const uint8_t* type, pc::registers& regs) {
    regs = pc::registers{};
    regs.set_ah(fn_access_type);
    regs.set_al(uint8_t(if_class));
    regs.bx = if_type;
    regs.set_dl(0);
    regs.ds_si = const_cast<uint8_t*>(type);
    regs.cx = if_class == class_ethernet ? 2 : 0;
    regs.es_di = &upcall_entry;
    return driver_call(regs);
}

bool release_type(uint16_t handle) {
    pc::registers regs;
    regs.set_ah(fn_release_type);
    regs.bx = handle;
    return driver_call(regs);
}

void print_access_error(uint8_t code) {
    scr_puts("ERROR # 0x");
    scr_put_hex(code);
    scr_puts(" accessing packet driver\n\r");
}

bool find_driver() {
    for (int number = first_interrupt; number <= last_interrupt; ++number) {
        const auto* code = static_cast<const uint8_t*>(pc::getvect(uint8_t(number)));
        // An unused vector points at a lone IRET, which has no bytes behind
        // it to compare.
        if (!code || code[0] == iret_opcode) continue;
        if (std::memcmp(code + signature_offset, signature, signature_length) == 0) {
            pkt_int = uint16_t(number);
            return true;
        }
    }
    return false;
}

// A driver that does not answer driver information: try access type for IP
// with each interface type of Ethernet, then of SLIP, and keep the first
// class that accepts one. A driver serves one class, so requiring both to
// answer would refuse every real driver.
bool probe_class() {
    for (const uint16_t if_class : {class_ethernet, class_slip}) {
        for (uint16_t if_type = 1; if_type <= probe_highest_type; ++if_type) {
            pc::registers regs;
            if (!access_type(if_class, if_type, pkt_type_ip, regs)) continue;
            release_type(regs.ax);
            pkt_class = if_class;
            pkt_hdr_len = if_class == class_ethernet ? ethernet_field::header : 0;
            return true;
        }
    }
    return false;
}

bool check_class() {
    pc::registers regs;
    regs.set_ah(fn_driver_info);
    regs.set_al(0xFF);
    if (!driver_call(regs)) {
        if (probe_class()) return true;
        scr_puts("ERROR initializing packet driver\n\r");
        return false;
    }
    switch (regs.ch()) {
    case class_ethernet:
        pkt_class = class_ethernet;
        pkt_hdr_len = ethernet_field::header;
        return true;
    case class_slip:
        // No link header; said outright so that a second start after an
        // Ethernet one (as in tests) does not keep the old length.
        pkt_class = class_slip;
        pkt_hdr_len = 0;
        return true;
    default:
        scr_puts("ERROR: only Ethernet or SLIP packet drivers allowed\n\r");
        return false;
    }
}

bool register_types() {
    pc::registers regs;
    if (!access_type(pkt_class, any_interface_type, pkt_type_ip, regs)) {
        print_access_error(regs.dh());
        return false;
    }
    pkt_ip_handle = regs.ax;
    if (!on_ethernet()) return true;
    if (!access_type(pkt_class, any_interface_type, pkt_type_arp, regs)) {
        const uint8_t code = regs.dh();
        release_type(pkt_ip_handle);
        print_access_error(code);
        return false;
    }
    pkt_arp_handle = regs.ax;
    return true;
}

bool read_address() {
    pc::registers regs;
    regs.set_ah(fn_get_address);
    regs.bx = pkt_ip_handle;
    regs.es_di = pkt_my_hw;
    regs.cx = sizeof pkt_my_hw;
    if (!driver_call(regs)) {
        scr_puts("ERROR # reading ethernet address\n\r");
        return false;
    }
    std::memset(pkt_bcast_hw, 0xFF, sizeof pkt_bcast_hw);
    return true;
}

// The slot whose frame area starts at `frame`, or null when `frame` is not
// one of the pool's frame areas.
uint8_t* slot_of_frame(const uint8_t* frame) {
    if (!upcall_pool || frame < upcall_pool + 2) return nullptr;
    const size_t offset = size_t(frame - upcall_pool - 2);
    const size_t stride = size_t(upcall_frame_size) + 2;
    if (offset % stride != 0 || offset / stride >= upcall_slots) return nullptr;
    return upcall_pool + offset;
}

void upcall_routine(pc::registers& regs) { pkt_upcall(regs); }

// The length of the frame in each slot of pkt_rx_pool, as the driver
// announced it: IP must not read past the end of what arrived.
uint16_t frame_lengths[pkt_slots];

// The index in pkt_rx_pool of the slot whose network-layer packet starts
// at `packet`, or -1.
int slot_index(const uint8_t* packet) {
    if (packet < pkt_rx_pool + 2 + pkt_hdr_len || packet >= pkt_rx_pool + sizeof pkt_rx_pool) return -1;
    const size_t offset = size_t(packet - pkt_rx_pool) - 2 - pkt_hdr_len;
    return offset % pkt_slot_stride == 0 ? int(offset / pkt_slot_stride) : -1;
}

// Sets the status byte of the slot that holds `packet`, when it is one of
// the pool's.
void set_slot_status(const uint8_t* packet, uint8_t status) {
    const int slot = slot_index(packet);
    if (slot >= 0) pkt_rx_pool[slot * pkt_slot_stride] = status;
}

}  // namespace

void pkt_set_pool(uint8_t* pool, uint16_t slots, uint16_t frame_size) {
    upcall_pool = pool;
    upcall_slots = slots;
    upcall_frame_size = frame_size;
}

void* pkt_upcall(pc::registers& regs) {
    const uint16_t flags = pc::get_flags();
    pc::disable();
    void* buffer = nullptr;
    if (regs.ax == 0) {
        if (regs.cx <= upcall_frame_size) {
            const size_t stride = size_t(upcall_frame_size) + 2;
            for (uint16_t i = 0; i < upcall_slots; ++i) {
                uint8_t* slot = upcall_pool + i * stride;
                if (slot[0] == pkt_slot_free) {
                    buffer = slot + 2;
                    if (upcall_pool == pkt_rx_pool && i < pkt_slots) frame_lengths[i] = regs.cx;
                    break;
                }
            }
        }
        regs.es_di = buffer;
    } else if (regs.ax == 1 && regs.ds_si) {
        // A slot counts as taken only now that the driver has filled it.
        if (uint8_t* slot = slot_of_frame(static_cast<const uint8_t*>(regs.ds_si))) slot[0] = pkt_slot_full;
    }
    pc::set_flags(flags);
    return buffer;
}

int pkt_init() {
    pkt_set_pool(pkt_rx_pool, pkt_slots, pkt_frame_size);
    if (!find_driver()) {
        scr_puts("NO PACKET DRIVER FOUND\r\n");
        return 1;
    }
    pc::make_native_entry(upcall_entry, upcall_routine);
    if (!check_class() || !register_types() || !read_address()) return 1;
    return 0;
}

void pkt_release() {
    if (on_ethernet() && !release_type(pkt_arp_handle)) scr_puts("ERROR releasing packet driver for ARP\n\r");
    if (!release_type(pkt_ip_handle)) scr_puts("ERROR releasing packet driver for IP\n\r");
}

uint8_t* pkt_received(uint16_t* type) {
    if (ip_frag_count != 0) ip_reassembly_expire();
    uint8_t* best = nullptr;
    uint16_t best_key = 0;
    for (uint16_t i = 0; i < pkt_slots; ++i) {
        uint8_t* slot = pkt_rx_pool + i * pkt_slot_stride;
        if (slot[0] != pkt_slot_full) continue;
        uint8_t* frame = slot + 2;
        uint8_t* packet = frame + pkt_hdr_len;
        const bool is_ip = !on_ethernet() || std::memcmp(frame + ethernet_field::type, pkt_type_ip, 2) == 0;
        if (is_ip && ip_is_fragment(packet)) {
            if (uint8_t* complete = ip_reassemble(packet)) {
                *type = pkt_word_ip;
                return complete + pkt_hdr_len;
            }
            continue;
        }
        // Taken little-endian, the IP identification orders datagrams
        // roughly by arrival; on equal keys the later slot wins.
        const uint16_t key = little_endian_word(packet + ip_field::identification);
        if (!best || key <= best_key) {
            best = packet;
            best_key = key;
        }
    }
    if (best) {
        *type = on_ethernet() ? little_endian_word(best - pkt_hdr_len + ethernet_field::type) : pkt_word_ip;
        set_slot_status(best, pkt_slot_taken);
    }
    return best;
}

void pkt_free(uint8_t* packet) {
    if (!packet) {
        std::memset(pkt_rx_pool, 0, sizeof pkt_rx_pool);
        return;
    }
    // Only a packet inside the pool has a status byte to clear.
    set_slot_status(packet, pkt_slot_free);
}

void pkt_hold(uint8_t* packet) { set_slot_status(packet, pkt_slot_held); }

uint16_t pkt_packet_length(const uint8_t* packet) {
    const int slot = slot_index(packet);
    if (slot < 0 || frame_lengths[slot] < pkt_hdr_len) return 0;
    return uint16_t(frame_lengths[slot] - pkt_hdr_len);
}

void pkt_set_packet_length(const uint8_t* packet, uint16_t length) {
    const int slot = slot_index(packet);
    if (slot >= 0) frame_lengths[slot] = uint16_t(std::min<uint32_t>(length + pkt_hdr_len, pkt_frame_size));
}

uint8_t* pkt_format(const uint8_t* destination_hw, uint16_t type_word) {
    std::memset(pkt_tx_frame, 0, sizeof pkt_tx_frame);
    if (!on_ethernet()) return pkt_tx_frame;
    std::memcpy(pkt_tx_frame + ethernet_field::destination, destination_hw, ethernet_address_length);
    std::memcpy(pkt_tx_frame + ethernet_field::source, pkt_my_hw, ethernet_address_length);
    pkt_tx_frame[ethernet_field::type] = uint8_t(type_word);
    pkt_tx_frame[ethernet_field::type + 1] = uint8_t(type_word >> 8);
    return pkt_tx_frame + ethernet_field::header;
}

int pkt_send(uint16_t length) {
    uint32_t frame_length = length;
    if (on_ethernet()) {
        frame_length += ethernet_field::header;
        if (frame_length < pkt_min_frame) frame_length = pkt_min_frame;
    }
    // A packet that does not fit the buffer was never built there.
    if (frame_length > pkt_tx_size) return 1;
    for (uint16_t attempt = 0; attempt < pkt_send_attempts; ++attempt) {
        pc::registers regs;
        regs.set_ah(fn_send_pkt);
        regs.ds_si = pkt_tx_frame;
        regs.cx = uint16_t(frame_length);
        if (driver_call(regs)) return 0;
    }
    return 1;
}

const uint8_t* pkt_sender_hw(const uint8_t* packet) {
    // A SLIP frame has no link header to point into (8 bytes before the
    // first slot's packet lie outside the pool); pkt_format ignores the
    // address there anyway.
    if (!on_ethernet()) return pkt_bcast_hw;
    return packet - ethernet_field::header + ethernet_field::source;
}
