#include "net/config_vars.h"

namespace {
constexpr uint32_t default_netmask = 0xFFFFFE00;  // 255.255.254.0
constexpr int16_t default_mss = 576;
constexpr int16_t default_sockdelay = 30;
constexpr uint32_t default_bootp_server = 0xFFFFFFFF;
constexpr int16_t default_bootp_timeout = 30;
constexpr int16_t default_data_timeout = 120;
}  // namespace

// Constant-initialised, so they hold their defaults before any code runs.
uint32_t cfg_my_ip = 0;
uint32_t cfg_netmask = default_netmask;
int16_t cfg_multihomes = 0;
int16_t cfg_mss = default_mss;
int16_t cfg_sockdelay = default_sockdelay;
uint32_t cfg_bootp_server = default_bootp_server;
int16_t cfg_bootp_timeout = default_bootp_timeout;
int16_t cfg_dns_timeout = 0;
int16_t cfg_inactive = 0;
int16_t cfg_data_timeout = default_data_timeout;

volatile uint16_t net_break_watch = 0;
volatile uint16_t net_break_seen = 0;

void cfg_reset_defaults() {
    cfg_my_ip = 0;
    cfg_netmask = default_netmask;
    cfg_multihomes = 0;
    cfg_mss = default_mss;
    cfg_sockdelay = default_sockdelay;
    cfg_bootp_server = default_bootp_server;
    cfg_bootp_timeout = default_bootp_timeout;
    cfg_dns_timeout = 0;
    cfg_inactive = 0;
    cfg_data_timeout = default_data_timeout;
    net_break_watch = 0;
    net_break_seen = 0;
}

bool net_is_my_ip(uint32_t address) {
    uint32_t extra = cfg_multihomes > 0 ? uint32_t(cfg_multihomes) : 0;
    return address - cfg_my_ip <= extra;
}

bool net_is_broadcast(uint32_t address) { return (address | cfg_netmask) == 0xFFFFFFFF; }

bool net_is_local(uint32_t address) { return ((address ^ cfg_my_ip) & cfg_netmask) == 0; }
