// The screen operations shared by the demonstrations: the framed work
// window, the status line, text styles that must load, formatted text and
// the pause between demonstrations.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "demo/grafdemo.h"
#include "pc/dos/dos.h"
#include "pc/rtl/rtl.h"

using namespace pc;

// Gives the demonstrations their random numbers, window, text and key handling. MainWindow and
// StatusLine both leave the viewport on the same area inside the frame, so coordinates stay valid
// across a status message, but they change colour, font and justification, which a caller must
// then set again. A failed text style goes from changetextstyle to graphics_error_exit and does
// not return. random scales by multiplying first: a rand() of 16384 with n 10 gives 5.
int random(int n) { return int(long(pc::rand()) * n / 32768); }

void MainWindow(const char* header) {
    cleardevice();
    setcolor(MaxColors - 1);
    setviewport(0, 0, MaxX, MaxY, 1);
    int h = textheight("H");
    changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    settextjustify(CENTER_TEXT, TOP_TEXT);
    outtextxy(MaxX / 2, 2, header);
    setviewport(0, h + 4, MaxX, MaxY - (h + 4), 1);
    // DrawBorder frames the current viewport, so it runs before the viewport shrinks by one pixel
    // a side to protect the frame. With h 8 on 640 by 480, the frame is (0,12) to (639,467) and
    // the work area (1,13) to (638,466).
    DrawBorder();
    setviewport(1, h + 5, MaxX - 1, MaxY - (h + 5), 1);
}

void StatusLine(const char* msg) {
    // The status strip lies outside the work area, where clipping would hide it.
    setviewport(0, 0, MaxX, MaxY, 1);
    setcolor(MaxColors - 1);
    changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    settextjustify(CENTER_TEXT, TOP_TEXT);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    setfillstyle(EMPTY_FILL, 0);
    int h = textheight("H");
    bar(0, MaxY - (h + 4), MaxX, MaxY);
    rectangle(0, MaxY - (h + 4), MaxX, MaxY);
    outtextxy(MaxX / 2, MaxY - (h + 2), msg);
    setviewport(1, h + 5, MaxX - 1, MaxY - (h + 5), 1);
}

void DrawBorder() {
    viewporttype vp;
    setcolor(MaxColors - 1);
    setlinestyle(SOLID_LINE, 0, NORM_WIDTH);
    getviewsettings(&vp);
    rectangle(0, 0, vp.right - vp.left, vp.bottom - vp.top);
}

void put_standard_output(const char* text) {
    for (const char* line = text; *line;) {
        // Each pass writes one line: "a\n\nb" goes out as "a", two line ends, then "b".
        const char* end = std::strchr(line, '\n');
        size_t length = end ? size_t(end - line) : std::strlen(line);
        if (length > 0) pc::write(1, line, unsigned(length));
        if (!end) break;
        pc::write(1, "\r\n", 2);
        line = end + 1;
    }
}

void graphics_error_exit(int error) {
    char line[160];
    std::snprintf(line, sizeof line, " Graphics System Error: %s\n", grapherrormsg(error));
    put_standard_output(line);
    pc::exit(1);
}

void changetextstyle(int font, int direction, int charsize) {
    graphresult();  // clear any error left behind
    settextstyle(font, direction, charsize);
    // Reading graphresult also resets it, so the code is kept here for the test and the message.
    ErrorCode = int16_t(graphresult());
    if (ErrorCode != grOk) {
        // Back to text mode first, so that the message can be seen.
        closegraph();
        graphics_error_exit(ErrorCode);
    }
}

int gprintf(int* xloc, int* yloc, const char* fmt, ...) {
    char buffer[140];
    va_list args;
    va_start(args, fmt);
    // Text past 139 characters is cut, yet count is the full length.
    int count = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    outtextxy(*xloc, *yloc, buffer);
    *yloc += textheight("H") + 2;
    return count;
}

int read_key() {
    int c = getch();
    if (c == 0) getch();  // an extended key's scan code is part of the same key
    return c;
}

void Pause() {
    static const char msg[] = "Esc aborts or press a key...";
    StatusLine(msg);
    int c = read_key();
    if (c == 27) {
        closegraph();
        pc::exit(1);
    }
    cleardevice();
}
