// Thread windows on the text screen, the fatal halt, Control-Break and the
// debug key stop.
#include <cstdio>
#include <cstring>

#include "kernel/internal.h"
#include "kernel/rtos.h"
#include "pc/bios/bios.h"
#include "pc/dos/dos.h"
#include "pc/rtl/rtl.h"

int16_t kusewindows = 0;
int16_t kctrlbreak = 1;
int16_t kdebug = 0;

namespace {

constexpr int frame_colour = 15;   // white border
constexpr int inside_colour = 0;   // black inside
constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

// Writes to the program's standard output (DOS handle 1), turning each
// line feed into the carriage return and line feed that text-mode output
// gives on DOS.
void print_to_stdout(const char* text) {
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::size_t length = end ? std::size_t(end - line) : std::strlen(line);
        if (length) pc::write(1, line, unsigned(length));
        if (!end) break;
        pc::write(1, "\r\n", 2);
        line = end + 1;
    }
}

}  // namespace

void kwindow(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    kusewindows = 1;
    kblock();
    kcurthread->th_left = int16_t(left + 1);
    kcurthread->th_top = int16_t(top + 1);
    kcurthread->th_right = int16_t(right - 1);
    kcurthread->th_bottom = int16_t(bottom - 1);
    pc::window(left, top, right, bottom);
    pc::textbackground(frame_colour);
    pc::clrscr();
    pc::window(left + 1, top + 1, right - 1, bottom - 1);
    pc::textbackground(inside_colour);
    pc::clrscr();
    kunblock();
}

void rt_halt(const char* message) {
    kblock();
    if (kusewindows) {
        // The last line of the whole screen, whatever window was active.
        pc::window(1, 1, screen_columns, screen_rows);
        pc::gotoxy(1, screen_rows);
        pc::clreol();
    }
    char line[512];
    std::snprintf(line, sizeof line, "HALT in %s: %s\n",
                  kcurthread && kcurthread->th_name ? kcurthread->th_name : "?",
                  message ? message : "no message specified");
    print_to_stdout(line);
    pc::exit(3);
}

void kernel::halt_with_place(const char* format, const char* file, unsigned line) {
    char text[256];
    std::snprintf(text, sizeof text, format, file, line);
    rt_halt(text);
}

int kctrlbrkhandler() {
    if (kctrlbreak) rt_halt("user pressed control break");
    return 1;
}

void k_debugtest() {
    if (!pc::bioskey(1)) return;
    print_to_stdout("\ndebugging stopped\n");
    pc::exit(3);
}
