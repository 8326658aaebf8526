// boxes.cpp -- frames, shaded boxes with a title, and divider lines.
#include "screen.h"

#include <cstdio>
#include <cstring>
#include <curses.h>

// A line-drawing character of the terminal in use, taken at drawing time.
static unsigned long acs(char c) {
    return (unsigned long)acs_map[(unsigned char)c];
}

void tbox(int x1, int y1, int x2, int y2, int attr, int) {
    if (x2 <= x1)
        return;
    char a = char(attr);
    writechr(x1, y1, acs('l'), a);
    writechr(x2, y1, acs('k'), a);
    for (int x = x1 + 1; x < x2; x++) {
        writechr(x, y1, acs('q'), a);
        writechr(x, y2, acs('q'), a);
    }
    writechr(x1, y2, acs('m'), a);
    writechr(x2, y2, acs('j'), a);
    for (int y = y1 + 1; y < y2; y++) {
        writechr(x1, y, acs('x'), a);
        writechr(x2, y, acs('x'), a);
    }
}

// Recolours a cell to the shadow attribute, keeping its character.
static void shade(int x, int y) {
    writechr(x, y, vscr_at(x, y) & 0xFFFFFF, ATTR_PLAIN);
}

// Halves v rounding down even below zero: -3 gives -((3 + 1) / 2) = -2, where plain division would
// give -1.
static int floor_div2(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

void draw_shaded_box(int x1, int y1, int x2, int y2, int attr, int title_attr, const char *title) {
    int w = int(scrwidth), h = int(scrsize);
    tbox(x1, y1, x2, y2, attr, 0);
    tbar(x1 + 1, y1 + 1, x2 - 1, y2 - 1, attr);
    if (y2 + 1 <= h)
        for (int x = x1 + 2; x <= (x2 + 2 < w ? x2 + 2 : w); x++)
            shade(x, y2 + 1);
    // The side shadow is up to two columns wide and starts one row below the top edge; a box
    // ending at the last column gets none.
    if (x2 + 1 <= w)
        for (int y = y1 + 1; y <= y2; y++)
            for (int x = x2 + 1; x <= (x2 + 2 < w ? x2 + 2 : w); x++)
                shade(x, y);
    if (title) {
        char text[256];
        snprintf(text, sizeof text, " %s ", title);
        int n = int(strlen(text));
        // Counted with its two added blanks, a title of 8 cells in a box from column 2 to 37
        // starts at 2 + 1 + (35 - 8) / 2 = 16. One wider than the box makes the difference
        // negative and starts further left.
        cwritexy(x1 + 1 + floor_div2(x2 - x1 - n), y1, text, char(title_attr));
    }
}

void draw_hline(int x1, int x2, int y, char attr) {
    if (x2 <= x1)
        return;
    writechr(x1, y, acs('t'), attr);
    writechr(x2, y, acs('u'), attr);
    for (int x = x1 + 1; x < x2; x++)
        writechr(x, y, acs('q'), attr);
}

// Unlike draw_hline, sets no tees at the ends and still draws one cell when x1 equals x2.
void _draw_hline(int x1, int x2, int y, char attr) {
    for (int x = x1; x <= x2; x++)
        writechr(x, y, acs('q'), attr);
}
