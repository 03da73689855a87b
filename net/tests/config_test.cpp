// The configuration file: its search, the line syntax, every keyword,
// ETHIP, INCLUDE and the hook for keywords the stack does not know.
#include <cstdio>
#include <string>
#include <vector>

#include "net/config_file.h"
#include "net/config_line.h"
#include "net/tests/drive_fixture.h"
#include "net/tests/teletype_capture.h"
#include "pc/dos/dos.h"

namespace {

using namespace station;

// Writes small configuration files onto a temporary drive C:, has the stack read them, and
// compares the resulting variables, hooked keywords and console text. Values carry over from one
// read to the next within a test, and several tests build on that. Keywords the stack does not
// know are gathered in `hooked` once a test has set `cfg_user_hook`. ConfigSearch adds a program
// directory and reads with a null name, so that the search for the file is what gets tested. The
// last test feeds the line reader by itself, without a drive or a station.
class Config : public drive_fixture {
protected:
    // The base class comes first because it mounts the drive that `write` needs. `hooked` is
    // static and would otherwise still hold the lines of the test before.
    void SetUp() override {
        drive_fixture::SetUp();
        teletype_capture::install();
        cfg_my_ip = 0;
        hooked.clear();
    }
    // Reads `text` as the configuration file C:\TEST.CFG.
    void read(const std::string& text) {
        // The same file is overwritten by each call, so a second read sees just the new text,
        // while variables set by the first one stay as they were.
        write("TEST.CFG", text);
        ASSERT_EQ(cfg_read_file("C:\\TEST.CFG"), 0);
    }
    static inline std::vector<std::string> hooked;
    // Static, so that it can be stored in `cfg_user_hook` as a plain function. Keyword and value
    // are joined with a bar, which lets one string comparison check both: KEY and 1 become
    // "KEY|1".
    static void hook(const char* keyword, const char* value) { hooked.push_back(std::string(keyword) + "|" + value); }
};

// Gives the station's own hardware address as twelve lower-case hex digits, with the separator
// between the bytes but not at either end.
std::string hw_text(const char* separator) {
    std::string text;
    for (int i = 0; i < 6; ++i) {
        char part[4];
        std::snprintf(part, sizeof part, "%02x", pkt_my_hw[i]);
        if (i) text += separator;
        text += part;
    }
    return text;
}

TEST_F(Config, EveryKeywordSetsItsVariable) {
    read("NETMASK=255.255.0.0\nSOCKDELAY=10\nMSS=1460\nBOOTP=10.0.0.9\nBOOTPTO=5\nDOMAINTO=7\n"
         "INACTIVE=60\nMULTIHOMES=2\nDATATIMEOUT=30\nDOMAINSLIST=lab.example\nHOSTNAME=pc7\n"
         "GATEWAY=10.0.0.1\nNAMESERVER=10.0.0.53\nCOOKIE=10.0.0.17\nMY_IP=10.1.2.3\n");
    EXPECT_EQ(cfg_netmask, 0xFFFF0000u);
    EXPECT_EQ(cfg_sockdelay, 10);
    EXPECT_EQ(cfg_mss, 1460);
    EXPECT_EQ(cfg_bootp_server, 0x0A000009u);
    EXPECT_EQ(cfg_bootp_timeout, 5);
    EXPECT_EQ(cfg_dns_timeout, 7);
    EXPECT_EQ(cfg_inactive, 60);
    EXPECT_EQ(cfg_multihomes, 2);
    EXPECT_EQ(cfg_data_timeout, 30);
    EXPECT_STREQ(cfg_domains, "lab.example");
    EXPECT_STREQ(cfg_hostname, "pc7");
    ASSERT_EQ(arp_gateway_count, 1);
    EXPECT_EQ(arp_gateways[0].gateway, 0x0A000001u);
    ASSERT_EQ(cfg_nameserver_count, 1);
    EXPECT_EQ(cfg_nameservers[0], 0x0A000035u);
    ASSERT_EQ(cfg_cookie_count, 1);
    EXPECT_EQ(cfg_cookie_servers[0], 0x0A000011u);
    EXPECT_EQ(cfg_my_ip, 0x0A010203u);
    // MY_IP held a dotted address, which leaves BOOTP off even though the BOOTP server and its
    // timeout were set.
    EXPECT_EQ(cfg_use_bootp, 0);
    EXPECT_EQ(teletype_capture::text, "");
}

// A value asking for BOOTP or DHCP, in either case or as its first letter alone, sets the flag and
// keeps the address. Any other value in the table replaces the address, with 0 when it cannot be
// turned into one.
TEST_F(Config, AddressAndBootpValuesOfMyIp) {
    struct line_case {
        const char* line;
        uint32_t my_ip;
        uint16_t use_bootp;
    };
    const line_case cases[] = {
        {"MY_IP=dhcp\n", 0x01020304, 1},
        {"IP=Bootp\n", 0x01020304, 1},
        {"MY_IP=b\n", 0x01020304, 1},
        {"ip=D\n", 0x01020304, 1},
        {"MY_IP=10.1.2.3\n", 0x0A010203, 0},
        {"MY_IP = 10.1.2.3 ; main address\n", 0x0A010203, 0},
        {"IP=[10.9.8.7]\r\n", 0x0A090807, 0},
        {"MY_IP=10.1.2\n", 0, 0},        // three parts
        {"MY_IP=somehost\n", 0, 0},      // a name, and no name server to ask
    };
    for (const line_case& c : cases) {
        // A nonzero start value tells "left alone" (still 0x01020304) from "set to zero", which is
        // the result for a malformed address or a name that cannot be resolved.
        cfg_my_ip = 0x01020304;
        cfg_use_bootp = 0;
        read(c.line);
        EXPECT_EQ(cfg_my_ip, c.my_ip) << c.line;
        EXPECT_EQ(cfg_use_bootp, c.use_bootp) << c.line;
    }
    EXPECT_TRUE(sent().empty()) << "no query without a name server";
}

// Number parsing skips leading blanks, stops at the first character that is no digit and gives 0
// when there are none. The result is kept in 16 bits, so 65537 wraps to 65537 - 65536 = 1.
TEST_F(Config, NumbersAndMalformedAddresses) {
    struct number_case {
        const char* text;
        int16_t value;
    };
    const number_case numbers[] = {{"42", 42}, {"  17", 17}, {"-5", -5}, {"12abc", 12},
                                   {"abc", 0},  {"", 0},     {"65537", 1}};
    for (const number_case& c : numbers) EXPECT_EQ(cfg_number(c.text), c.value) << c.text;
    // Three parts are not an address, so the mask becomes 0 and not a partly filled value.
    read("NETMASK=255.255.255\n");
    EXPECT_EQ(cfg_netmask, 0u);
}

// Blanks outside quotes vanish even inside a word, so "key one = a b\tc" arrives as KEYONE with
// abc. Quotes protect blanks and comment signs, and a line end closes a quote left open. Further
// equal signs are dropped, turning "EQ==a=b" into EQ with ab.
TEST_F(Config, TheLineSyntaxDropsBlanksAndCommentsAndKeepsQuotedText) {
    cfg_user_hook = hook;
    read("  key one = a b\tc   # comment\n"
         "QUOTED = \"x # y ; z\"\n"
         "HALF=\"open quote\n"
         "EQ==a=b\n"
         "; only a comment\n"
         "# KEY=commented\n"
         "NOVALUE=\n"
         "=novalue\n"
         "NOVALUE2 = # comment\n"
         "\r\n\n"
         "CRLF=1\r\n"
         "LAST=not applied");
    // Lines lacking a keyword or a value do not reach the hook. The final line is missing too: a
    // line takes effect at its line feed, and LAST has none.
    const std::vector<std::string> expected = {"KEYONE|abc", "QUOTED|x # y ; z", "HALF|open quote", "EQ|ab",
                                               "CRLF|1"};
    EXPECT_EQ(hooked, expected);
}

TEST_F(Config, AQuotedHostNameKeepsItsSpacesAndAnUnquotedOneLosesThem) {
    read("HOSTNAME = my pc\n");
    EXPECT_STREQ(cfg_hostname, "mypc");
    read("HOSTNAME = \"my pc\"\n");
    EXPECT_STREQ(cfg_hostname, "my pc");
}

// The 70-character values fit the reader's limit of 79, so the cuts to 49 and 50 come from the
// variables' own sizes. The 100-character keyword and value are cut by the reader.
TEST_F(Config, OverlongTextsAreCutAtTheirBuffers) {
    cfg_user_hook = hook;
    const std::string long_keyword(100, 'K'), long_value(100, 'v');
    read(long_keyword + "=" + long_value + "\n" + "DOMAINSLIST=" + std::string(70, 'd') + "\n" +
         "HOSTNAME=" + std::string(70, 'h') + "\n");
    // One entry, because DOMAINSLIST and HOSTNAME are known keywords and are not passed to the
    // hook.
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0], std::string(79, 'K') + "|" + std::string(79, 'v'));
    EXPECT_EQ(std::string(cfg_domains), std::string(49, 'd'));
    EXPECT_EQ(std::string(cfg_hostname), std::string(50, 'h'));
}

