// TFTPXFER's main routine: the command line, the console lines and the
// exit statuses, in-process against the scripted server and, for what
// happens before the stack is up, as a program of its own.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pc/bios/screen.h"
#include "tftp/program.h"
#include "tftp/tests/tftp_station.h"

namespace {

using namespace tftp_test;
using station::sequence;

// Runs tftpxfer_main inside the test process against the scripted server. The main routine calls
// rt_init and net_start itself, so the fixture must leave both to it, or they would run twice.
// Each test hands the command words to run and then checks three things: the exit status, the text
// in console, and the packets the server recorded.
class Program : public tftp_station {
protected:
    bool starts_kernel_and_stack() const override { return false; }

    // Runs the main routine with `words` after the program name; its exit
    // status, with what it wrote on the console in `console`.
    int run(std::vector<std::string> words) {
        // The words are a copy owned by run, so the insertion leaves the caller's list alone. It
        // has to come before the pointers are taken, because growing the vector may move the
        // strings.
        words.insert(words.begin(), "TFTPXFER");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // The null closes argv as C programs expect, but argc leaves it out: two words give an
        // argc of 3.
        argv.push_back(nullptr);
        char* text = nullptr;
        size_t size = 0;
        std::FILE* stream = open_memstream(&text, &size);
        pc::screen_set_output(pc::screen_output::stream, stream);
        const int status = tftpxfer_main(int(words.size()), argv.data());
        // Output is detached before the stream is closed, so the screen never holds a closed
        // stream.
        pc::screen_set_output(pc::screen_output::none);
        // open_memstream guarantees text and size only after a flush or close, so the close must
        // come before the copy into console. The buffer stays allocated and is freed here by hand.
        std::fclose(stream);
        console.assign(text, size);
        std::free(text);
        return status;
    }

