// The network settings: what each accepts, what it refuses with exit
// status 2 naming the setting, and the default forwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "pc/nic/nic.h"
#include "pc/nic/backend.h"

namespace {

// Any setting a test puts in the environment has to be listed here, or its value would carry over
// into later tests.
const char* const network_settings[] = {"PC_NET", "PC_HOSTFWD", "PC_TFTP", "PC_PCAP", "PC_NET_INT", "PC_NET_MAC"};

// The environment belongs to the whole process, so it is cleared before each test, against values
// from the caller's shell, and again afterwards.
class network_settings_test : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : network_settings) unsetenv(name);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(network_settings_test, defaults_are_slirp_on_interrupt_0x60_with_forwards_for_cordwell_only) {
    // The argument is the program's name, and it decides the default forwards: this one gets
    // three, while "tftpxfer" below gets none.
    const pc::nic_options cordwell = pc::nic_options_from_settings("cordwell");
    EXPECT_EQ(cordwell.net, "slirp");
    EXPECT_EQ(cordwell.interrupt, 0x60);
    std::vector<pc::hostfwd_rule> rules;
    std::string why;
    ASSERT_TRUE(pc::parse_hostfwd(cordwell.hostfwd, rules, why));
    ASSERT_EQ(rules.size(), 3u);
    const uint16_t host_ports[] = {2323, 8080, 2121};
    const uint16_t guest_ports[] = {23, 80, 21};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(rules[i].udp);
        // The address is kept in network byte order, hence htonl; the ports are plain host-order
        // numbers.
        EXPECT_EQ(rules[i].host_address.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(rules[i].host_port, host_ports[i]);
        EXPECT_EQ(rules[i].guest_port, guest_ports[i]);
    }
    // `rules` still holds the three from above, so the empty result also shows that parsing
    // replaces the list and does not add to it.
    ASSERT_TRUE(pc::parse_hostfwd(pc::nic_options_from_settings("tftpxfer").hostfwd, rules, why));
    EXPECT_TRUE(rules.empty());
}

TEST_F(network_settings_test, accepted_values_are_taken_as_written) {
    // A tap device must exist: the loop-back device always does (whether
    // it is a TAP device is found when the card attaches to it).
    setenv("PC_NET", "tap:lo", 1);
    setenv("PC_NET_INT", "0x7f", 1);
    setenv("PC_NET_MAC", "02:00:5e:10:20:30", 1);
    setenv("PC_TFTP", "/tmp", 1);
    setenv("PC_PCAP", "/tmp/x.pcap", 1);
    const pc::nic_options options = pc::nic_options_from_settings("tftpxfer");
    EXPECT_EQ(options.net, "tap:lo");
    EXPECT_EQ(options.interrupt, 0x7F);
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    EXPECT_EQ(std::memcmp(options.mac, mac, 6), 0);
    EXPECT_EQ(options.tftp_root, "/tmp");
    EXPECT_EQ(options.pcap_path, "/tmp/x.pcap");
}

TEST_F(network_settings_test, hostfwd_items_parse_with_this_host_as_the_default_address) {
    std::vector<pc::hostfwd_rule> rules;
    std::string why;
    ASSERT_TRUE(pc::parse_hostfwd("tcp::2323-:23,udp:0.0.0.0:6969-10.0.2.20:69", rules, why)) << why;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].host_address.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(rules[0].guest_address.s_addr, inet_addr("10.0.2.15"));
    EXPECT_TRUE(rules[1].udp);
    EXPECT_EQ(rules[1].host_address.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(rules[1].guest_address.s_addr, inet_addr("10.0.2.20"));
    EXPECT_EQ(rules[1].guest_port, 69);
    // "none" is a valid value, not an error, and empties the list of the two rules parsed above.
    EXPECT_TRUE(pc::parse_hostfwd("none", rules, why));
    EXPECT_TRUE(rules.empty());
}

// One row of a parameter table. The two suites that use it read the fields differently.
struct bad_value {
    const char* name;
    const char* value;
};

// Inherits the clearing of the environment, so the value under test is the only network setting
// present.
class refused_setting : public network_settings_test, public ::testing::WithParamInterface<bad_value> {};

TEST_P(refused_setting, ends_the_program_with_status_2_naming_the_setting) {
    const bad_value bad = GetParam();
    // Set in the parent before the death test starts; the child that runs the statement inherits
    // it.
    setenv(bad.name, bad.value, 1);
    const std::string expected = std::string(bad.name) + "=";
    EXPECT_EXIT(pc::nic_options_from_settings("cordwell"), ::testing::ExitedWithCode(2), expected);
}

