#pragma once
// The graphics library: a device-independent drawing interface over the
// emulated display adapter (VGA 640x480 in 16 colours by default; EGA, CGA
// and Hercules by PC_ADAPTER), under the names DOS graphics programs call.
//
// Coordinates are relative to the current viewport and, with clipping on,
// nothing is drawn outside it. Colours are palette indexes. Operations do not
// return errors: they record them, and graphresult() hands back the last one
// and clears it. Before initgraph() (or after closegraph()) every drawing
// operation does nothing and records grNoInitGraph.
//
// Stroked fonts 1 to 10 are files of our own format, loaded when first
// selected from the directory given to initgraph(), else from the program's
// directory. The default 8x8 bitmap font is built in.
#include <cstdint>

namespace pc {

// Driver numbers, as initgraph() takes and reports them.
enum graphics_drivers {
    DETECT = 0,
    CGA = 1,
    MCGA = 2,
    EGA = 3,
    EGA64 = 4,
    EGAMONO = 5,
    IBM8514 = 6,
    HERCMONO = 7,
    ATT400 = 8,
    VGA = 9,
    PC3270 = 10,
};

// Modes of the drivers we have.
enum graphics_modes {
    CGAC0 = 0,  // 320 x 200, 4 colours, palette 0
    CGAC1 = 1,
    CGAC2 = 2,
    CGAC3 = 3,
    CGAHI = 4,  // 640 x 200, 2 colours
    EGALO = 0,  // 640 x 200, 16 colours
    EGAHI = 1,  // 640 x 350, 16 colours
    HERCMONOHI = 0,  // 720 x 348, 2 colours
    VGALO = 0,   // 640 x 200, 16 colours
    VGAMED = 1,  // 640 x 350, 16 colours
    VGAHI = 2,   // 640 x 480, 16 colours
};

// graphresult() values.
enum graphics_errors {
    grOk = 0,
    grNoInitGraph = -1,
    grNotDetected = -2,
    grFileNotFound = -3,
    grInvalidDriver = -4,
    grNoLoadMem = -5,
    grNoScanMem = -6,
    grNoFloodMem = -7,
    grFontNotFound = -8,
    grNoFontMem = -9,
    grInvalidMode = -10,
    grError = -11,
    grIOerror = -12,
    grInvalidFont = -13,
    grInvalidFontNum = -14,
    grInvalidVersion = -18,
};

// The sixteen colours of the default palette, by index.
enum COLORS {
    BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHTGRAY,
    DARKGRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW, WHITE,
};

enum line_styles { SOLID_LINE, DOTTED_LINE, CENTER_LINE, DASHED_LINE, USERBIT_LINE };
enum line_widths { NORM_WIDTH = 1, THICK_WIDTH = 3 };

enum fill_patterns {
    EMPTY_FILL,       // background colour
    SOLID_FILL,       // fill colour
    LINE_FILL,        // ---
    LTSLASH_FILL,     // ///
    SLASH_FILL,       // /// thick
    BKSLASH_FILL,     // \\\ thick
    LTBKSLASH_FILL,   // \\\ .
    HATCH_FILL,       // light hatch
    XHATCH_FILL,      // heavy cross hatch
    INTERLEAVE_FILL,  // interleaving lines
    WIDE_DOT_FILL,    // widely spaced dots
    CLOSE_DOT_FILL,   // closely spaced dots
    USER_FILL,        // the pattern given to setfillpattern()
};

enum putimage_ops { COPY_PUT, XOR_PUT, OR_PUT, AND_PUT, NOT_PUT };

enum font_names {
    DEFAULT_FONT, TRIPLEX_FONT, SMALL_FONT, SANS_SERIF_FONT, GOTHIC_FONT, SCRIPT_FONT,
    SIMPLEX_FONT, TRIPLEX_SCR_FONT, COMPLEX_FONT, EUROPEAN_FONT, BOLD_FONT,
};
inline constexpr int HORIZ_DIR = 0;
inline constexpr int VERT_DIR = 1;
inline constexpr int USER_CHAR_SIZE = 0;

enum text_just { LEFT_TEXT = 0, CENTER_TEXT = 1, RIGHT_TEXT = 2, BOTTOM_TEXT = 0, TOP_TEXT = 2 };

inline constexpr int MAXCOLORS = 15;

struct palettetype {
    uint8_t size;
    int8_t colors[MAXCOLORS + 1];
};

struct viewporttype {
    int left, top, right, bottom;
    int clip;
};

struct linesettingstype {
    int linestyle;
    unsigned upattern;
    int thickness;
};

struct fillsettingstype {
    int pattern;
    int color;
};

struct textsettingstype {
    int font;
    int direction;
    int charsize;
    int horiz;
    int vert;
};

struct arccoordstype {
    int x, y;
    int xstart, ystart, xend, yend;
};

struct pointtype {
    int x, y;
};

// ---- Start, modes and errors ----

// Chooses the adapter's best mode when *graphdriver is DETECT (and reports
// the driver and mode found), enters graphics mode, clears the screen and
// sets every setting to its default. `pathtodriver` is where stroked fonts
// are looked for ("" or null: the program's directory). On failure
// *graphdriver is set to the error code, which graphresult() also returns.
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* pathtodriver);

// Reports the installed adapter's driver and best mode, or grNotDetected.
void detectgraph(int16_t* graphdriver, int16_t* graphmode);

// Leaves graphics mode for text mode and releases the library's memory.
void closegraph();

// The last error recorded since the previous call, then grOk.
int graphresult();

