// Bars in three and two dimensions, and random bars.
#include <cstdio>

#include "demo/grafdemo.h"
#include "pc/rtl/rtl.h"

using namespace pc;

namespace {

// The axes and the numbered ticks of the bar charts, in a viewport shrunk
// from the work window; returns the shrunk viewport's width and height.
void chart_axes(int h, int shrink_left, int shrink_top, int shrink_right, int shrink_bottom, int& width,
                int& height, int& unit) {
    viewporttype vp;
    getviewsettings(&vp);
    setviewport(vp.left + shrink_left, vp.top + shrink_top, vp.right - shrink_right, vp.bottom - shrink_bottom, 1);
    getviewsettings(&vp);
    width = vp.right - vp.left;
    height = vp.bottom - vp.top;
    line(h, h, h, height - h);
    line(h, height - h, width - h, height - h);
    unit = (height - 2 * h) / 5;
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    char buffer[8];
    int y = height - h;
    for (int i = 0; i <= 5; ++i) {
        line(h / 2, y, h, y);
        std::snprintf(buffer, sizeof buffer, "%d", i);
        outtextxy(0, y, buffer);
        y -= unit;
    }
}

// The tick and number under bar position i at x.
void bar_position(int i, int x, int h, int height) {
    char buffer[8];
    line(x, height - h, x, height - 3 - h / 2);
    std::snprintf(buffer, sizeof buffer, "%d", i);
    outtextxy(x, height - h / 2, buffer);
}

}  // namespace

void Bar3DDemo() {
    static const int barheight[] = {1, 3, 5, 4, 3, 2, 1, 5, 4, 2, 3};
    MainWindow("Bar 3-D / Rectangle Demonstration");
    int h = 3 * textheight("H");
    settextjustify(CENTER_TEXT, TOP_TEXT);
    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    outtextxy(MaxX / 2, 6, "These are 3-D Bars");
    changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    int width, height, unit;
    chart_axes(h, 50, 40, 50, 10, width, height, unit);
    int bar_width = (width - 2 * h) / 10;
    settextjustify(CENTER_TEXT, TOP_TEXT);
    int x = h;
    for (int i = 0; i <= 10; ++i) {
        setfillstyle(i + 1, random(MaxColors));
        bar_position(i, x, h, height);
        if (i < 10) bar3d(x, (height - h) - barheight[i] * unit, x + bar_width, height - h - 1, 15, 1);
        x += bar_width;
    }
    Pause();
}

void BarDemo() {
    static const int barheight[] = {1, 3, 5, 2, 4};
    static const int styles[] = {1, 3, 10, 5, 9, 1};
    MainWindow("Bar / Rectangle demonstration");
    int h = 3 * textheight("H");
    settextjustify(CENTER_TEXT, TOP_TEXT);
    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    outtextxy(MaxX / 2, 6, "These are 2-D Bars");
    changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
    int width, height, unit;
    chart_axes(h, 50, 30, 50, 10, width, height, unit);
    int bar_width = (width - 2 * h) / 5;
    settextjustify(CENTER_TEXT, TOP_TEXT);
    int x = h;
    for (int i = 0; i <= 5; ++i) {
        setfillstyle(styles[i], random(MaxColors));
        bar_position(i, x, h, height);
        if (i < 5) {
            bar(x, (height - h) - barheight[i] * unit, x + bar_width, height - h - 1);
            rectangle(x, (height - h) - barheight[i] * unit, x + bar_width, height - h);
        }
        x += bar_width;
    }
    Pause();
}

void RandomBars() {
    static const char msg[] = "Esc aborts or press a key...";
    MainWindow("Random Bars");
    StatusLine(msg);
    while (!kbhit()) {
        int color = random(MaxColors - 1) + 1;
        setcolor(color);
        setfillstyle(random(11) + 1, color);
        bar3d(random(getmaxx()), random(getmaxy()), random(getmaxx()), random(getmaxy()), 0, 0);
    }
    Pause();
}
