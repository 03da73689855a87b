// Arcs, circles and the pie chart.
#include <cmath>

#include "demo/grafdemo.h"
#include "pc/rtl/rtl.h"

using namespace pc;

// Draws random arcs and circles until a key is pressed, then a fixed pie chart. The two loops only
// test for a key with kbhit and leave it unread, so the Pause after them takes that same key, and
// Esc there ends the program. Vertical distances in the pie chart are scaled by AspectRatio to
// match the circles the library draws.
void ArcDemo() {
    MainWindow("Arc Demonstration");
    StatusLine("ESC Aborts - Press a Key to stop");
    int mradius = MaxY / 10;
    arccoordstype ai;
    while (!kbhit()) {
        setcolor(random(MaxColors - 1) + 1);
        // Kept in a variable because it also bounds the start angle: an end of 90 gives a start of
        // 0 to 89, so the start stays below the end.
        int eangle = random(358) + 1;
        arc(random(MaxX), random(MaxY), random(eangle), eangle, mradius);
        getarccoords(&ai);
        line(ai.x, ai.y, ai.xstart, ai.ystart);
        line(ai.x, ai.y, ai.xend, ai.yend);
    }
    Pause();
}

void CircleDemo() {
    MainWindow("Circle Demonstration");
    StatusLine("ESC Aborts - Press a Key to stop");
    int mradius = MaxY / 10;
    while (!kbhit()) {
        setcolor(random(MaxColors - 1) + 1);
        circle(random(MaxX), random(MaxY), random(mradius));
    }
    Pause();
}

namespace {

double torad(double degrees) { return degrees * 3.14159 / 180.0; }

struct slice {
    int style, colour;
    int dx, dy;            // offset of the slice's centre from the chart's
    int start, end;
    double label_radians;
    int horiz, vert;
    const char* label;
};

}  // namespace

void PieDemo() {
    MainWindow("Pie Chart Demonstration");
    viewporttype vp;
    getviewsettings(&vp);
    int xcenter = (vp.right - vp.left) / 2;
    int ycenter = (vp.bottom - vp.top) / 2 + 20;
    // The loop below widens this until the pie is at least a quarter of the window high: height
    // 300 and ratio 0.5 take it from 100 to 150.
    int radius = (vp.bottom - vp.top) / 3;
    while (AspectRatio * radius < (vp.bottom - vp.top) / 4.0) ++radius;
    int lradius = radius + radius / 5;

    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    settextjustify(CENTER_TEXT, TOP_TEXT);
    outtextxy(MaxX / 2, 6, "This is a Pie Chart");
    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 1);
    settextjustify(CENTER_TEXT, TOP_TEXT);

    // The angles must join up from 0 to 360, and each label's share is its sweep: 45 of 360
    // degrees is 12.5 %. Label angles lie at or near mid-slice, and the justification makes the
    // text grow away from the pie.
    const slice slices[] = {
        {SOLID_FILL, RED, 10, -int(AspectRatio * 10.0), 0, 90, torad(45), LEFT_TEXT, BOTTOM_TEXT, "25 %"},
        {WIDE_DOT_FILL, GREEN, 0, 0, 90, 135, torad(113), RIGHT_TEXT, BOTTOM_TEXT, "12.5 %"},
        {INTERLEAVE_FILL, YELLOW, -10, 0, 135, 225, torad(180), RIGHT_TEXT, CENTER_TEXT, "25 %"},
        {HATCH_FILL, BLUE, 0, 0, 225, 360, torad(293), LEFT_TEXT, TOP_TEXT, "37.5 %"},
    };
    for (const slice& s : slices) {
        setfillstyle(s.style, s.colour);
        pieslice(xcenter + s.dx, ycenter + s.dy, s.start, s.end, radius);
        int x = int(xcenter + std::cos(s.label_radians) * lradius);
        // Subtracted because screen y grows downwards while angles run anticlockwise.
        int y = int(ycenter - std::sin(s.label_radians) * lradius * AspectRatio);
        settextjustify(s.horiz, s.vert);
        outtextxy(x, y, s.label);
    }
    Pause();
}
