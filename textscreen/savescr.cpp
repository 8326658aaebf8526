// savescr.cpp -- saving and restoring the whole screen for pop-ups, and
// scrolling a region of it by one line.
#include "screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <new>

static size_t used_cells() {
    return size_t(scrwidth) * scrsize;
}

void save_scr(unsigned short *, unsigned short *, char **block) {
    uint32_t *b = new (std::nothrow) uint32_t[used_cells()];
    if (!b) {
        // The terminal is given back before the message, so that it is seen.
        if (!isendwin())
            EndScreen();
        fputs("\nNot enough memory!\n", stdout);
        exit(1);
    }
    memcpy(b, vscr, used_cells() * sizeof *b);
    *block = reinterpret_cast<char *>(b);
}

void old_scr(unsigned short, unsigned short, char **block) {
    if (!*block)
        return;
    uint32_t *b = reinterpret_cast<uint32_t *>(*block);
    memcpy(vscr, b, used_cells() * sizeof *b);
    delete[] b;
    *block = nullptr;
    for (int y = 1; y <= int(scrsize); y++)
        for (int x = 1; x <= int(scrwidth); x++) {
            uint32_t c = vscr_at(x, y);
            writechr(x, y, c & 0xFFFFFF, char(c >> 24));
        }
    if (showclock)
        draw_clock();
    changed = 0;
    wrefresh(stdscr);
}

// Scrolls the region on the terminal through a subwindow, by n lines.
static void scroll_region(int x1, int y1, int x2, int y2, int n) {
    WINDOW *w = subwin(stdscr, y2 - y1 + 1, x2 - x1 + 1, y1 - 1, x1 - 1);
    if (!w)
        return;
    scrollok(w, TRUE);
    wscrl(w, n);
    wrefresh(w);
    delwin(w);
}

static void copy_row(int x1, int x2, int from, int to) {
    uint32_t *cells = vscr + (x1 - 1);
    memmove(cells + (to - 1) * int(scrwidth), cells + (from - 1) * int(scrwidth),
            size_t(x2 - x1 + 1) * sizeof *cells);
}

void scroll_up(int x1, int y1, int x2, int y2) {
    scroll_region(x1, y1, x2, y2, 1);
    for (int y = y1; y < y2; y++)
        copy_row(x1, x2, y + 1, y);
}

void scroll_down(int x1, int y1, int x2, int y2) {
    scroll_region(x1, y1, x2, y2, -1);
    for (int y = y2; y > y1; y--)
        copy_row(x1, x2, y - 1, y);
}