// Several rows sit just outside a limit: ports 0 and 65536, interrupts 0x5F and 0x81. Of the two
// addresses, 01:00:5e:00:00:01 has the multicast bit set in its first byte and the other has five
// bytes instead of six. "localhost" is refused because a forward takes numeric addresses only.
INSTANTIATE_TEST_SUITE_P(
    table, refused_setting,
    ::testing::Values(bad_value{"PC_NET", "ethernet"}, bad_value{"PC_NET", "tap:"}, bad_value{"PC_NET", "slip:"},
                      bad_value{"PC_HOSTFWD", "tcp:127.0.0.1:2323"}, bad_value{"PC_HOSTFWD", "sctp::1-:2"},
                      bad_value{"PC_HOSTFWD", "tcp::0-:23"}, bad_value{"PC_HOSTFWD", "tcp::2323-:65536"},
                      bad_value{"PC_HOSTFWD", "tcp:localhost:2323-:23"}, bad_value{"PC_TFTP", "/nonexistent"},
                      bad_value{"PC_NET_INT", "0x5F"}, bad_value{"PC_NET_INT", "0x81"},
                      bad_value{"PC_NET_INT", "sixty"}, bad_value{"PC_NET_MAC", "01:00:5e:00:00:01"},
                      bad_value{"PC_NET_MAC", "52:54:00:12:34"}, bad_value{"PC_NET", "tap:lmbnone0"},
                      bad_value{"PC_NET", "tap:a-name-longer-than-ifnamsiz"}));

TEST_F(network_settings_test, a_tap_device_that_does_not_exist_is_refused_with_the_command_that_makes_one) {
    setenv("PC_NET", "tap:lmbnone0", 1);
    // Matched as a plain substring, because the parentheses and the dollar sign in the message
    // would have a special meaning in a regular expression.
    EXPECT_EXIT(pc::nic_options_from_settings("tftpxfer"), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("PC_NET=tap:lmbnone0: there is no network device lmbnone0 (make a TAP device "
                                     "with: ip tuntap add lmbnone0 mode tap user $USER;"));
}

class unopenable_backend : public network_settings_test, public ::testing::WithParamInterface<bad_value> {};

// `name` is the PC_NET value, `value` what the message must say after it.
TEST_P(unopenable_backend, ends_the_program_at_start_with_status_2_naming_the_setting) {
    // The options go straight to nic_start, past the checks made when settings are read, so the
    // refusal has to come from opening the backend.
    pc::nic_options options;
    options.net = GetParam().name;
    EXPECT_EXIT(pc::nic_start(options), ::testing::ExitedWithCode(2),
                std::string("PC_NET=") + GetParam().name + ": " + GetParam().value);
}

// /dev/null opens but is no terminal, so a known speed such as 115200 fails for want of one. With
// 12345 the complaint is about the speed, so that check comes first.
INSTANTIATE_TEST_SUITE_P(
    table, unopenable_backend,
    ::testing::Values(bad_value{"slip:/nonexistent/tty", "cannot open /nonexistent/tty"},
                      bad_value{"slip:/dev/null,115200", "a line speed needs a terminal device"},
                      bad_value{"slip:/dev/null,12345", "unknown line speed"},
                      bad_value{"tap:a-name-longer-than-ifnamsiz", "interface name too long"}));

}  // namespace

TEST(hostfwd_description, says_how_to_reach_each_service_from_the_host) {
    const std::pair<const char*, const char*> cases[] = {
        {"tcp:127.0.0.1:2323-:23", "Port 23 (telnet): telnet localhost 2323"},
        {"tcp::8080-:80", "Port 80 (web): http://localhost:8080"},
        {"tcp:0.0.0.0:2121-:21", "Port 21 (FTP): ftp localhost 2121"},
        {"tcp:192.0.2.7:2323-:23", "Port 23 (telnet): telnet 192.0.2.7 2323"},
        {"tcp:127.0.0.1:2525-:25", "Port 25: tcp localhost:2525"},
        {"udp:127.0.0.1:5514-:514", "Port 514: udp localhost:5514"},
    };
    for (const auto& [setting, described] : cases) {
        std::vector<pc::hostfwd_rule> rules;
        std::string why;
        ASSERT_TRUE(pc::parse_hostfwd(setting, rules, why)) << why;
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(pc::describe_hostfwd(rules[0]), described) << setting;
    }
}
