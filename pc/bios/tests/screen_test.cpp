// How the screen reaches the host: a plain byte stream of the console
// output for logs, or lazy ANSI redraws of changed cells on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/bios/bios.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtl/rtl.h"
#include "pc/bios/screen.h"
#include "pc/terminal.h"

namespace {

class screen : public ::testing::Test {
protected:
    void SetUp() override { pc::reset_machine(); }
    void TearDown() override {
        pc::screen_set_output(pc::screen_output::none);
        pc::terminal_set_restore_text("");
        if (saved_stdout >= 0) {
            dup2(saved_stdout, STDOUT_FILENO);
            close(saved_stdout);
            close(pipe_read);
        }
        pc::reset_machine();
    }

    // Standard output into a pipe, to see what an ANSI terminal would get.
    void capture_stdout() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::fflush(stdout);
        saved_stdout = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        pipe_read = fds[0];
    }
    std::string drain() {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_read, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
        return out;
    }
    int saved_stdout = -1;
    int pipe_read = -1;
};

TEST_F(screen, the_byte_stream_carries_the_text_and_line_ends_of_the_console) {
    std::FILE* log = std::tmpfile();
    pc::screen_set_output(pc::screen_output::stream, log);
    for (const char* p = "\nConfig file not found\n\r\a"; *p; ++p) pc::bios_teletype(uint8_t(*p));
    pc::cputs("Listenning... com1\r\n");
    pc::putch(0x82);  // code page 437 e-acute
    pc::putch('\b');
    pc::screen_refresh();
    std::rewind(log);
    char text[128] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    EXPECT_EQ(std::string(text, n), "\nConfig file not found\nListenning... com1\n\xC3\xA9");
}

TEST_F(screen, ansi_output_redraws_only_what_changed_and_only_when_refreshed) {
    capture_stdout();
    pc::screen_set_output(pc::screen_output::ansi);
    const std::string first = drain();
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos) << "the terminal is cleared first";
    EXPECT_GT(first.size(), 2000u) << "and every cell drawn once";

    for (const char* p = "hello"; *p; ++p) pc::bios_teletype(uint8_t(*p));
    EXPECT_EQ(drain(), "") << "nothing is written per character";
    pc::screen_refresh();
    const std::string update = drain();
    EXPECT_NE(update.find("hello"), std::string::npos);
    EXPECT_LT(update.size(), 60u) << update;

    pc::screen_refresh();
    EXPECT_EQ(drain(), "") << "no change, no output";

    pc::screen_put_cell(70, 20, 0x1F41);  // 'A', white on blue
    pc::screen_refresh();
    const std::string cell = drain();
    EXPECT_NE(cell.find("\x1b[21;71H"), std::string::npos) << cell;
    EXPECT_NE(cell.find("97;44m"), std::string::npos) << cell;
    EXPECT_NE(cell.find('A'), std::string::npos);

    pc::screen_put_cell(0, 1, 0x07B3);  // a box-drawing line
    pc::screen_refresh();
    EXPECT_NE(drain().find("\xE2\x94\x82"), std::string::npos);
}

TEST_F(screen, the_timer_tick_brings_the_terminal_up_to_date) {
    capture_stdout();
    pc::screen_set_output(pc::screen_output::ansi);
    drain();
    pc::cputs("tick");
    pc::halt();  // one BIOS timer tick on the virtual clock
    EXPECT_NE(drain().find("tick"), std::string::npos);
}

TEST_F(screen, monochrome_mode_shows_the_b000_plane) {
    pc::screen_set_mode(pc::video_mode_mono_text);
    pc::bios_teletype('m');
    EXPECT_EQ(static_cast<uint16_t*>(pc::MK_FP(0xB000, 0))[0] & 0xFF, 'm');
    EXPECT_EQ(static_cast<uint16_t*>(pc::MK_FP(0xB800, 0))[0] & 0xFF, ' ');
}

}  // namespace
