// The text planes, the cursor, and how they reach the host terminal.
#include "pc/bios/screen.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/memory.h"
#include "pc/terminal.h"

namespace pc {
namespace {

// BIOS data area fields of the video service.
constexpr uint32_t bda_video_mode = 0x449;      // byte: current mode
constexpr uint32_t bda_video_columns = 0x44A;   // word: columns per row
constexpr uint32_t bda_video_page_size = 0x44C; // word: bytes per page
constexpr uint32_t bda_cursor_position = 0x450; // bytes: column, row of page 0
constexpr uint32_t bda_cursor_shape = 0x460;    // bytes: end line, start line
constexpr uint32_t bda_active_page = 0x462;     // byte
constexpr uint32_t bda_crtc_port = 0x463;       // word: 0x3D4 colour, 0x3B4 mono
constexpr uint32_t bda_video_rows = 0x484;      // byte: rows minus one

constexpr int cell_count = screen_columns * screen_rows;

struct host_view {
    screen_output output = screen_output::none;
    std::FILE* stream = nullptr;
    uint16_t shown[cell_count] = {};  // what the terminal shows (ANSI)
    bool shown_valid = false;
    int origin_row = 0;  // the terminal row (0-based) of the screen's first row
    int shown_column = -1, shown_row = -1;
};
host_view view;

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == video_mode_mono_text; }

uint16_t* plane_for(uint8_t mode) {
    uint16_t segment = mode == video_mode_mono_text ? mono_text_segment : colour_text_segment;
    return static_cast<uint16_t*>(MK_FP(segment, 0));
}

void store_word(uint32_t linear, uint16_t value) { std::memcpy(real_memory(linear), &value, 2); }

void fill(uint16_t* cells, uint16_t cell) { std::fill(cells, cells + cell_count, cell); }

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal went away; nothing to draw on
        data += n;
        length -= size_t(n);
    }
}

// CGA colour numbers in ANSI order.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_attribute(std::string& out, uint8_t attribute) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    out += "\x1b[0;";
    if (attribute & 0x80) out += "5;";
    out += std::to_string((foreground & 8 ? 90 : 30) + ansi_colour[foreground & 7]);
    out += ';';
    out += std::to_string(40 + ansi_colour[background]);
    out += 'm';
}

void append_move(std::string& out, int column, int row) {
    out += "\x1b[" + std::to_string(view.origin_row + row + 1) + ';' + std::to_string(column + 1) + 'H';
}

// The terminal's cursor row (1-based), asked with a cursor position report
// on the controlling terminal; 0 when it does not answer within 200 ms.
int terminal_cursor_row() {
    if (!isatty(STDIN_FILENO)) return 0;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    write_all(STDOUT_FILENO, "\x1b[6n", 4);
    std::string answer;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    while (answer.find('R') == std::string::npos && answer.size() < 32 && poll(&in, 1, 200) == 1) {
        char c;
        if (read(STDIN_FILENO, &c, 1) != 1) break;
        answer += c;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    int row = 0, column = 0;
    const size_t start = answer.find("\x1b[");
    if (start == std::string::npos || std::sscanf(answer.c_str() + start, "\x1b[%d;%dR", &row, &column) != 2) return 0;
    return row;
}

void redraw_ansi() {
    uint8_t mode = screen_mode();
    if (!is_text_mode(mode)) return;
    const uint16_t* cells = plane_for(mode);
    std::string out;
    int next_column = -1, next_row = -1, attribute = -1;
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < screen_columns; ++column) {
            uint16_t cell = cells[row * screen_columns + column];
            if (view.shown_valid && cell == view.shown[row * screen_columns + column]) continue;
            if (column != next_column || row != next_row) append_move(out, column, row);
            if ((cell >> 8) != attribute) {
                attribute = cell >> 8;
                append_attribute(out, uint8_t(attribute));
            }
            out += cp437_to_utf8(uint8_t(cell));
            view.shown[row * screen_columns + column] = cell;
            next_column = column + 1;
            next_row = row;
        }
    }
    view.shown_valid = true;
    int column = screen_cursor_column(), row = screen_cursor_row();
    if (out.empty() && column == view.shown_column && row == view.shown_row) return;
    append_move(out, column, row);
    view.shown_column = column;
    view.shown_row = row;
    std::fflush(stdout);
    write_all(STDOUT_FILENO, out.data(), out.size());
}

}  // namespace

void screen_reset() {
    fill(plane_for(video_mode_colour_text), blank_cell());
    fill(plane_for(video_mode_mono_text), blank_cell());
    *real_memory(bda_video_mode) = video_mode_colour_text;
    store_word(bda_video_columns, screen_columns);
    store_word(bda_video_page_size, cell_count * 2);
    *real_memory(bda_active_page) = 0;
    store_word(bda_crtc_port, 0x3D4);
    *real_memory(bda_video_rows) = screen_rows - 1;
    *real_memory(bda_cursor_shape) = 7;       // end line
    *real_memory(bda_cursor_shape + 1) = 6;   // start line: the usual underline cursor
    screen_set_cursor(0, 0);
    view.shown_valid = false;
}

uint8_t screen_mode() { return *real_memory(bda_video_mode); }

