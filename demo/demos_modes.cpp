// Text mode and back, fill styles and patterns, and the finale.
#include <cstdio>

#include "demo/grafdemo.h"

using namespace pc;

// Switches to text mode and back, shows the predefined and the user-defined fills, and draws the
// closing screen. Both fill demonstrations run through fill_boxes and differ only in the callable
// that sets the fill for box k. CRTModeDemo and SayGoodbye wait with read_key rather than Pause at
// the points where Esc should act like any other key.
void CRTModeDemo() {
    MainWindow("SetGraphMode / RestoreCRTMode demo");
    viewporttype vp;
    getviewsettings(&vp);
    int cx = (vp.right - vp.left) / 2, cy = (vp.bottom - vp.top) / 2;
    // Must be read while graphics are still on, as setgraphmode needs it to return to the same
    // mode.
    int mode = getgraphmode();
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    outtextxy(cx, cy, "Now you are in graphics mode...");
    StatusLine("Press any key for text mode...");
    read_key();
    restorecrtmode();
    put_standard_output("Now you are in text mode.\n\n");
    put_standard_output("Press any key to go back to graphics...");
    read_key();
    setgraphmode(mode);
    // The mode change loses the picture and the settings, so window and justification are set
    // again. The same mode gives the same viewport, which keeps cx and cy good.
    MainWindow("SetGraphMode / RestoreCRTMode demo");
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    outtextxy(cx, cy, "Back in Graphics Mode...");
    Pause();
}

namespace {

// Twelve boxes in three rows of four, box k filled by fill(k).
template <typename Fill>
void fill_boxes(const char* title, Fill fill) {
    MainWindow(title);
    viewporttype vp;
    getviewsettings(&vp);
    // In half boxes a row takes 1 + 3 * 3 + 2 = 12 of these 13 parts. With vp.right 638 the boxes
    // are 98 wide and start at 49, 196, 343 and 490.
    int width = 2 * ((vp.right + 1) / 13);
    int height = 2 * ((vp.bottom - 10) / 10);
    int x = width / 2, y = height / 2;
    int k = 0;
    char buffer[8];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Must come before bar, which paints with the current fill. The outline and number use
            // the drawing colour MainWindow set.
            fill(k);
            bar(x, y, x + width, y + height);
            rectangle(x, y, x + width, y + height);
            std::snprintf(buffer, sizeof buffer, "%d", k);
            outtextxy(x + width / 2, y + height + 4, buffer);
            ++k;
            x += (width / 2) * 3;
        }
        y += (height / 2) * 3;
        x = width / 2;
    }
    settextjustify(LEFT_TEXT, TOP_TEXT);
    Pause();
}

// One row per box, indexed by k from 0 to 11, with one byte per line of an 8 by 8 pattern. Values
// above 0x7F need the cast, since narrowing inside braces is an error where char is signed.
const char patterns[12][8] = {
    {char(0xAA), 0x55, char(0xAA), 0x55, char(0xAA), 0x55, char(0xAA), 0x55},
    {0x33, 0x33, char(0xCC), char(0xCC), 0x33, 0x33, char(0xCC), char(0xCC)},
    {char(0xF0), char(0xF0), char(0xF0), char(0xF0), 0x0F, 0x0F, 0x0F, 0x0F},
    {0x00, 0x10, 0x28, 0x44, 0x28, 0x10, 0x00, 0x00},
    {0x00, 0x70, 0x20, 0x27, 0x24, 0x24, 0x07, 0x00},
    {0x00, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x00, 0x00},
    {0x00, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x00},
    {0x00, 0x00, 0x22, 0x08, 0x00, 0x22, 0x1C, 0x00},
    {char(0xFF), 0x7E, 0x3C, 0x18, 0x18, 0x3C, 0x7E, char(0xFF)},
    {0x00, 0x10, 0x10, 0x7C, 0x10, 0x10, 0x00, 0x00},
    {0x00, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x00},
};

}  // namespace

void FillStyleDemo() {
    fill_boxes("Pre-defined Fill Styles", [](int k) { setfillstyle(k, MaxColors - 1); });
}

void FillPatternDemo() {
    fill_boxes("User Defined Fill Styles", [](int k) { setfillpattern(patterns[k], MaxColors - 1); });
}

void SayGoodbye() {
    MainWindow("== Finale ==");
    viewporttype vp;
    getviewsettings(&vp);
    changetextstyle(TRIPLEX_FONT, HORIZ_DIR, 4);
    settextjustify(CENTER_TEXT, CENTER_TEXT);
    int h = vp.bottom - vp.top, w = vp.right - vp.left;
    outtextxy(w / 2, h / 2, "That's all, folks!");
    // Comes after the large text because StatusLine changes font and justification.
    StatusLine("Press any key to EXIT");
    read_key();
    cleardevice();
}
