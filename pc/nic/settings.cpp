// The network settings: PC_NET, PC_HOSTFWD, PC_TFTP, PC_PCAP, PC_NET_INT and
// PC_NET_MAC, checked before the program starts.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <net/if.h>
#include <sstream>
#include <sys/stat.h>

#include "pc/nic/nic.h"
#include "pc/nic/backend.h"
#include "pc/settings.h"

namespace pc {

namespace {

// CORDWELL's telnet, web and FTP services, reachable from this host only.
constexpr const char* cordwell_hostfwd = "tcp:127.0.0.1:2323-:23,tcp:127.0.0.1:8080-:80,tcp:127.0.0.1:2121-:21";
// The address libslirp's DHCP server hands out first.
constexpr const char* slirp_station_address = "10.0.2.15";

// Allowing only digits, and at most five, keeps signs, spaces and overflow away from strtoul. The
// range test then refuses 0 and 65536 to 99999. The port is left alone on failure.
bool parse_port(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = uint16_t(value);
    return true;
}

// An empty host address means this host only: a forward is open to other
// machines only when the user writes 0.0.0.0 or an interface address.
bool parse_address(const std::string& text, const char* if_empty, in_addr& address) {
    // inet_pton accepts only a complete dotted IPv4 address, so host names fail here.
    return inet_pton(AF_INET, text.empty() ? if_empty : text.c_str(), &address) == 1;
}

bool parse_one_hostfwd(const std::string& item, hostfwd_rule& rule, std::string& why) {
    // PROTO:HOSTADDR:HOSTPORT-GUESTADDR:GUESTPORT
    const size_t first_colon = item.find(':');
    const size_t dash = item.find('-');
    if (first_colon == std::string::npos || dash == std::string::npos || dash < first_colon) {
        why = "expected tcp:HOSTADDR:HOSTPORT-:GUESTPORT in '" + item + "'";
        return false;
    }
    const std::string protocol = item.substr(0, first_colon);
    if (protocol != "tcp" && protocol != "udp") {
        why = "protocol must be tcp or udp in '" + item + "'";
        return false;
    }
    rule.udp = protocol == "udp";
    const std::string host = item.substr(first_colon + 1, dash - first_colon - 1);
    const std::string guest = item.substr(dash + 1);
    const size_t host_colon = host.rfind(':');
    const size_t guest_colon = guest.rfind(':');
    // The colon is needed even when the address is left out: "tcp::2323-:23" is accepted,
    // "tcp:2323-:23" is not.
    if (host_colon == std::string::npos || guest_colon == std::string::npos) {
        why = "expected HOSTADDR:HOSTPORT-GUESTADDR:GUESTPORT in '" + item + "'";
        return false;
    }
    if (!parse_address(host.substr(0, host_colon), "127.0.0.1", rule.host_address) ||
        !parse_address(guest.substr(0, guest_colon), slirp_station_address, rule.guest_address)) {
        why = "bad IPv4 address in '" + item + "'";
        return false;
    }
    if (!parse_port(host.substr(host_colon + 1), rule.host_port) ||
        !parse_port(guest.substr(guest_colon + 1), rule.guest_port)) {
        why = "ports must be 1 to 65535 in '" + item + "'";
        return false;
    }
    return true;
}

bool parse_mac(const std::string& text, uint8_t mac[6]) {
    unsigned bytes[6];
    char tail;
    // The final %c catches trailing text: six conversions mean the string ended after the sixth
    // byte, seven mean something followed. The caller's address is written only on success.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(bytes[i]);
    return true;
}

// The number is read as hexadecimal with or without the prefix: "60" and "0x60" both give 96. Two
// digits at most keep the value within a byte before the range test.
bool parse_interrupt(const std::string& text, uint8_t& number) {
    std::string digits = text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 16);
    if (value < nic_lowest_interrupt || value > nic_highest_interrupt) return false;
    number = uint8_t(value);
    return true;
}

// Checks the form only. The size tests ask for at least one character after the prefix, so a bare
// "tap:" is refused. The forms accepted here must stay in step with make_backend(), which handles
// all of them but "none".
bool valid_net(const std::string& net) {
    if (net == "slirp" || net == "sim" || net == "none") return true;
    if (net.rfind("tap:", 0) == 0) return net.size() > 4;
    if (net.rfind("slip:", 0) == 0) return net.size() > 5;
    return false;
}

// A TAP device is made beforehand, owned by the user, and given its address
// and routes there: one that the card would create when it attaches has
// none of them (and needs root), so a name that is not there is a mistake.
void check_tap_device(const std::string& net) {
    const std::string name = net.substr(4);
    // IFNAMSIZ counts the terminating zero, so a name of exactly that length is already too long.
    if (name.size() >= IFNAMSIZ) bad_setting("PC_NET", net, "interface name too long");
    if (if_nametoindex(name.c_str()) == 0) {
        const std::string why = "there is no network device " + name + " (make a TAP device with: ip tuntap add " +
                                name + " mode tap user $USER; net/README.md shows how to give it an address)";
        bad_setting("PC_NET", net, why.c_str());
    }
}

}  // namespace