    // The console as the host's byte stream shows it: each "\r\n" the
    // program writes arrives as one line end.
    std::string console;
};

struct word_case {
    const char* word;
    uint8_t request;  // the opcode the server sees
};

class CommandWord : public Program, public ::testing::WithParamInterface<word_case> {};

TEST_P(CommandWord, PutInAnyCaseUploadsAndAnyOtherWordDownloads) {
    // The two files differ in length, 700 and 900 bytes, so a transfer in the wrong direction
    // cannot pass. A download must replace the 900 bytes already on the drive.
    server.file = sequence(700, 1);
    make_file("DATA.BIN", sequence(900, 2));
    EXPECT_EQ(run({GetParam().word, "10.0.0.1", "DATA.BIN"}), 0);
    ASSERT_FALSE(server.received.empty());
    EXPECT_EQ(server.received[0].opcode(), GetParam().request);
    if (GetParam().request == tftp_op_wrq) {
        EXPECT_EQ(server.uploaded, sequence(900, 2));
        EXPECT_EQ(console, "\nUploading DATA.BIN to 10.0.0.1...success\n");
    } else {
        EXPECT_EQ(contents("DATA.BIN"), server.file);
        EXPECT_EQ(console, "\nDownloading DATA.BIN from 10.0.0.1...success\n");
    }
}

// "puts" shows that the whole word is compared and not just its start, and "fetch" that an unknown
// word is no error. The words double as test names, so each must be unique and made of letters or
// digits.
INSTANTIATE_TEST_SUITE_P(Words, CommandWord,
                         ::testing::Values(word_case{"PUT", tftp_op_wrq}, word_case{"put", tftp_op_wrq},
                                           word_case{"Put", tftp_op_wrq}, word_case{"GET", tftp_op_rrq},
                                           word_case{"get", tftp_op_rrq}, word_case{"fetch", tftp_op_rrq},
                                           word_case{"puts", tftp_op_rrq}),
                         [](const auto& info) { return std::string(info.param.word); });

TEST_F(Program, AFailedTransferSaysFailedAndEndsWithStatus2) {
    // The script returns a filled optional for every packet, so the server's own answer never runs
    // and the read request itself is met with an ERROR.
    server.script = [](const seen&) {
        return std::optional<std::vector<bytes>>(std::vector<bytes>{error_packet(1, "File not found")});
    };
    EXPECT_EQ(run({"GET", "10.0.0.1", "MISSING.TXT"}), 2);
    EXPECT_EQ(console, "\nDownloading MISSING.TXT from 10.0.0.1...failed\n");
}

TEST_F(Program, AnUploadOfAMissingFileSaysFailed) {
    EXPECT_EQ(run({"PUT", "10.0.0.1", "NONE.TXT"}), 2);
    // The opening line is printed before the transfer tries to open the file, so it appears even
    // though there is nothing to send.
    EXPECT_EQ(console, "\nUploading NONE.TXT to 10.0.0.1...failed\n");
}

TEST_F(Program, AHostThatCannotBeResolvedEndsWithStatus3) {
    EXPECT_EQ(run({"GET", "no-such-host.invalid", "A.TXT"}), 3);
    // The name is resolved before the "Downloading" line is printed, so the error is the only
    // console output.
    EXPECT_EQ(console, "ERROR: unable to resolve no-such-host.invalid\n");
    EXPECT_TRUE(server.with_opcode(tftp_op_rrq).empty());
}

TEST_F(Program, TooFewArgumentsPrintTheUsageLineAndEndWithStatus3) {
    // With the program name argc is 3, one short of the 4 the main routine needs.
    EXPECT_EQ(run({"GET", "10.0.0.1"}), 3);
    EXPECT_EQ(console, "TFTPXFER GET|PUT  hostname  filename\n");
    EXPECT_TRUE(server.received.empty());
}

// The program itself, with its own machine: the stack starts before the
// arguments are looked at.
int run_program(const std::vector<std::string>& words, const std::vector<std::string>& settings,
                std::string& output) {
    // The command is a shell line: env puts the settings into the child's environment only.
    // Nothing is quoted, so settings and words must not contain spaces or shell characters.
    std::string command = "env";
    for (const std::string& s : settings) command += " " + s;
    command += " " + std::string(TFTPXFER_PATH);
    for (const std::string& w : words) command += " " + w;
    // popen captures standard output alone, so error messages are merged into it.
    command += " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = pclose(pipe);
    // A program ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// No words are given, so checking the arguments first would print the usage line and end with 3.
// Status 1 without that line proves the order.
TEST(ProgramAlone, WithoutAPacketDriverEndsWithStatus1BeforeTheUsageLine) {
    std::string output;
    EXPECT_EQ(run_program({}, {"PC_NET=none", "PC_DISPLAY=headless", "PC_COM1=none", "PC_COM2=none",
                               "PC_COM3=none"},
                          output),
              1);
    EXPECT_EQ(output.find("GET|PUT"), std::string::npos) << output;
}

TEST(ProgramAlone, HasNoSerialPortsByDefault) {
    std::string output;
    // Unlike the test above, no PC_COM setting is passed, so the defaults apply.
    EXPECT_EQ(run_program({}, {"PC_NET=none", "PC_DISPLAY=headless"}, output), 1);
    EXPECT_EQ(output.find("COM"), std::string::npos) << output;
}

struct refused_setting {
    const char* setting;
    const char* message;  // the start of what the program prints
};

class ProgramRefuses : public ::testing::TestWithParam<refused_setting> {};

TEST_P(ProgramRefuses, ASettingItCannotUseWithStatus2BeforeItStarts) {
    std::string output;
    EXPECT_EQ(run_program({"GET", "10.0.2.2", "X.TXT"}, {GetParam().setting, "PC_DISPLAY=headless"}, output), 2);
    // rfind from position 0 can match only at the very start, which makes this a "starts with"
    // check; text after the message is ignored.
    EXPECT_EQ(output.rfind(GetParam().message, 0), 0u) << output;
}

// The first case needs a host without a device named lmbnone0. The $USER in it is expected output
// and never reaches a shell.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramRefuses,
    ::testing::Values(refused_setting{"PC_NET=tap:lmbnone0",
                                      "PC_NET=tap:lmbnone0: there is no network device lmbnone0 (make a TAP device "
                                      "with: ip tuntap add lmbnone0 mode tap user $USER;"},
                      refused_setting{"PC_COM1=serial", "PC_COM1=serial: expected pty, tty:DEVICE, loop or none"}));

TEST(ProgramAlone, AKeyPressDuringTheTransferEndsTheProgramWithStatus3) {
    // libslirp's TFTP server ignores uploads, so the transfer waits through
    // its resends; a key pressed meanwhile stops the program.
    char pattern[] = "/tmp/tftp-key-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string drive = pattern;
    std::FILE* file = std::fopen((drive + "/UP.TXT").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("data\n", file);
    std::fclose(file);
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    // The same directory is both drive C: and the TFTP server's directory.
    EXPECT_EQ(run_program({"PUT", "10.0.2.2", "UP.TXT"},
                          {"PC_NET=slirp", "PC_TFTP=" + drive, "PC_DRIVE_C=" + drive, "PC_KEYS=auto:500",
                           "PC_DISPLAY=headless", "PC_COM1=none", "PC_COM2=none", "PC_COM3=none"},
                          output),
              3)
        << output;
    // Running out of resends takes about six seconds, so ending within four shows that the key
    // stopped the program.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // Status 3 also stands for a usage error or an unresolved host; this line shows that the
    // transfer had begun.
    EXPECT_NE(output.find("Uploading UP.TXT to 10.0.2.2..."), std::string::npos) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    std::system(("rm -rf " + drive).c_str());
}

}  // namespace
