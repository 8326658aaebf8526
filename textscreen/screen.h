// screen.h -- the PC text screen over curses: attribute bytes, 1-based
// coordinates, the virtual screen, boxes, pop-up saves, scrolling and the clock.
#pragma once

#include <ctime>

#include "vars.h"

// The attribute byte of a cleared cell and of shadows.
enum { ATTR_PLAIN = 0x07 };

// A virtual screen cell: the attribute in the top byte, the character below.
inline uint32_t vcell(char attr, uint32_t ch) {
    return uint32_t((unsigned char)attr) << 24 | ch;
}

// A cell's character as a Unicode code point, for a UTF-8 character typed or
// written as text in a UTF-8 terminal: this bit, the code point in the bits
// below it. Any other cell holds a byte or a curses line-drawing character.
enum : uint32_t { CELL_UNICODE = 0x800000, CELL_CODE = 0x1FFFFF };

// The character of a cell that shows a code point.
inline uint32_t ucell(uint32_t code) {
    return CELL_UNICODE | code;
}

// The virtual screen's cell at column x, row y (1-based, row-major).
inline uint32_t &vscr_at(int x, int y) {
    return vscr[(y - 1) * int(scrwidth) + (x - 1)];
}

// Screen start and output primitives. InitScreen also catches the signals
// that end the program, so that they give the terminal back first.
void InitScreen();
// Gives the terminal back (curses' endwin): every end of the program and every
// hand-over to an external program goes through it.
void EndScreen();
// Catches the signals that end the program without starting the screen (a
// run with no terminal), so that the installer's ending hook still runs
// before the signal ends it.
void catch_ending_signals();
// Brings the terminal up to date now, for what changes while no key is
// waited for (the key reader does it before every wait).
void update_screen();
void gotoxy(int x, int y);
void nocursor();
void cwritexy(int x, int y, const char *text, char attr);
// Writes a text as it was typed (a path): in a UTF-8 terminal a valid UTF-8
// character takes one cell; any other byte takes one, as cwritexy shows it.
void cwritetext(int x, int y, const char *text, char attr);
// True when the terminal takes UTF-8: typed text then comes as UTF-8 too.
bool screen_utf8();
void writechr(int x, int y, unsigned long ch, char attr);
void writeblock(int x, int y, const char *cells, int len);
void tbar(int x1, int y1, int x2, int y2, int attr);
void tattr(int x, int y, char attr);
void tattrbar(int x1, int y1, int x2, int y2, char attr);
void get_attr(int x1, int x2, int y, char *dest);
void tclrscr();
void draw_clock();
void cursorsize(int first, int last);
void getcursorsize(char *first, char *last);
void mode_80x50();
void gettitle(char *buf);
void settitle(const char *title);

// Boxes and frames.
void tbox(int x1, int y1, int x2, int y2, int attr, int unused);
void draw_shaded_box(int x1, int y1, int x2, int y2, int attr, int title_attr, const char *title);
void draw_hline(int x1, int x2, int y, char attr);
void _draw_hline(int x1, int x2, int y, char attr);

// Saving, restoring and scrolling.
void save_scr(unsigned short *x, unsigned short *y, char **block);
void old_scr(unsigned short x, unsigned short y, char **block);
void scroll_up(int x1, int y1, int x2, int y2);
void scroll_down(int x1, int y1, int x2, int y2);

// The idle hook: the clock on the top row and the screen blanker.
void give_timeslice();

// Where the clock reads the time of day; a test may point it elsewhere.
extern time_t (*clock_now)();