TEST_F(Config, TenNameServersFillTheTableAndRepeatsOrAnEleventhChangeNothing) {
    std::string text;
    for (int i = 1; i <= 11; ++i) text += "NAMESERVER=10.0.1." + std::to_string(i) + "\n";
    // By now the table is full, and neither a repeat nor the zero address may disturb the ten
    // entries.
    text += "NAMESERVER=10.0.1.3\nNAMESERVER=0.0.0.0\n";
    read(text);
    ASSERT_EQ(cfg_nameserver_count, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cfg_nameservers[i], 0x0A000101u + uint32_t(i));
    // This table still has room, so it is the repeated address itself that is refused: three lines
    // give two entries.
    read("COOKIE=10.0.2.1\nCOOKIE=10.0.2.1\nCOOKIE=10.0.2.2\n");
    EXPECT_EQ(cfg_cookie_count, 2);
}

// Each line pairs a hardware address with an IP address, so one file can serve several stations. A
// line for another station leaves the address from the previous read in place.
TEST_F(Config, EthipSetsTheAddressOnlyForTheStationsOwnHardwareAddress) {
    read("ETHIP=" + hw_text(":") + ",192.168.1.5\n");
    EXPECT_EQ(cfg_my_ip, 0xC0A80105u);
    read("ETHIP=" + hw_text("") + ",192.168.1.6\n");  // upper or lower case, with or without colons
    EXPECT_EQ(cfg_my_ip, 0xC0A80106u);
    read("ETHIP=00:00:C0:12:34:56,192.168.1.7\n");  // another station's line
    EXPECT_EQ(cfg_my_ip, 0xC0A80106u);
    // The hardware address matches here, so the unusable text is applied and clears the address to
    // 0.
    read("ETHIP=" + hw_text(":") + ",not-dotted\n");
    EXPECT_EQ(cfg_my_ip, 0u);
}

