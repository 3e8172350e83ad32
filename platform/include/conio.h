// The text console and the keyboard of the PC, as a DOS text-mode program
// sees them: an 80x25 colour screen of (CP850 character, attribute) cells, an
// active window that all cursor positions and output refer to (counted from
// 1), the current colours, single keys without echo.
//
// The program's modules use this header and pc.h and nothing else of
// the machine. Every call here is also a point at which the PC may run a
// pending serial interrupt (see pc.h).
#pragma once

#include <cstddef>

// Segment and far-pointer spelling of the DOS compilers. There is one flat
// memory here; MK_FP(0xB800, 0) is the colour text screen (4000 bytes). The
// program's build spells `far` away (a compile definition of its target).
void* MK_FP(unsigned segment, unsigned offset);
void* _fmemcpy(void* dest, const void* src, std::size_t n);

void window(int left, int top, int right, int bottom);
void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();
void textcolor(int color);
void textbackground(int color);

// Formatted output at the cursor in the current colours. "\r" goes to column
// 1, "\n" one row down in the same column; the window wraps and scrolls.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int putch(int c);

// The standard output on the console: the text goes at the cursor, ignoring
// the window and the current colours (the cells keep theirs). The C library
// owns the name printf, so the PC's console output has its own.
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keys: 0-255 without echo; an extended key is 0, then its scan code.
int getch();
int kbhit();
