// Colours, the palette, pixels and images.
#include <cstdio>

#include "demo/grafdemo.h"
#include "pc/rtl/rtl.h"

using namespace pc;

// Shows solid colours, a changing palette, single pixels and a moving image, one full-screen
// demonstration each. Each opens its window with MainWindow, sizes its drawing from the viewport
// that call leaves, and ends in Pause, which clears the screen or, on Esc, ends the program.
// Initialize must have run first, since MaxColors, MaxX, MaxY and palette come from it.
void ColorDemo() {
    MainWindow("Color Demonstration");
    viewporttype vp;
    getviewsettings(&vp);
    // The unit is half a box: a row takes 1 + 4 * 3 + 2 = 15 halves, so sixteenths of the width
    // fit. With vp.right 638 the boxes are 78 wide and start at 39, 156, 273, 390 and 507.
    int width = 2 * ((vp.right + 1) / 16);
    int height = 2 * ((vp.bottom - 10) / 10);
    int x = width / 2, y = height / 2;
    int color = 1;
    char cnum[8];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 5; ++i) {
            setfillstyle(SOLID_FILL, color);
            setcolor(color);
            bar(x, y, x + width, y + height);
            rectangle(x, y, x + width, y + height);
            // A black outline would vanish into the background; white also keeps the number below
            // readable.
            if (color == BLACK) {
                setcolor(WHITE);
                rectangle(x, y, x + width, y + height);
            }
            std::snprintf(cnum, sizeof cnum, "%d", color);
            outtextxy(x + width / 2, y + height + 4, cnum);
            color = (color + 1) % MaxColors;
            x += (width / 2) * 3;
        }
        y += (height / 2) * 3;
        x = width / 2;
    }
    Pause();
}

void PaletteDemo() {
    MainWindow("Palette Demonstration");
    StatusLine("Press any key to continue, ESC to Abort");
    viewporttype vp;
    getviewsettings(&vp);
    int width = (vp.right - vp.left) / 15;
    int height = (vp.bottom - vp.top) / 10;
    int x = 0, y = 0, color = 1;
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 15; ++i) {
            setfillstyle(SOLID_FILL, color);
            bar(x, y, x + width, y + height);
            x += width + 1;
            color = ((color + 1) % (MaxColors - 2)) + 1;
        }
        x = 0;
        y += height + 1;
    }
    while (!kbhit()) setpalette(random(MaxColors - 2) + 1, random(65));
    // Puts back the colours Initialize saved. The key that ended the loop is still unread, so
    // Pause takes it at once.
    setallpalette(&palette);
    Pause();
}

void scatter_pixels(int w, int h) {
    pc::srand(1958);
    for (int i = 0; i < 5000; ++i) {
        int x = 1 + random(w - 1);
        int y = 1 + random(h - 1);
        int color = random(MaxColors);
        putpixel(x, y, color);
    }
}

void erase_pixels(int w, int h) {
    pc::srand(1958);
    for (int i = 0; i < 5000; ++i) {
        int x = 1 + random(w - 1);
        int y = 1 + random(h - 1);
        unsigned pixel = getpixel(x, y);
        // Drawn on every pass, matching or not, or the sequence would slip from the one
        // scatter_pixels used. A spot painted 5 and then 9 is skipped at its first visit and
        // cleared at its second.
        int color = random(MaxColors);
        if (unsigned(color) == pixel) putpixel(x, y, 0);
    }
}

void PutPixelDemo() {
    MainWindow("PutPixel / GetPixel Demonstration");
    viewporttype vp;
    getviewsettings(&vp);
    int h = vp.bottom - vp.top, w = vp.right - vp.left;
    scatter_pixels(w, h);
    erase_pixels(w, h);
    Pause();
}

namespace {

constexpr int r = 20, StartX = 100, StartY = 50;

void DrawSaucer() {
    setfillstyle(SOLID_FILL, getmaxcolor());
    fillellipse(StartX, StartY, r, r / 3 + 2);
    ellipse(StartX, StartY - 4, 190, 357, r, r / 3);
    line(StartX + 7, StartY - 6, StartX + 10, StartY - 12);
    circle(StartX + 10, StartY - 12, 2);
    line(StartX - 7, StartY - 6, StartX - 10, StartY - 12);
    circle(StartX - 10, StartY - 12, 2);
}

}  // namespace

void PutImageDemo() {
    MainWindow("GetImage / PutImage Demonstration");
    viewporttype vp;
    getviewsettings(&vp);
    DrawSaucer();
    // The box must hold the whole saucer: x 79 to 121 and y 36 to 59, so 43 by 24 pixels.
    int ulx = StartX - (r + 1), uly = StartY - 14;
    int lrx = StartX + (r + 1), lry = StartY + r / 3 + 3;
    int width = lrx - ulx + 1, height = lry - uly + 1;
    void* Saucer = farmalloc(imagesize(ulx, uly, lrx, lry));
    if (Saucer == nullptr) {
        // Without memory for the image there is nothing to fly.
        settextjustify(CENTER_TEXT, CENTER_TEXT);
        outtextxy((vp.right - vp.left) / 2, (vp.bottom - vp.top) / 2, "Not enough memory for the image");
        Pause();
        return;
    }
    getimage(ulx, uly, lrx, lry, Saucer);
    // XOR of the image with itself gives 0, which wipes the original.
    putimage(ulx, uly, Saucer, XOR_PUT);

    for (int i = 0; i < 1000; ++i) putpixel(random(MaxX), random(MaxY), random(MaxColors - 1) + 1);
    int x = MaxX / 2, y = MaxY / 2;
    const unsigned PauseTime = 70;
    while (!kbhit()) {
        putimage(x, y, Saucer, XOR_PUT);
        delay(PauseTime);
        // A second XOR at the same x and y brings back the dots beneath, so neither may change
        // between the two calls.
        putimage(x, y, Saucer, XOR_PUT);
        int step = random(2 * r);
        // The second lowest bit picks the direction: 4 stays 4, 6 becomes -6.
        if ((step / 2) % 2 != 0) step = -step;
        x += step;
        step = random(r);
        if ((step / 2) % 2 != 0) step = -step;
        y += step;
        if (vp.left + x + width - 1 > vp.right)
            x = vp.right - vp.left - width + 1;
        else if (x < 0)
            x = 0;
        if (vp.top + y + height - 1 > vp.bottom)
            y = vp.bottom - vp.top - height + 1;
        else if (y < 0)
            y = 0;
    }
    farfree(Saucer);
    Pause();
}