// The line end is a line feed followed by a carriage return, in that order.
TEST_F(Config, PrintWritesItsTextAndALineEnd) {
    read("PRINT=\"Hello there\"\n");
    EXPECT_EQ(teletype_capture::text, "Hello there\n\r");
}

TEST_F(Config, UnknownKeywordsReachTheHookInUpperCaseWithTheValueUnchanged) {
    read("ftpd.password=Secret\n");  // no hook: ignored
    EXPECT_TRUE(hooked.empty());
    cfg_user_hook = hook;
    read("ftpd.password=Secret\nsmtp.Gateway=mail.example\n");
    const std::vector<std::string> expected = {"FTPD.PASSWORD|Secret", "SMTP.GATEWAY|mail.example"};
    EXPECT_EQ(hooked, expected);
}

// The included file is applied in full before the outer file goes on, and includes may nest. The
// numbered keywords show the order: FOURTH comes after THIRD, two levels down.
TEST_F(Config, IncludeAppliesTheFileAtThatPoint) {
    cfg_user_hook = hook;
    write("SUB\\MORE.CFG", "SECOND=2\nINCLUDE=C:\\SUB\\LAST.CFG\n");
    write("SUB\\LAST.CFG", "THIRD=3\n");
    read("FIRST=1\nINCLUDE=C:\\SUB\\MORE.CFG\nFOURTH=4\n");
    const std::vector<std::string> expected = {"FIRST|1", "SECOND|2", "THIRD|3", "FOURTH|4"};
    EXPECT_EQ(hooked, expected);
    EXPECT_EQ(teletype_capture::text, "");
}

