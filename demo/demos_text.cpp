// Every font's character set, and text in every font, size and direction.
#include <cstdio>

#include "demo/grafdemo.h"

using namespace pc;

// Goes through the fonts from DEFAULT_FONT to BOLD_FONT, first printing each character set and
// then showing each font in both directions and several sizes. The font number indexes both Fonts
// and the size tables, so these must stay in the same order. MainWindow starts every page and
// resets font and justification, so each page chooses its own afterwards.
void TextDump() {
    static const int CGASizes[] = {1, 3, 7, 3, 3, 2, 2, 2, 2, 2, 2};
    static const int NormSizes[] = {1, 4, 7, 4, 4, 2, 2, 2, 2, 2, 2};
    char buffer[80];
    for (int font = DEFAULT_FONT; font <= BOLD_FONT; ++font) {
        std::snprintf(buffer, sizeof buffer, "%s Character Set", Fonts[font]);
        MainWindow(buffer);
        viewporttype vp;
        getviewsettings(&vp);
        // outtext moves the current position along only for left-justified horizontal text; the
        // loop below relies on that.
        settextjustify(LEFT_TEXT, TOP_TEXT);
        moveto(2, 3);
        int wwidth = vp.right - vp.left;
        int cwidth = textwidth("H");
        int first = 33;
        if (font == DEFAULT_FONT) {
            changetextstyle(DEFAULT_FONT, HORIZ_DIR, 1);
            first = 0;
        } else {
            changetextstyle(font, HORIZ_DIR, MaxY < 200 ? CGASizes[font] : NormSizes[font]);
        }
        char character[2] = {0, 0};
        for (int ch = first; ch < 256; ++ch) {
            character[0] = char(ch);
            outtext(character);
            // Starts a new row when another "H" would not fit: with wwidth 637 and cwidth 8, x 629
            // stays and 630 wraps.
            if (getx() + cwidth > wwidth) moveto(2, gety() + textheight("H") + 3);
        }
        Pause();
    }
}

void TextDemo() {
    static const int charsize[] = {1, 3, 7, 3, 4, 2, 2, 2, 2, 2, 2};
    char buffer[80];
    for (int font = DEFAULT_FONT; font <= BOLD_FONT; ++font) {
        std::snprintf(buffer, sizeof buffer, "%s Demonstration", Fonts[font]);
        MainWindow(buffer);
        viewporttype vp;
        getviewsettings(&vp);

        // Set before the position is worked out, because textwidth and textheight measure in the
        // current style.
        changetextstyle(font, VERT_DIR, charsize[font]);
        settextjustify(CENTER_TEXT, BOTTOM_TEXT);
        outtextxy(2 * textwidth("M"), vp.bottom - 2 * textheight("M"), "Vertical");

        changetextstyle(font, HORIZ_DIR, charsize[font]);
        settextjustify(LEFT_TEXT, TOP_TEXT);
        outtextxy(2 * textwidth("M"), 2, "Horizontal");

        settextjustify(CENTER_TEXT, CENTER_TEXT);
        int x = (vp.right - vp.left) / 2;
        int y = textheight("H");
        for (int i = 1; i < 5; ++i) {
            int size = font == SMALL_FONT ? i + 3 : i;
            changetextstyle(font, HORIZ_DIR, size);
            // Adds the height of the size just chosen, so the spacing grows with the text.
            y += textheight("H");
            std::snprintf(buffer, sizeof buffer, "Size %d", size);
            outtextxy(x, y, buffer);
        }
        // The default font is a bitmap; the separate width and height factors apply to stroked
        // fonts only.
        if (font != DEFAULT_FONT) {
            y += textheight("H") / 2;
            settextjustify(CENTER_TEXT, TOP_TEXT);
            // Width times 5/6 and height times 3/2: a 12 by 20 character becomes 10 by 30.
            setusercharsize(5, 6, 3, 2);
            changetextstyle(font, HORIZ_DIR, USER_CHAR_SIZE);
            outtextxy(x, y, "User Defined Size");
        }
        Pause();
    }
}
