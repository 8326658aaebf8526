// curses.h -- the fuzz targets' stand-in for curses: the calls the key decoder,
// the line editor and the screen primitives make, over a screen of 80x25 cells
// held in memory, and keys that come from the fuzz input instead of a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t chtype;
typedef uint32_t attr_t;
struct WINDOW;

extern WINDOW *stdscr;
extern WINDOW *curscr;
extern int LINES, COLS, COLOR_PAIRS;
extern chtype acs_map[128];

#define ERR (-1)
#define OK 0
#define TRUE 1
#define FALSE 0
#define KEY_RESIZE 0632

#define A_NORMAL 0u
#define A_CHARTEXT 0xFFu
#define A_REVERSE (1u << 18)
#define A_BLINK (1u << 19)
#define A_BOLD (1u << 21)
#define A_ALTCHARSET (1u << 22)
#define COLOR_PAIR(n) ((attr_t)(n) << 8)

#define COLOR_BLACK 0
#define COLOR_RED 1
#define COLOR_GREEN 2
#define COLOR_YELLOW 3
#define COLOR_BLUE 4
#define COLOR_MAGENTA 5
#define COLOR_CYAN 6
#define COLOR_WHITE 7

#define ACS_BOARD (acs_map[(unsigned char)'h'])
#define ACS_LARROW (acs_map[(unsigned char)','])
#define ACS_RARROW (acs_map[(unsigned char)'+'])
#define ACS_CKBOARD (acs_map[(unsigned char)'a'])

// One wide character with its attributes, as wadd_wch takes it.
struct cchar_t {
    attr_t attr;
    wchar_t chars[5];
};

WINDOW *initscr();
bool has_colors();
int setcchar(cchar_t *c, const wchar_t *text, attr_t a, short pair, const void *opts);
int wadd_wch(WINDOW *w, const cchar_t *c);
int endwin();
bool isendwin();
int halfdelay(int tenths);
int noecho();
int start_color();
int init_pair(short pair, short fg, short bg);
int wattr_on(WINDOW *w, attr_t a, void *opts);
int wattr_off(WINDOW *w, attr_t a, void *opts);
int wattr_get(WINDOW *w, attr_t *a, short *pair, void *opts);
int wattr_set(WINDOW *w, attr_t a, short pair, void *opts);
int wmove(WINDOW *w, int y, int x);
int waddnstr(WINDOW *w, const char *s, int n);
int mvwaddnstr(WINDOW *w, int y, int x, const char *s, int n);
int waddch(WINDOW *w, chtype ch);
int werase(WINDOW *w);
int wrefresh(WINDOW *w);
int clearok(WINDOW *w, bool on);
int wgetch(WINDOW *w);
int ungetch(int c);
WINDOW *subwin(WINDOW *parent, int lines, int cols, int y, int x);
int scrollok(WINDOW *w, bool on);
int wscrl(WINDOW *w, int n);
int delwin(WINDOW *w);
int getmaxy(const WINDOW *w);
int getmaxx(const WINDOW *w);
#define getmaxyx(w, y, x) ((y) = getmaxy(w), (x) = getmaxx(w))

// The stand-in's own controls, for the targets.
namespace stub {

// What wgetch hands out, one item at a time.
enum : int { TIMEOUT = -1, RESIZE = -2, HANGUP = -3 };

// Starts a fresh input: the items wgetch will hand out in order.
void feed(const int *items, int n);
// How many items wgetch has taken so far, and how many times it was called.
int taken();
int reads();
// Called when wgetch is asked for more than the input holds; it must not return.
extern void (*exhausted)();
// Called on a HANGUP item: the terminal goes away.
extern void (*hangup)();
// Called at the start of every wgetch: a target's look at the screen while
// the program waits.
extern void (*before_read)();
// An input item that is a resize to lines by cols (1 to 999 each), which
// curses takes in as it hands out KEY_RESIZE.
int resize_item(int lines, int cols);
// The logical cursor of the stand-in screen, and the number of moves that
// fell outside it.
int cursor_y();
int cursor_x();
int bad_moves();

} // namespace stub