// A question mark before the path makes the include optional. In both cases the missing file does
// not end the outer one: the line after it is applied and the read still returns 0.
TEST_F(Config, AMissingIncludeIsSilentWhenOptionalAndReportedOtherwise) {
    cfg_user_hook = hook;
    read("INCLUDE=?C:\\NONE.CFG\nA=1\n");
    EXPECT_EQ(teletype_capture::text, "");
    read("INCLUDE=C:\\NONE.CFG\nB=2\n");
    EXPECT_EQ(teletype_capture::text, "\n\rUnable to open 'C:\\NONE.CFG'\n\r");
    const std::vector<std::string> expected = {"A|1", "B|2"};
    EXPECT_EQ(hooked, expected);
    // The file names itself here, so this read also has to come to an end and return 0.
    read("INCLUDE=?C:\\TEST.CFG\n");  // optional, present: read like any other
}

TEST_F(Config, AFileThatIncludesItselfStopsAtTheDepthLimitNamingTheFile) {
    cfg_user_hook = hook;
    write("LOOP.CFG", "X=1\nINCLUDE=C:\\LOOP.CFG\n");
    ASSERT_EQ(cfg_read_file("C:\\LOOP.CFG"), 0);
    // X is seen once for the outer file and once for each permitted level of nesting.
    EXPECT_EQ(hooked.size(), size_t(cfg_max_include_depth + 1));
    EXPECT_EQ(teletype_capture::text, "\n\rINCLUDE nested too deeply, not reading 'C:\\LOOP.CFG'\n\r");
}

// Two includes per file double the files at each level, so the depth limit alone would allow
// hundreds of reads. A separate count of included files bounds the total.
TEST_F(Config, AFileThatIncludesItselfTwiceStopsAtTheFileLimit) {
    cfg_user_hook = hook;
    write("FORK.CFG", "X=1\nINCLUDE=C:\\FORK.CFG\nINCLUDE=C:\\FORK.CFG\n");
    ASSERT_EQ(cfg_read_file("C:\\FORK.CFG"), 0);
    // The outer file and the 16 included ones, not 2^9 - 1.
    EXPECT_EQ(hooked.size(), size_t(cfg_max_included_files + 1));
    // The message is searched for within the text, as the branches can run into the depth limit as
    // well and print its message.
    EXPECT_NE(teletype_capture::text.find("INCLUDE has read too many files, not reading 'C:\\FORK.CFG'"),
              std::string::npos);
    // The limit counts afresh for the next file read.
    hooked.clear();
    write("ONE.CFG", "X=1\nINCLUDE=C:\\TWO.CFG\n");
    write("TWO.CFG", "Y=2\n");
    ASSERT_EQ(cfg_read_file("C:\\ONE.CFG"), 0);
    EXPECT_EQ(hooked.size(), 2u);
}

