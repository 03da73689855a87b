#pragma once
// The run-time library services the system's code uses, under the names a
// DOS C library gives them: the far heap on a fixed arena, exit and start-up
// routines by priority, the Control-Break handler, console I/O in a text
// window, rand, delay and calendar time.
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <ctime>

namespace pc {

// Far heap on an arena of PC_HEAP bytes. farcoreleft() is exact: the bytes a
// single allocation of that size could get.
void* farmalloc(uint32_t bytes);
void* farcalloc(uint32_t count, uint32_t size);
void* farrealloc(void* block, uint32_t bytes);
void farfree(void* block);
uint32_t farcoreleft();
// Replaces the arena with a fresh one of `bytes` (rounded down to 16; the
// machine passes PC_HEAP). Every block of the old arena is gone. The heap
// makes a default arena of 655360 bytes on first use if nobody did.
void heap_reset(uint32_t bytes);
uint32_t heap_size();

// Exit routines run at exit, highest priority number first (255 before 100);
// start-up routines run before the program's main, lowest number first.
void add_exit_routine(void (*routine)(), uint8_t priority);
void add_startup_routine(void (*routine)(), uint8_t priority);
// Routines of equal priority: start-up ones in the order they were added,
// exit ones in the reverse order (the last added runs first).
void run_startup_routines();
// Forgets the exit routines (a fresh machine); start-up routines belong to
// the program image and stay.
void clear_exit_routines();
// Runs the exit routines (each once, also when one of them calls exit
// again), brings the screen up to date, restores the host terminal and ends
// the process with the status.
[[noreturn]] void exit(int status);

// The program's Control-Break handler: called when DOS notices a break; a
// result of 0 ends the program, nonzero lets it go on.
void ctrlbrk(int (*handler)());

// Console I/O in a text window, 1-based coordinates on the 80x25 screen.
// Output goes straight into the text plane at the cursor in the current
// text attribute; "\n" moves down a line (scrolling the window), "\r" to
// its first column. Coordinates outside the screen or window are ignored.
void conio_reset();  // whole screen, light grey on black
void window(int left, int top, int right, int bottom);
void textbackground(int colour);
void textcolor(int colour);
void clrscr();
void clreol();
void gotoxy(int x, int y);
int wherex();
int wherey();
void putch(int ch);
void cputs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vcprintf(const char* format, va_list args);
int kbhit();  // DOS console status: notices Ctrl-Break
int getch();  // waits; an extended key gives 0, then its scan code

// Buffered files on DOS handles (the library's streams), for text and
// binary files. Modes "r", "w", "a", each with "+" for both directions and
// "t" (the default) or "b". Text mode reads CR LF and lone LF alike as "\n"
// and ends at Ctrl-Z; it writes "\n" as it is, the host's line end, which
// every reader here accepts. Failures return null, EOF (-1) or a short
// count, as in C.
struct dos_stream;
dos_stream* fopen(const char* path, const char* mode);
int fclose(dos_stream* stream);
char* fgets(char* line, int size, dos_stream* stream);
int fgetc(dos_stream* stream);
int fputs(const char* text, dos_stream* stream);
int fputc(int ch, dos_stream* stream);
int fprintf(dos_stream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::size_t fread(void* buffer, std::size_t size, std::size_t count, dos_stream* stream);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, dos_stream* stream);
int feof(dos_stream* stream);
int ferror(dos_stream* stream);
int fseek(dos_stream* stream, long offset, int whence);
long ftell(dos_stream* stream);
// Formatted output to DOS standard output (the console), as printf; a
// text stream, so "\n" goes out as CR LF.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

int rand();  // 0 .. 32767, the classic linear congruential generator
void srand(unsigned seed);
// Waits on the platform clock, halting the CPU meanwhile (so virtual time
// jumps); interrupts are delivered during the wait.
void delay(unsigned milliseconds);

// Calendar time as the program sees it: the host's, plus the offset that
// DOS set-date/set-time calls keep. stime() moves that offset only; the
// host clock is never changed.
std::time_t time(std::time_t* result);
int stime(const std::time_t* t);

// Local time honouring the TZ environment variable (POSIX form, e.g.
// "EST5EDT"); the result is a static record, as in C.
std::tm* localtime(const std::time_t* t);
std::tm* gmtime(const std::time_t* t);
std::time_t mktime(std::tm* broken_down);
std::size_t strftime(char* out, std::size_t size, const char* format, const std::tm* t);

}  // namespace pc