void screen_set_mode(uint8_t mode) {
    *real_memory(bda_video_mode) = mode;
    if (!is_text_mode(mode)) return;
    store_word(bda_crtc_port, mode == video_mode_mono_text ? 0x3B4 : 0x3D4);
    fill(plane_for(mode), blank_cell());
    screen_set_cursor(0, 0);
    view.shown_valid = false;
}

uint16_t* screen_cells() { return plane_for(screen_mode()); }

uint16_t screen_cell(int column, int row) {
    if (column < 0 || column >= screen_columns || row < 0 || row >= screen_rows) return blank_cell();
    return screen_cells()[row * screen_columns + column];
}

void screen_put_cell(int column, int row, uint16_t cell) {
    if (column < 0 || column >= screen_columns || row < 0 || row >= screen_rows) return;
    screen_cells()[row * screen_columns + column] = cell;
}

int screen_cursor_column() { return *real_memory(bda_cursor_position); }
int screen_cursor_row() { return *real_memory(bda_cursor_position + 1); }

void screen_set_cursor(int column, int row) {
    *real_memory(bda_cursor_position) = uint8_t(std::clamp(column, 0, screen_columns - 1));
    *real_memory(bda_cursor_position + 1) = uint8_t(std::clamp(row, 0, screen_rows - 1));
}

namespace {

// Clips a rectangle to the screen; false when nothing is left.
bool clip(int& left, int& top, int& right, int& bottom) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, screen_columns - 1);
    bottom = std::min(bottom, screen_rows - 1);
    return left <= right && top <= bottom;
}

void scroll(int left, int top, int right, int bottom, int lines, uint8_t attribute, bool up) {
    if (!clip(left, top, right, bottom)) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    uint16_t* cells = screen_cells();
    int width = right - left + 1;
    for (int i = 0; i < height; ++i) {
        int row = up ? top + i : bottom - i;
        int source = up ? row + lines : row - lines;
        uint16_t* target = cells + row * screen_columns + left;
        if (i < height - lines)
            std::memmove(target, cells + source * screen_columns + left, size_t(width) * 2);
        else
            std::fill(target, target + width, blank_cell(attribute));
    }
}

}  // namespace

void screen_scroll_up(int left, int top, int right, int bottom, int lines, uint8_t attribute) {
    scroll(left, top, right, bottom, lines, attribute, true);
}

void screen_scroll_down(int left, int top, int right, int bottom, int lines, uint8_t attribute) {
    scroll(left, top, right, bottom, lines, attribute, false);
}

void screen_set_output(screen_output output, std::FILE* file) {
    view.output = output;
    view.stream = file ? file : stdout;
    view.shown_valid = false;
    view.shown_column = view.shown_row = -1;
    view.origin_row = 0;
    if (output == screen_output::ansi) {
        struct winsize size {};
        int rows = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : screen_rows;
        std::string clear;
        const int cursor_row = rows > screen_rows ? terminal_cursor_row() : 0;
        if (cursor_row > 0) {
            // A terminal taller than the screen keeps what it showed last
            // (the COM ports' pty paths, the host forwards) in view: the
            // screen goes below it, scrolling it up only as far as needed.
            const int scroll = std::max(0, cursor_row - 1 + screen_rows - rows);
            view.origin_row = cursor_row - 1 - scroll;
            clear = "\x1b[0m\x1b[" + std::to_string(rows) + ";1H" + std::string(size_t(scroll), '\n');
            for (int row = view.origin_row; row < rows; ++row) clear += "\x1b[" + std::to_string(row + 1) + ";1H\x1b[2K";
        } else {
            // What the terminal shows now is scrolled up into its history
            // rather than wiped.
            clear = "\x1b[0m\x1b[" + std::to_string(rows) + ";1H" + std::string(size_t(rows), '\n') + "\x1b[H\x1b[2J";
        }
        // Normal colours, cursor visible, and the shell's prompt below the
        // last line of the screen when the program ends.
        const std::string restore =
            "\x1b[0m\x1b[?25h\x1b[" + std::to_string(view.origin_row + screen_rows + 1) + ";1H\r\n";
        terminal_set_restore_text(restore.c_str());
        std::fflush(stdout);
        write_all(STDOUT_FILENO, clear.data(), clear.size());
        redraw_ansi();
    }
}

screen_output screen_get_output() { return view.output; }

void screen_attach_host() {
    screen_set_output(isatty(STDOUT_FILENO) ? screen_output::ansi : screen_output::stream);
}

void screen_console_byte(uint8_t ch) {
    if (view.output != screen_output::stream) return;
    // Carriage returns, bells and backspaces only move a cursor; a log
    // wants the text and its line ends.
    if (ch == '\n') {
        std::fputc('\n', view.stream);
        std::fflush(view.stream);
    } else if (ch == '\t' || (ch >= 0x20 && ch < 0x7F)) {
        std::fputc(ch, view.stream);
    } else if (ch >= 0x80) {
        std::fputs(cp437_to_utf8(ch), view.stream);
    }
}

void screen_refresh() {
    switch (view.output) {
    case screen_output::none: break;
    case screen_output::stream: std::fflush(view.stream); break;
    case screen_output::ansi: redraw_ansi(); break;
    }
}

void screen_shutdown() {
    screen_refresh();
    if (view.output == screen_output::ansi) terminal_restore();
    view.output = screen_output::none;
}

}  // namespace pc