// A fixed text describing an error code (it names the missing file for
// file errors).
const char* grapherrormsg(int errorcode);

// Resets viewport, position, colours, palette, styles and text settings.
void graphdefaults();

// Back to text mode keeping the graphics state; setgraphmode() returns.
void restorecrtmode();

// Enters a mode of the current driver: clears the screen and resets every
// setting (as graphdefaults()).
void setgraphmode(int mode);

int getgraphmode();
int getmaxmode();
void getmoderange(int graphdriver, int* lomode, int* himode);
const char* getdrivername();
const char* getmodename(int mode_number);

// ---- Screen, viewport and position ----

int getmaxx();
int getmaxy();
void getaspectratio(int* xasp, int* yasp);
void setaspectratio(int xasp, int yasp);

// Fills the whole screen with the background colour; the position goes to
// the viewport's origin.
void cleardevice();

// Makes (left, top)-(right, bottom), in screen coordinates, the viewport;
// nonzero `clip` limits drawing to it. A rectangle off the screen or upside
// down records grError and changes nothing.
void setviewport(int left, int top, int right, int bottom, int clip);
void getviewsettings(viewporttype* viewport);

// Fills the viewport with the background colour; the position goes to (0, 0).
void clearviewport();

void moveto(int x, int y);
void moverel(int dx, int dy);
int getx();
int gety();

// ---- Colours and palette ----

void setcolor(int color);
int getcolor();
int getmaxcolor();
void setbkcolor(int color);
int getbkcolor();
void getpalette(palettetype* palette);
const palettetype* getdefaultpalette();
int getpalettesize();
// Sets palette entry `colornum` to hardware colour `color` (0..63 on EGA
// and VGA); values out of range record grError.
void setpalette(int colornum, int color);
void setallpalette(const palettetype* palette);
// VGA only: the red, green and blue (0..255; the colour register keeps the
// upper six bits) of colour register `colornum` (0..63), which palette
// entries holding that value show.
void setrgbpalette(int colornum, int red, int green, int blue);

// ---- Pixels and lines ----

void putpixel(int x, int y, int color);
unsigned getpixel(int x, int y);

// Style 0-3 as in line_styles, 4 with the 16-bit `upattern` (most
// significant bit first); thickness 1 or 3.
void setlinestyle(int linestyle, unsigned upattern, int thickness);
void getlinesettings(linesettingstype* lineinfo);
// COPY_PUT or XOR_PUT for lines, rectangles and polygon outlines.
void setwritemode(int mode);

void line(int x1, int y1, int x2, int y2);
void lineto(int x, int y);
void linerel(int dx, int dy);
void rectangle(int left, int top, int right, int bottom);
// Joins `numpoints` points (x, y pairs) with lines; close it by repeating
// the first point.
void drawpoly(int numpoints, const int* polypoints);

// ---- Arcs, circles and ellipses ----
// Angles are degrees counter-clockwise from three o'clock. Circles and
// circular arcs are corrected by the aspect ratio so that they look round.

void arc(int x, int y, int stangle, int endangle, int radius);
void circle(int x, int y, int radius);
void ellipse(int x, int y, int stangle, int endangle, int xradius, int yradius);
// Centre, start and end points of the last arc, ellipse, pie slice or sector.
void getarccoords(arccoordstype* arccoords);
void fillellipse(int x, int y, int xradius, int yradius);
void pieslice(int x, int y, int stangle, int endangle, int radius);
void sector(int x, int y, int stangle, int endangle, int xradius, int yradius);

// ---- Fills ----

void setfillstyle(int pattern, int color);
// Makes an 8x8 pattern (8 rows, most significant bit leftmost) the
// USER_FILL pattern and selects it.
void setfillpattern(const char* upattern, int color);
void getfillpattern(char* pattern);
void getfillsettings(fillsettingstype* fillinfo);

// A filled rectangle without an outline.
void bar(int left, int top, int right, int bottom);
// A filled rectangle outlined with the current colour and line style, with
// a depth drawn back and up to the right, and its top when `topflag` is set.
void bar3d(int left, int top, int right, int bottom, int depth, int topflag);
// Fills the polygon (closed automatically) with the fill style and outlines
// it with the current colour and line style. Concave and self-crossing
// polygons are filled by the even-odd rule.
void fillpoly(int numpoints, const int* polypoints);

// ---- Images ----

// Bytes that getimage() needs for the rectangle.
unsigned imagesize(int left, int top, int right, int bottom);
// Copies the rectangle's pixels, with its size, into `bitmap`.
void getimage(int left, int top, int right, int bottom, void* bitmap);
// Puts an image made by getimage() with its top-left at (left, top),
// combining with the screen by `op` (putimage_ops).
void putimage(int left, int top, const void* bitmap, int op);

// ---- Text ----

// Font 0 (bitmap) or 1-10 (stroked, loaded from its file); direction
// HORIZ_DIR or VERT_DIR; charsize 1-10, or 0 for the size set by
// setusercharsize().
void settextstyle(int font, int direction, int charsize);
void settextjustify(int horiz, int vert);
void gettextsettings(textsettingstype* texttypeinfo);
// Scales stroked fonts by multx/divx across and multy/divy up, relative to
// size 4, when the character size is 0.
void setusercharsize(int multx, int divx, int multy, int divy);
int textheight(const char* textstring);
int textwidth(const char* textstring);
// Draws at the current position, which moves past the text when the text is
// horizontal and left-justified.
void outtext(const char* textstring);
void outtextxy(int x, int y, const char* textstring);

}  // namespace pc
