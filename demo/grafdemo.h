#pragma once
// GRAFDEMO: a fixed series of full-screen demonstrations of the graphics
// library, run in the kernel's main thread, each ended by a key press.
#include <cstdint>

#include "pc/graphics/graphics.h"

// Set by Initialize from what initgraph found.
extern int16_t GraphDriver;
extern int16_t GraphMode;
extern double AspectRatio;
extern int16_t MaxX, MaxY;
extern int16_t MaxColors;
extern int16_t ErrorCode;
extern pc::palettetype palette;

// Names of the library's settings, by their numbers.
extern const char* const Fonts[11];
extern const char* const LineStyles[5];
extern const char* const FillStyles[12];
extern const char* const TextDirect[2];
extern const char* const HorizJust[3];
extern const char* const VertJust[3];

// rand() scaled to 0 .. n-1.
int random(int n);

// Screen operations every demonstration uses.
void MainWindow(const char* header);
void StatusLine(const char* msg);
void DrawBorder();
void changetextstyle(int font, int direction, int charsize);
int gprintf(int* xloc, int* yloc, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Pause();
// Reads one key; the second code of an extended key is read with it.
int read_key();
// Writes text to standard output, each "\n" as a DOS line end.
void put_standard_output(const char* text);
// Ends the program with status 1 after a graphics error.
[[noreturn]] void graphics_error_exit(int error);

// Start-up and the demonstrations, in the order main runs them.
void Initialize();
void ReportStatus();
void ColorDemo();
void PaletteDemo();
void PutPixelDemo();
void PutImageDemo();
void Bar3DDemo();
void BarDemo();
void RandomBars();
void ArcDemo();
void CircleDemo();
void PieDemo();
void LineRelDemo();
void LineToDemo();
void LineStyleDemo();
void UserLineStyleDemo();
void TextDump();
void TextDemo();
void CRTModeDemo();
void FillStyleDemo();
void FillPatternDemo();
void PolyDemo();
void SayGoodbye();

// PutPixelDemo's two loops over the work viewport of width w and height h:
// the first scatters 5000 pixels from seed 1958, the second draws the same
// numbers in the same order and clears each pixel that still has its colour.
void scatter_pixels(int w, int h);
void erase_pixels(int w, int h);

// UserLineStyleDemo's patterns: one bit more per line up to 0xFFFF, then
// one bit less from the top down to 0, and again.
struct user_pattern_walk {
    uint16_t pattern = 0;
    int bit = 0;
    bool adding = true;
    uint16_t next();
};