bool parse_hostfwd(const std::string& text, std::vector<hostfwd_rule>& rules, std::string& why) {
    // On failure the list keeps the items read before the bad one, so use it only when the result
    // is true.
    rules.clear();
    if (text.empty() || text == "none") return true;
    std::stringstream items(text);
    std::string item;
    // An empty item between two commas is refused for lack of a colon, while a single trailing
    // comma yields no further item and passes.
    while (std::getline(items, item, ',')) {
        hostfwd_rule rule;
        if (!parse_one_hostfwd(item, rule, why)) return false;
        rules.push_back(rule);
    }
    return true;
}

std::string describe_hostfwd(const hostfwd_rule& rule) {
    const uint32_t host = ntohl(rule.host_address.s_addr);
    std::string where = "localhost";
    if (host != 0 && (host >> 24) != 127) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &rule.host_address, text, sizeof text);
        where = text;
    }
    const std::string port = std::to_string(rule.host_port);
    const std::string label = "Port " + std::to_string(rule.guest_port);
    // The named services are TCP ones, so a UDP forward to port 80 gets the plain "Port 80: udp
    // ..." form.
    if (!rule.udp) {
        switch (rule.guest_port) {
        case 23: return label + " (telnet): telnet " + where + " " + port;
        case 80: return label + " (web): http://" + where + ":" + port;
        case 21: return label + " (FTP): ftp " + where + " " + port;
        default: break;
        }
    }
    return label + ": " + (rule.udp ? "udp " : "tcp ") + where + ":" + port;
}

// Each value is checked as soon as it is read, so with several bad settings the first in this
// order is the one reported.
nic_options nic_options_from_settings(const std::string& program) {
    nic_options options;
    options.net = setting("PC_NET", "slirp");
    if (!valid_net(options.net))
        bad_setting("PC_NET", options.net, "expected slirp, tap:NAME, slip:DEVICE[,SPEED], sim or none");
    if (options.net.rfind("tap:", 0) == 0) check_tap_device(options.net);

    options.hostfwd = setting("PC_HOSTFWD", program == "cordwell" ? cordwell_hostfwd : "none");
    // Parsed here only to check the text, and then discarded: the options carry the string itself,
    // not the rules.
    std::vector<hostfwd_rule> rules;
    std::string why;
    if (!parse_hostfwd(options.hostfwd, rules, why)) bad_setting("PC_HOSTFWD", options.hostfwd, why.c_str());

    options.tftp_root = setting("PC_TFTP", "");
    struct stat info {};
    // An empty root skips the check. stat() has to succeed before info is looked at, since it is
    // not filled in otherwise.
    if (!options.tftp_root.empty() && (stat(options.tftp_root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
        bad_setting("PC_TFTP", options.tftp_root, "not a directory");

    options.pcap_path = setting("PC_PCAP", "");

    const std::string interrupt = setting("PC_NET_INT", "0x60");
    if (!parse_interrupt(interrupt, options.interrupt))
        bad_setting("PC_NET_INT", interrupt, "expected a software interrupt from 0x60 to 0x80");

    const std::string mac = setting("PC_NET_MAC", "");
    // The lowest bit of the first byte marks a multicast address: 52 is even and passes, 53 is
    // refused. When the setting is empty, the default address in nic_options stays.
    if (!mac.empty() && (!parse_mac(mac, options.mac) || (options.mac[0] & 1)))
        bad_setting("PC_NET_MAC", mac, "expected a unicast address like 52:54:00:12:34:56");
    return options;
}

}  // namespace pc
