// Relative and absolute lines, line styles and polygons.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "demo/grafdemo.h"
#include "pc/rtl/rtl.h"

using namespace pc;

// Draws with relative lines, absolute lines, the line styles and filled polygons. Each
// demonstration takes its measures from the viewport MainWindow sets and finishes in Pause. The
// relative and absolute line calls depend on the library's current position, which each of them
// moves, so their order is part of the drawing. UserLineStyleDemo gets its patterns one at a time
// from user_pattern_walk.
void LineRelDemo() {
    MainWindow("MoveRel / LineRel Demonstration");
    StatusLine("Press any key to continue, ESC to Abort");
    viewporttype vp;
    getviewsettings(&vp);
    int w = vp.right - vp.left, h = vp.bottom - vp.top;
    int cx = w / 2, cy = h / 2;
    int dx = w / 9, dy = h / 8;
    int w2 = 2 * dx, h2 = 2 * dy;
    setcolor(BLACK);
    setfillstyle(SOLID_FILL, BLUE);
    bar(0, 0, w, h);
    // The first point is repeated to close the shape. With w 630 and h 320, dx is 70 and dy 40,
    // and the corners run (175,80), (245,40), (455,40), (455,240), (385,280), (175,280).
    const int outline[] = {cx - w2,      cy - h2,      cx - w2 + dx, cy - h2 - dy, cx + w2, cy - h2 - dy,
                           cx + w2,      cy + h2,      cx + w2 - dx, cy + h2 + dy, cx - w2, cy + h2 + dy,
                           cx - w2,      cy - h2};
    setfillstyle(SOLID_FILL, WHITE);
    fillpoly(7, outline);
    int a = dx / 2;
    const int hole[] = {cx - a, cy + dy, cx + a, cy + dy, cx + a, cy - dy, cx - a, cy - dy, cx - a, cy + dy};
    setfillstyle(SOLID_FILL, BLUE);
    fillpoly(5, hole);

    // The first six lines retrace the outline and end where they began; every later move counts on
    // that. With the numbers above, the next moverel goes from (175,80) to (245,40).
    moveto(cx - w2, cy - h2);
    linerel(dx, -dy);
    linerel(3 * dx, 0);
    linerel(0, 5 * dy);
    linerel(-dx, dy);
    linerel(-3 * dx, 0);
    linerel(0, -5 * dy);
    moverel(dx, -dy);
    linerel(0, 5 * dy);
    linerel(dx + a, 0);
    linerel(0, -3 * dy);
    linerel(a, -dy);
    linerel(0, 5 * dy);
    moverel(0, -5 * dy);
    linerel(-(dx + a), 0);
    linerel(0, 3 * dy);
    // Division truncates towards zero, so this equals -a for an odd dx too, and the moverel after
    // it lands on a corner of the hole.
    linerel(-dx / 2, dy);
    moverel(a, -dy);
    linerel(dx, 0);
    moverel(0, -2 * dy);
    linerel(-dx, 0);
    Pause();
}

void LineToDemo() {
    constexpr int MAXPTS = 15;
    MainWindow("MoveTo / LineTo Demonstration");
    viewporttype vp;
    getviewsettings(&vp);
    int h = vp.bottom - vp.top, w = vp.right - vp.left;
    int xcenter = w / 2, ycenter = h / 2;
    // Solved from the height the figure will have, 2 * radius * AspectRatio = h - 30: h 330 and
    // ratio 0.75 give 200.
    int radius = int((h - 30) / (AspectRatio * 2.0));
    int step = 360 / MAXPTS;
    pointtype points[MAXPTS];
    int angle = 0;
    for (pointtype& point : points) {
        double rads = angle * 3.14159 / 180.0;
        point.x = xcenter + int(std::cos(rads) * radius);
        point.y = ycenter - int(std::sin(rads) * radius * AspectRatio);
        angle += step;
    }
    circle(xcenter, ycenter, radius);
    for (int i = 0; i < MAXPTS; ++i) {
        // Starting at i draws each pair of points once, 105 lines, plus a line of no length at
        // each point. The moveto is repeated because lineto leaves the position at the far end.
        for (int j = i; j < MAXPTS; ++j) {
            moveto(points[i].x, points[i].y);
            lineto(points[j].x, points[j].y);
        }
    }
    Pause();
}

void LineStyleDemo() {
    MainWindow("Pre-defined line styles");
    viewporttype vp;
    getviewsettings(&vp);
    int w = vp.right - vp.left;
    int x = 35, y = 10, step = w / 11;
    char buffer[8];
    for (int thickness : {NORM_WIDTH, THICK_WIDTH}) {
        settextjustify(LEFT_TEXT, TOP_TEXT);
        outtextxy(x, y, thickness == NORM_WIDTH ? "Normal Width" : "Thick Width");
        settextjustify(CENTER_TEXT, TOP_TEXT);
        for (int style = 0; style < 4; ++style) {
            setlinestyle(style, 0, thickness);
            line(x, y + 20, x, vp.bottom - 40);
            std::snprintf(buffer, sizeof buffer, "%d", style);
            outtextxy(x, vp.bottom - 30, buffer);
            x += step;
        }
        // Leaves a gap of two columns, so the thick lines start six steps right of the first thin
        // one and the last stands nine steps from it, within the eleven that make up w.
        x += 2 * step;
    }
    settextjustify(LEFT_TEXT, TOP_TEXT);
    Pause();
}

// Bits are set from the lowest up and cleared from the highest down: 1, 3, 7 up to 0xFFFF, then
// 0x7FFF, 0x3FFF down to 0. Both end values are returned once, so a full cycle takes 32 calls.
uint16_t user_pattern_walk::next() {
    if (adding)
        pattern = uint16_t(pattern | (1u << bit));
    else
        pattern = uint16_t(pattern & ~(0x8000u >> bit));
    // This wrap is also what brings bit back to 0 when the pattern reaches 0, as that branch below
    // resets only the direction.
    bit = (bit + 1) % 16;
    if (pattern == 0xFFFF) {
        adding = false;
        bit = 0;
    } else if (pattern == 0) {
        adding = true;
    }
    return pattern;
}

void UserLineStyleDemo() {
    MainWindow("User defined line styles");
    viewporttype vp;
    getviewsettings(&vp);
    int h = vp.bottom - vp.top;
    int x = 4, y = 10;
    user_pattern_walk walk;
    settextjustify(CENTER_TEXT, TOP_TEXT);
    while (x < vp.right - 2) {
        uint16_t pattern = walk.next();
        setlinestyle(USERBIT_LINE, pattern, NORM_WIDTH);
        line(x, y, x, h - y);
        x += 5;
    }
    settextjustify(LEFT_TEXT, TOP_TEXT);
    Pause();
}

void PolyDemo() {
    constexpr int MaxPts = 6;
    MainWindow("DrawPoly / FillPoly Demonstration");
    StatusLine("ESC Aborts - Press a Key to stop");
    int poly[2 * MaxPts];
    while (!kbhit()) {
        int color = 1 + random(MaxColors - 1);
        setfillstyle(random(10), color);
        setcolor(color);
        for (int i = 0; i < MaxPts - 1; ++i) {
            poly[2 * i] = random(MaxX);
            poly[2 * i + 1] = random(MaxY);
        }
        // The sixth point copies the first to close the polygon, so only five are random.
        poly[2 * (MaxPts - 1)] = poly[0];
        poly[2 * (MaxPts - 1) + 1] = poly[1];
        fillpoly(MaxPts, poly);
    }
    Pause();
}
