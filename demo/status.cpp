// GRAFDEMO's state, its tables of names, start-up and the status report.
#include "demo/grafdemo.h"

using namespace pc;

// Holds the screen facts the demonstrations share, fills them in once and reports them. Initialize
// must run before anything else here or in the demonstrations, as it opens the graphics system and
// sets every one of these values. ReportStatus then copies the library's settings, opens a window
// and prints them line by line through gprintf, turning setting numbers into words with the name
// tables.
int16_t GraphDriver;
int16_t GraphMode;
// Factor from a horizontal to a vertical distance that looks equally long; below 1 where pixels
// are taller than wide.
double AspectRatio;
// Largest coordinates, not sizes: a screen 640 wide has MaxX 639.
int16_t MaxX, MaxY;
// A count, so valid colours run from 0 to MaxColors - 1.
int16_t MaxColors;
int16_t ErrorCode;
palettetype palette;

// Indexed by the library's own numbers, as are the tables below, so the order of entries must not
// change.
const char* const Fonts[11] = {"DefaultFont",   "TriplexFont", "SmallFont",         "SansSerifFont",
                               "GothicFont",    "ScriptFont",  "SimplexFont",       "TriplexScriptFont",
                               "ComplexFont",   "EuropeanFont", "BoldFont"};
const char* const LineStyles[5] = {"SolidLn", "DottedLn", "CenterLn", "DashedLn", "UserBitLn"};
const char* const FillStyles[12] = {"EmptyFill",     "SolidFill",      "LineFill",    "LtSlashFill",
                                    "SlashFill",     "BkSlashFill",    "LtBkSlashFill", "HatchFill",
                                    "XHatchFill",    "InterleaveFill", "WideDotFill", "CloseDotFill"};
const char* const TextDirect[2] = {"HorizDir", "VertDir"};
const char* const HorizJust[3] = {"LeftText", "CenterText", "RightText"};
const char* const VertJust[3] = {"BottomText", "CenterText", "TopText"};

void Initialize() {
    // DETECT asks initgraph to choose; it then overwrites both variables with the driver and mode
    // it found.
    GraphDriver = DETECT;
    initgraph(&GraphDriver, &GraphMode, "");
    ErrorCode = int16_t(graphresult());
    // Stops here on failure, since the queries below need an open graphics system.
    if (ErrorCode != grOk) graphics_error_exit(ErrorCode);
    // Saved before any demonstration alters the colours, so that PaletteDemo can restore them.
    getpalette(&palette);
    MaxColors = int16_t(getmaxcolor() + 1);
    MaxX = int16_t(getmaxx());
    MaxY = int16_t(getmaxy());
    int xasp, yasp;
    getaspectratio(&xasp, &yasp);
    // Converted before dividing, as integers would give 0: 8333 and 10000 make 0.8333.
    AspectRatio = double(xasp) / double(yasp);
}

void ReportStatus() {
    // The state initgraph left, read before MainWindow changes it.
    viewporttype viewinfo;
    linesettingstype lineinfo;
    fillsettingstype fillinfo;
    textsettingstype textinfo;
    palettetype pal;
    getviewsettings(&viewinfo);
    getlinesettings(&lineinfo);
    getfillsettings(&fillinfo);
    gettextsettings(&textinfo);
    getpalette(&pal);

    MainWindow("Status report after InitGraph");
    // Replaces the centring MainWindow leaves, so that the lines share a left edge at x.
    settextjustify(LEFT_TEXT, TOP_TEXT);
    // gprintf moves y down after each line, so the order of the calls is the order on the screen.
    int x = 10, y = 4;
    gprintf(&x, &y, "Graphics device    : %-20s (%d)", getdrivername(), GraphDriver);
    gprintf(&x, &y, "Graphics mode      : %-20s (%d)", getmodename(GraphMode), GraphMode);
    gprintf(&x, &y, "Screen resolution  : ( 0, 0, %d, %d )", getmaxx(), getmaxy());
    gprintf(&x, &y, "Current view port  : ( %d, %d, %d, %d )", viewinfo.left, viewinfo.top, viewinfo.right,
            viewinfo.bottom);
    gprintf(&x, &y, "Clipping           : %s", viewinfo.clip ? "ON" : "OFF");
    gprintf(&x, &y, "Current position   : ( %d, %d )", getx(), gety());
    gprintf(&x, &y, "Colors available   : %d", MaxColors);
    gprintf(&x, &y, "Current color      : %d", getcolor());
    // The saved number is used as an index unchecked, so it must be 0 to 4 here, and within the
    // matching table in the lines below.
    gprintf(&x, &y, "Line style         : %s", LineStyles[lineinfo.linestyle]);
    gprintf(&x, &y, "Line thickness     : %d", lineinfo.thickness);
    gprintf(&x, &y, "Current fill style : %s", FillStyles[fillinfo.pattern]);
    gprintf(&x, &y, "Current fill color : %d", fillinfo.color);
    gprintf(&x, &y, "Current font       : %s", Fonts[textinfo.font]);
    gprintf(&x, &y, "Text direction     : %s", TextDirect[textinfo.direction]);
    gprintf(&x, &y, "Character size     : %d", textinfo.charsize);
    gprintf(&x, &y, "Horizontal justify : %s", HorizJust[textinfo.horiz]);
    gprintf(&x, &y, "Vertical justify   : %s", VertJust[textinfo.vert]);
    Pause();
}

