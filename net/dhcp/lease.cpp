// Keeping a DHCP lease: counting it down in intervals of at most an hour,
// asking the server for a renewal each time half of what remains has
// passed, and disabling the network when it runs out.
#include <cstring>

#include "net/config_vars.h"
#include "net/dhcp/dhcp.h"
#include "net/dhcp/message.h"
#include "net/ticks.h"
#include "net/udp.h"
#include "net/wire.h"

namespace {

uint8_t renewal[bootp_message_size];
uint8_t answer[bootp_message_size];

struct renewal_answer {
    bool ack = false;
    bool nak = false;
    uint32_t lease = 0;
};

void take_renewal_option(void* context, uint8_t code, const uint8_t* data, uint8_t length) {
    auto& a = *static_cast<renewal_answer*>(context);
    if (code == dhcp_option::message_type && length >= 1) {
        if (data[0] == dhcp_ack) a.ack = true;
        if (data[0] == dhcp_nak) a.nak = true;
    } else if (code == dhcp_option::rebinding_time && length >= 4) {
        a.lease = wire_get32(data);
    }
}

// Takes `by` seconds off a count, which stops at 0.
void count_down(uint32_t& seconds, uint32_t by) { seconds = seconds > by ? seconds - by : 0; }

void start_interval() {
    dhcp_interval = dhcp_half < dhcp_longest_interval ? dhcp_half : dhcp_longest_interval;
    dhcp_next_check = deadline_after_seconds(uint16_t(dhcp_interval));
}

// Reads the server's answer to a renewal, if one is waiting. True when an
// acknowledgement with a new lease time was taken.
bool take_answer() {
    if (!dhcp_renewing || dhcp_socket.rx_count <= 0) return false;
    const int length = udp_read(&dhcp_socket, answer, bootp_message_size);
    if (length < bootp_min_reply || host_get32(answer + bootp_field::xid) != dhcp_renew_xid ||
        !bootp_has_magic(answer, length))
        return false;
    const uint32_t yiaddr = wire_get32(answer + bootp_field::yiaddr);
    renewal_answer a;
    dhcp_walk_options(answer, length, take_renewal_option, &a);
    // Servers send a refusal with no address in it (yiaddr 0); an
    // acknowledgement must name ours.
    if (a.nak && (yiaddr == 0 || yiaddr == cfg_my_ip)) {
        // The address is no longer ours: the lease ends at the next check,
        // which is due at once.
        dhcp_interval = dhcp_half = dhcp_lease = 0;
        dhcp_refused = 1;
        dhcp_next_check = deadline_after_ticks(0);
        return false;
    }
    if (!a.ack || a.lease == 0 || yiaddr != cfg_my_ip) return false;
    udp_close(&dhcp_socket);
    dhcp_renewing = 0;
    dhcp_lease = a.lease;
    dhcp_half = a.lease / 2;
    start_interval();
    return true;
}

void send_renewal() {
    if (!dhcp_renewing) {
        if (!udp_open(&dhcp_socket, bootp_client_port, dhcp_server_id, bootp_server_port, nullptr)) {
            scr_puts("\n\rUnable to resolve dhcp server\n\r");
            return;
        }
        dhcp_renewing = 1;
    }
    if (dhcp_renew_xid == 0) dhcp_renew_xid = net_swap32(cfg_my_ip);  // the address's bytes in memory order
    ++dhcp_renew_xid;
    uint8_t xid[4];
    std::memcpy(xid, &dhcp_renew_xid, 4);
    bootp_build(renewal, xid, cfg_my_ip);
    dhcp_put_request(renewal, dhcp_request_kind::renewal, cfg_my_ip, dhcp_server_id);
    udp_write_datagram(&dhcp_socket, renewal, bootp_message_size);
}

int check() {
    if (dhcp_interval == 0 && !dhcp_refused) {
        dhcp_half = dhcp_lease / 2;
        start_interval();
        return 0;
    }
    if (take_answer()) return 0;
    if (!deadline_passed(dhcp_next_check)) return 0;
    count_down(dhcp_half, dhcp_interval);
    count_down(dhcp_lease, dhcp_interval);
    if (dhcp_half > 0) {
        start_interval();
        return 0;
    }
    if (dhcp_lease < 2) {
        scr_puts("\n\rDHCP lease expired, network disabled\n\r");
        if (dhcp_renewing) udp_close(&dhcp_socket);
        dhcp_renewing = 0;
        dhcp_expired = 1;
        return 1;
    }
    send_renewal();
    dhcp_half = dhcp_lease / 2;
    start_interval();
    return 0;
}

}  // namespace

int dhcp_lease_check() {
    if (dhcp_expired) return 1;
    // Until the start-up exchange has taken its DHCPACK there is no lease
    // to count: the stack polls made while waiting for it come here too.
    if (dhcp_busy || !dhcp_acked || dhcp_lease == dhcp_infinite) return 0;
    dhcp_busy = 1;
    const int result = check();
    dhcp_busy = 0;
    return result;
}
