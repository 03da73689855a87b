/*
 * Compares the stack's global network settings with the size of their storage and reports the
 * first that does not fit.
 */
#include "fuzz/harness/settings_check.h"

#include <cstring>

#include "fuzz/harness/station.h"
#include "net/arp.h"
#include "net/config_vars.h"

namespace fuzz {

void check_settings() {
    // A count equal to the size is a full table and passes.
    if (cfg_nameserver_count > cfg_max_servers || cfg_cookie_count > cfg_max_servers)
        finding("a server table counts more than it holds");
    if (arp_gateway_count > arp_max_gateways) finding("the gateway table counts more than it holds");
    // The search stops at the buffer's end, so a missing terminator is found without reading past
    // it.
    if (!std::memchr(cfg_domain_buffer, 0, cfg_domain_size)) finding("the domain list runs past its buffer");
    if (!std::memchr(cfg_hostname_buffer, 0, cfg_hostname_size)) finding("the host name runs past its buffer");
    if (cfg_domains && cfg_domains != cfg_domain_buffer) finding("the domain list points outside its buffer");
}

}  // namespace fuzz
