// curses.cpp -- the fuzz targets' stand-in for curses: a cursor on a screen of
// 80x25 cells, attributes kept but unused, and wgetch handing out the items
// of the fuzz input, with a resize delivered as curses delivers it: before a
// byte pushed back with ungetch.
#include "curses.h"

#include "term.h"

#include <cstddef>
#include <vector>

namespace {

struct window_state {
    int y = 0, x = 0;
    attr_t attrs = 0;
    short pair = 0;
};

window_state screen;
std::vector<int> items;
size_t next = 0;
std::vector<int> pushed;
int bad = 0;
int calls = 0;

// One cell written: the cursor moves on, wrapping; at the last cell it stays.
int advance() {
    if (screen.x < COLS - 1) {
        screen.x++;
        return OK;
    }
    if (screen.y < LINES - 1) {
        screen.x = 0;
        screen.y++;
        return OK;
    }
    return ERR;
}

} // namespace

WINDOW *stdscr = reinterpret_cast<WINDOW *>(&screen);
WINDOW *curscr = reinterpret_cast<WINDOW *>(&screen);
int LINES = 25, COLS = 80, COLOR_PAIRS = 64;
chtype acs_map[128];

WINDOW *initscr() {
    for (int c = 0; c < 128; c++)
        acs_map[c] = A_ALTCHARSET | chtype(c);
    return stdscr;
}

bool has_colors() {
    return true;
}

int setcchar(cchar_t *c, const wchar_t *text, attr_t a, short, const void *) {
    c->attr = a;
    size_t i = 0;
    for (; i < 4 && text[i]; i++)
        c->chars[i] = text[i];
    c->chars[i] = 0;
    return OK;
}

int wadd_wch(WINDOW *, const cchar_t *) {
    return advance();
}

int endwin() {
    return OK;
}

bool isendwin() {
    return false;
}

int halfdelay(int) {
    return OK;
}

int noecho() {
    return OK;
}

int start_color() {
    return OK;
}

int init_pair(short, short, short) {
    return OK;
}

int wattr_on(WINDOW *, attr_t a, void *) {
    screen.attrs |= a;
    return OK;
}

int wattr_off(WINDOW *, attr_t a, void *) {
    screen.attrs &= ~a;
    return OK;
}

int wattr_get(WINDOW *, attr_t *a, short *pair, void *) {
    *a = screen.attrs;
    *pair = screen.pair;
    return OK;
}

int wattr_set(WINDOW *, attr_t a, short pair, void *) {
    screen.attrs = a;
    screen.pair = pair;
    return OK;
}

int wmove(WINDOW *, int y, int x) {
    if (y < 0 || y >= LINES || x < 0 || x >= COLS) {
        bad++;
        return ERR;
    }
    screen.y = y;
    screen.x = x;
    return OK;
}

int waddnstr(WINDOW *, const char *s, int n) {
    for (int i = 0; (n < 0 || i < n) && s[i]; i++)
        if (advance() == ERR)
            return ERR;
    return OK;
}

int waddch(WINDOW *, chtype) {
    return advance();
}

int werase(WINDOW *) {
    return OK;
}

int wrefresh(WINDOW *) {
    return OK;
}

int clearok(WINDOW *, bool) {
    return OK;
}

// A subwindow: its own cursor, on the one screen.
WINDOW *subwin(WINDOW *, int, int, int, int) {
    return reinterpret_cast<WINDOW *>(new window_state);
}

int scrollok(WINDOW *, bool) {
    return OK;
}

int wscrl(WINDOW *, int) {
    return OK;
}

int delwin(WINDOW *w) {
    if (w != stdscr)
        delete reinterpret_cast<window_state *>(w);
    return OK;
}

int getmaxy(const WINDOW *) {
    return LINES;
}

int getmaxx(const WINDOW *) {
    return COLS;
}

int mvwaddnstr(WINDOW *w, int y, int x, const char *s, int n) {
    if (wmove(w, y, x) == ERR)
        return ERR;
    return waddnstr(w, s, n);
}

// No terminal description: no string, and nothing to put out.
char *tigetstr(const char *) {
    return nullptr;
}

char *tiparm(const char *, ...) {
    return nullptr;
}

int tputs(const char *, int, int (*)(int)) {
    return OK;
}

int wgetch(WINDOW *) {
    calls++;
    if (stub::before_read)
        stub::before_read();
    // A resize reaches curses by a signal: it comes before what was pushed back.
    if (next < items.size() && items[next] <= stub::RESIZE && items[next] != stub::HANGUP) {
        int item = items[next++];
        if (item < stub::RESIZE) {
            LINES = (stub::RESIZE - item) / 1000;
            COLS = (stub::RESIZE - item) % 1000;
        }
        return KEY_RESIZE;
    }
    if (!pushed.empty()) {
        int c = pushed.back();
        pushed.pop_back();
        return c;
    }
    if (next >= items.size())
        stub::exhausted();
    int c = items[next++];
    if (c == stub::HANGUP) {
        stub::hangup();
        return ERR;
    }
    return c == stub::TIMEOUT ? ERR : c;
}

int ungetch(int c) {
    pushed.push_back(c);
    return OK;
}

namespace stub {

void (*exhausted)() = nullptr;
void (*hangup)() = nullptr;
void (*before_read)() = nullptr;

int resize_item(int lines, int cols) {
    return RESIZE - (lines * 1000 + cols);
}

void feed(const int *in, int n) {
    items.assign(in, in + n);
    next = 0;
    pushed.clear();
}

int taken() {
    return int(next);
}

int reads() {
    return calls;
}

int cursor_y() {
    return screen.y;
}

int cursor_x() {
    return screen.x;
}

int bad_moves() {
    return bad;
}

} // namespace stub
