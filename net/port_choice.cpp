/*
 * Turns a requested port into the one to use, testing candidates against the caller's socket list;
 * nothing is reserved until the socket joins that list.
 */
#include "net/port_choice.h"

#include "net/socket.h"

namespace {

constexpr uint16_t counter_restart = 1024;
constexpr uint16_t counter_limit = 0x7E00;
constexpr uint16_t privileged_start = 513;
constexpr uint16_t search_span = 510;

bool in_use(uint16_t port, const net_socket* list) {
    for (const net_socket* s = list; s; s = s->next)
        if (s->own_port == port) return true;
    return false;
}

}  // namespace

uint16_t net_choose_port(uint16_t requested, uint16_t& counter, const net_socket* list) {
    uint16_t start;
    if (requested == 0) {
        start = counter++;
        // Counting up from below the limit, the last start is 0x7E01 (32257), so its search ends
        // at 32767 at most.
        if (start > counter_limit) counter = counter_restart;
    } else if (requested == 1 || requested == 0xFFFF) {
        start = privileged_start;
    } else {
        return requested;
    }
    for (uint16_t i = 0; i < search_span; ++i)
        if (!in_use(uint16_t(start + i), list)) return uint16_t(start + i);
    // From 513 this is 1023, still below 1024.
    return uint16_t(start + search_span);
}