class ConfigSearch : public Config {
protected:
    void SetUp() override {
        Config::SetUp();
        // The program file may be empty: its path is what matters, as it makes BIN the program's
        // directory for the search.
        write("BIN\\CORDWELL.EXE", "");
        pc::dos_set_program((root + "/BIN/CORDWELL.EXE").c_str());
        cfg_user_hook = hook;
    }
    // The file the search reads, by the FROM keyword each file holds.
    std::string found() {
        // Emptied first, so that `back` cannot return a keyword from an earlier search. A null
        // name starts the search, and "?" means that a file was read but gave the hook nothing.
        hooked.clear();
        if (cfg_read_file(nullptr) != 0) return "none";
        return hooked.empty() ? "?" : hooked.back();
    }
};

// Files are added from the last place searched to the first, and the earlier ones stay on the
// drive. Each new file must therefore win over all those before it, ending with the directory
// named by the LUMBRA.CFG environment variable.
TEST_F(ConfigSearch, TheSearchTakesTheFirstFileInItsOrder) {
    write("BIN\\TCP.CFG", "FROM=program-tcp\n");
    EXPECT_EQ(found(), "FROM|program-tcp");
    write("TCP.CFG", "FROM=current-tcp\n");
    EXPECT_EQ(found(), "FROM|current-tcp");
    write("LUMBRA.CFG", "FROM=current-lumbra\n");
    EXPECT_EQ(found(), "FROM|current-lumbra");
    write("BIN\\LUMBRA.CFG", "FROM=program-lumbra\n");
    EXPECT_EQ(found(), "FROM|program-lumbra");
    write("ETC\\LUMBRA.CFG", "FROM=named-lumbra\n");
    setenv("LUMBRA.CFG", "C:\\ETC", 1);
    EXPECT_EQ(found(), "FROM|named-lumbra");
    EXPECT_EQ(teletype_capture::text, "");
}

TEST_F(ConfigSearch, TheNamedDirectoryAlsoStandsForTheProgramsOneForTcpCfg) {
    write("BIN\\TCP.CFG", "FROM=program-tcp\n");
    write("ETC\\TCP.CFG", "FROM=named-tcp\n");
    setenv("LUMBRA.CFG", "C:\\ETC", 1);
    EXPECT_EQ(found(), "FROM|named-tcp");
}

TEST_F(ConfigSearch, NoFileAnywherePrintsTheMessageAndANullNameFailsSilently) {
    EXPECT_EQ(found(), "none");
    EXPECT_EQ(teletype_capture::text, "Config file not found\n\r");
    teletype_capture::text.clear();
    write("LUMBRA.CFG", "FROM=current-lumbra\n");
    // With a null name the search fails although LUMBRA.CFG is there in the current directory, and
    // it prints nothing, unlike a search that finds no file.
    cfg_set_file_name(nullptr);
    EXPECT_EQ(found(), "none");
    EXPECT_EQ(teletype_capture::text, "");
    cfg_set_file_name("OTHER.CFG");
    write("OTHER.CFG", "FROM=other\n");
    EXPECT_EQ(found(), "FROM|other");
}

// The directory name alone is 123 characters long. The cut path leads to no file, and the search
// must go on to the current directory and find TCP.CFG.
TEST_F(ConfigSearch, AnOverlongSearchPathIsCutAtTheBuffer) {
    setenv("LUMBRA.CFG", ("C:\\" + std::string(120, 'D')).c_str(), 1);
    write("TCP.CFG", "FROM=current-tcp\n");
    EXPECT_EQ(found(), "FROM|current-tcp");
}

TEST(ConfigLine, TheReaderCutsTextsAtSeventyNineCharacters) {
    cfg_line_reader r;
    cfg_line_reset(r);
    for (int i = 0; i < 200; ++i) cfg_line_take(r, 'k');
    cfg_line_take(r, '=');
    for (int i = 0; i < 200; ++i) cfg_line_take(r, 'v');
    // The line feed completes the line, which the reader signals by returning 1. The keyword is
    // still in lower case here, so upper case is applied after the reader.
    ASSERT_EQ(cfg_line_take(r, '\n'), 1);
    EXPECT_EQ(std::string(r.keyword), std::string(79, 'k'));
    EXPECT_EQ(std::string(r.value), std::string(79, 'v'));
}

}  // namespace
