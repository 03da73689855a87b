#pragma once
// The run-time library services the system's code uses, under the names a
// DOS C library gives them: the far heap on a fixed arena, exit and start-up
// routines by priority, the Control-Break handler, console I/O in a text
// window, rand, delay and calendar time.
#include <cstdarg>
#include <cstdint>
#include <ctime>

namespace pc {

// Far heap on an arena of PC_HEAP bytes. farcoreleft() is exact: the bytes a
// single allocation of that size could get.
void* farmalloc(uint32_t bytes);
void* farcalloc(uint32_t count, uint32_t size);
void* farrealloc(void* block, uint32_t bytes);
void farfree(void* block);
uint32_t farcoreleft();

// Exit routines run at exit, highest priority number first (255 before 100);
// start-up routines run before the program's main, lowest number first.
void add_exit_routine(void (*routine)(), uint8_t priority);
void add_startup_routine(void (*routine)(), uint8_t priority);
void run_startup_routines();
// Runs the exit routines, restores the host terminal and ends the process.
[[noreturn]] void exit(int status);

// The program's Control-Break handler: called when DOS notices a break; a
// result of 0 ends the program, nonzero lets it go on.
void ctrlbrk(int (*handler)());

// Console I/O in a text window, 1-based coordinates on the 80x25 screen.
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
int kbhit();
int getch();

int rand();  // 0 .. 32767
void srand(unsigned seed);
void delay(unsigned milliseconds);

// Calendar time as the program sees it: the host's, plus the offset that
// DOS set-date/set-time calls keep.
std::time_t time(std::time_t* result);
int stime(const std::time_t* t);

}  // namespace pc
