// Bars in three and two dimensions, and random bars.
#include <cstdio>

#include "demo/grafdemo.h"
#include "pc/rtl/rtl.h"

using namespace pc;

namespace {

// One bar chart: its titles, how far its viewport is shrunk from the top of
// the work window, its bars' heights in units, and how a position's fill
// style is chosen and a bar drawn.
struct bar_chart {
    const char* header;
    const char* caption;
    int shrink_top;
    int bars;
    const int* heights;
    int (*fill_style)(int position);
    void (*draw_bar)(int left, int top, int right, int bottom);
};

// Draws the chart: the caption, the axes with numbered ticks, and one
// numbered position more than there are bars. The chart's viewport does not
// clip, so that the y axis numbers, centred on its left edge, show whole in
// the margin beside it.
void draw_bar_chart(const bar_chart& chart) {
    MainWindow(chart.header);
    int h = 3 * textheight("H");
    settextjustify(CENTER_TEXT, TOP_TEXT);
    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    outtextxy(MaxX / 2, 6, chart.caption);
    changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);

    viewporttype vp;
    getviewsettings(&vp);
    setviewport(vp.left + 50, vp.top + chart.shrink_top, vp.right - 50, vp.bottom - 10, 0);
    getviewsettings(&vp);
    const int width = vp.right - vp.left;
    const int height = vp.bottom - vp.top;
    line(h, h, h, height - h);
    line(h, height - h, width - h, height - h);
    const int bar_width = (width - 2 * h) / chart.bars;
    const int unit = (height - 2 * h) / 5;

    char number[12];
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    for (int i = 0, y = height - h; i <= 5; ++i, y -= unit) {
        line(h / 2, y, h, y);
        std::snprintf(number, sizeof number, "%d", i);
        outtextxy(0, y, number);
    }
    settextjustify(CENTER_TEXT, TOP_TEXT);
    for (int i = 0, x = h; i <= chart.bars; ++i, x += bar_width) {
        setfillstyle(chart.fill_style(i), random(MaxColors));
        line(x, height - h, x, height - 3 - h / 2);
        std::snprintf(number, sizeof number, "%d", i);
        outtextxy(x, height - h / 2, number);
        if (i < chart.bars) chart.draw_bar(x, (height - h) - chart.heights[i] * unit, x + bar_width, height - h);
    }
    Pause();
}

}  // namespace

void Bar3DDemo() {
    static const int barheight[] = {1, 3, 5, 4, 3, 2, 1, 5, 4, 2, 3};
    draw_bar_chart({"Bar 3-D / Rectangle Demonstration", "These are 3-D Bars", 40, 10, barheight,
                    [](int position) { return position + 1; },
                    [](int left, int top, int right, int bottom) { bar3d(left, top, right, bottom - 1, 15, 1); }});
}

void BarDemo() {
    static const int barheight[] = {1, 3, 5, 2, 4};
    static const int styles[] = {1, 3, 10, 5, 9, 1};
    draw_bar_chart({"Bar / Rectangle demonstration", "These are 2-D Bars", 30, 5, barheight,
                    [](int position) { return styles[position]; },
                    [](int left, int top, int right, int bottom) {
                        bar(left, top, right, bottom - 1);
                        rectangle(left, top, right, bottom);
                    }});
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
