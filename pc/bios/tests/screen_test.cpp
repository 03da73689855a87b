// How the screen reaches the host: a plain byte stream of the console
// output for logs, or lazy ANSI redraws of changed cells on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// A terminal of `rows` lines whose cursor stands on line `cursor_row`
// (1-based; 0: it does not answer the position report) as standard input
// and output: where the screen is drawn, and what the terminal is left with.
struct placement_case {
    const char* name;
    int rows, cursor_row;
    int origin;  // the terminal line (0-based) of the screen's first row
    int scroll;  // lines the terminal is scrolled up by
};

void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

class screen_placement : public screen, public ::testing::WithParamInterface<placement_case> {
protected:
    void TearDown() override {
        restore_streams();
        if (master >= 0) close(master);
        screen::TearDown();
    }

    void restore_streams() {
        if (saved_in < 0) return;
        std::fflush(stdout);
        dup2(saved_in, STDIN_FILENO);
        dup2(saved_out, STDOUT_FILENO);
        close(saved_in);
        close(saved_out);
        saved_in = saved_out = -1;
    }

    // Runs `body` with the terminal as stdin and stdout; what it was sent.
    template <typename F>
    std::string on_terminal(int rows, int cursor_row, F body) {
        winsize size{};
        size.ws_row = uint16_t(rows);
        size.ws_col = 80;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
        std::fflush(stdout);
        saved_in = dup(STDIN_FILENO);
        saved_out = dup(STDOUT_FILENO);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        std::string sent;
        std::atomic<bool> done{false};
        std::thread terminal([&] {
            bool answered = false;
            char buffer[4096];
            pollfd in{master, POLLIN, 0};
            while (!done || poll(&in, 1, 0) == 1) {
                if (poll(&in, 1, 20) != 1) continue;
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                sent.append(buffer, size_t(n));
                if (!answered && cursor_row > 0 && sent.find("\x1b[6n") != std::string::npos) {
                    answered = true;
                    const std::string report = "\x1b[" + std::to_string(cursor_row) + ";7R";
                    (void)!write(master, report.data(), report.size());
                }
            }
        });
        body();
        done = true;
        terminal.join();
        // Back to the test's own output before anything is checked.
        restore_streams();
        return sent;
    }

    // The rows of the cursor moves (ESC [ row ; column H) in `text`.
    static std::vector<int> moved_to_rows(const std::string& text) {
        std::vector<int> rows;
        for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
            int row = 0, column = 0, length = 0;
            if (std::sscanf(text.c_str() + at, "\x1b[%d;%dH%n", &row, &column, &length) == 2 && length > 0)
                rows.push_back(row);
        }
        return rows;
    }

    int saved_in = -1, saved_out = -1, master = -1;
};

TEST_P(screen_placement, the_screen_goes_below_what_a_taller_terminal_shows) {
    const placement_case& c = GetParam();
    const std::string sent = on_terminal(c.rows, c.cursor_row, [&] {
        pc::screen_set_output(pc::screen_output::ansi);
        pc::screen_put_cell(3, 24, 0x0741);  // on the screen's last row
        pc::screen_refresh();
        pc::terminal_restore();
    });
    EXPECT_EQ(sent.find("\x1b[6n") != std::string::npos, c.rows > 25) << "asked only when the terminal is taller";
    EXPECT_EQ(sent.find("\x1b[2J") != std::string::npos, c.origin == 0) << "cleared only when not placed";
    // The set-up ends with the last line it erases.
    size_t erased = std::string::npos;
    for (const char* erase : {"\x1b[2J", "\x1b[2K"})
        if (size_t at = sent.rfind(erase); at != std::string::npos && (erased == std::string::npos || at > erased))
            erased = at;
    ASSERT_NE(erased, std::string::npos);
    const std::string setup = sent.substr(0, erased), drawing = sent.substr(erased);
    // Scrolled up as far as needed, no further (the tty makes "\n" "\r\n").
    EXPECT_EQ(int(std::count(setup.begin(), setup.end(), '\n')), c.origin == 0 ? c.rows : c.scroll);
    // Nothing above the screen's first line is erased.
    for (int row : moved_to_rows(setup)) {
        if (row != c.rows) {
            EXPECT_GT(row, c.origin) << "erased terminal line " << row;
        }
    }
    // Every move of the drawing stays on the screen's 25 lines; the last
    // (the restore) gives the shell the line below them.
    std::vector<int> rows = moved_to_rows(drawing);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), c.origin + 1);
    EXPECT_EQ(rows.back(), c.origin + 26);
    rows.pop_back();
    for (int row : rows) EXPECT_TRUE(row > c.origin && row <= c.origin + 25) << "row " << row;
    EXPECT_NE(drawing.find("\x1b[" + std::to_string(c.origin + 25) + ";4H"), std::string::npos)
        << "the last row's cell is drawn on terminal line " << c.origin + 25;
}

INSTANTIATE_TEST_SUITE_P(
    terminals, screen_placement,
    ::testing::Values(placement_case{"taller_with_room_below", 40, 10, 9, 0},
                      placement_case{"taller_with_the_cursor_low", 40, 30, 15, 14},
                      placement_case{"as_tall_as_the_screen", 25, 10, 0, 0},
                      placement_case{"taller_but_silent", 40, 0, 0, 0}),
    [](const ::testing::TestParamInfo<placement_case>& info) { return std::string(info.param.name); });

TEST_F(screen, monochrome_mode_shows_the_b000_plane) {
    pc::screen_set_mode(pc::video_mode_mono_text);
    pc::bios_teletype('m');
    EXPECT_EQ(static_cast<uint16_t*>(pc::MK_FP(0xB000, 0))[0] & 0xFF, 'm');
    EXPECT_EQ(static_cast<uint16_t*>(pc::MK_FP(0xB800, 0))[0] & 0xFF, ' ');
}

}  // namespace
