// screen.cpp -- the screen model: curses start, attribute bytes, the output
// primitives that draw on stdscr and record every cell in the virtual screen.
#include "screen.h"

#include "clock.h"
#include "keyb_lnx.h"
#include "signals.h"

#include <cstdio>
#include <cstdlib>
#include <curses.h>

// The virtual screen's block holds this many cells, whatever part is used.
static const int vscr_cells = 8000;

// PC colour number to curses colour.
static short pc_colors[8];

// The time of day the program reads unless a test says otherwise.
static time_t real_now() {
    return time(nullptr);
}

time_t (*clock_now)() = real_now;

// Where the curses cursor stands after the output so far, on a screen of the
// logical size: every primitive keeps it, so that the repaint after a change
// of the window's size can put the cursor back, whatever a smaller window
// did to the curses cursor meanwhile.
static int cursor_x = 1, cursor_y = 1;

// The cursor after n cells written from (x, y): on along the row and into the
// next ones; the last cell of the screen holds it.
static void cursor_after(int x, int y, long n) {
    long p = long(y - 1) * long(scrwidth) + (x - 1) + n;
    long last = long(scrwidth) * long(scrsize) - 1;
    if (p > last)
        p = last;
    if (p < 0)
        p = 0;
    cursor_x = int(p % long(scrwidth)) + 1;
    cursor_y = int(p / long(scrwidth)) + 1;
}

// The terminal after its window changed size: once it holds the whole logical
// screen again, every cell is drawn afresh from the virtual screen and the
// cursor goes back where it was. While it is smaller nothing is drawn; the
// virtual screen keeps everything for the repaint.
static void screen_resized() {
    if (!vscr || LINES < int(scrsize) || COLS < int(scrwidth))
        return;
    attr_t attrs;
    short pair;
    wattr_get(stdscr, &attrs, &pair, nullptr);
    int x = cursor_x, y = cursor_y;
    for (int row = 1; row <= int(scrsize); row++)
        for (int col = 1; col <= int(scrwidth); col++) {
            uint32_t c = vscr_at(col, row);
            writechr(col, row, c & 0xFFFFFF, char(c >> 24));
        }
    // The attribute in force stays what the program last set: a byte whose
    // pair is 0 goes on showing in it.
    wattr_set(stdscr, attrs, pair, nullptr);
    cursor_x = x;
    cursor_y = y;
    wmove(stdscr, y - 1, x - 1);
    // The terminal may show anything after the change: it is cleared and drawn whole.
    clearok(curscr, TRUE);
    wrefresh(stdscr);
    changed = 0;
}

// The colour pair of an attribute byte: foreground bits 0-2, background 4-6.
static short pair_of(unsigned char a) {
    return short((a & 7) | (((a >> 4) & 7) << 3));
}

// Sets stdscr's attributes for an attribute byte. A byte whose pair is 0
// leaves the colour pair in force and changes only bold and blink.
static void apply_attr(char attr) {
    unsigned char a = (unsigned char)attr;
    if (!(a & 0x08))
        wattr_off(stdscr, A_BOLD, nullptr);
    if (!(a & 0x80))
        wattr_off(stdscr, A_BLINK, nullptr);
    attr_t on = COLOR_PAIR(pair_of(a));
    if (a & 0x08)
        on |= A_BOLD;
    if (a & 0x80)
        on |= A_BLINK;
    wattr_on(stdscr, on, nullptr);
    changed = 1;
}

// Enters curses mode with the half-delay key wait, defines colour pairs 1 to 63
// and gets the virtual screen.
void InitScreen() {
    static const short order[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    for (int i = 0; i < 8; i++)
        pc_colors[i] = order[i];
    start_curses();
    resize_hook = screen_resized;
    halfdelay(1);
    noecho();
    start_color();
    for (int p = 1; p < COLOR_PAIRS && p < 64; p++)
        init_pair(short(p), pc_colors[p & 7], pc_colors[p >> 3]);
    // The block is kept across repeated calls; a fresh one starts cleared.
    if (!vscr) {
        vscr = static_cast<uint32_t *>(malloc(vscr_cells * sizeof *vscr));
        if (!vscr) {
            EndScreen();
            fputs("\nNot enough memory!\n", stdout);
            exit(1);
        }
        for (int i = 0; i < vscr_cells; i++)
            vscr[i] = vcell(ATTR_PLAIN, ' ');
    }
    changed = 1;
}

// Moves the logical and the curses cursor.
void gotoxy(int x, int y) {
    wherex = x;
    wherey = y;
    wmove(stdscr, y - 1, x - 1);
    cursor_after(x, y, 0);
    changed = 1;
}

// Parks the cursor in the top-left cell, out of the way.
void nocursor() {
    wherex = 1;
    wherey = 1;
    wmove(stdscr, 0, 0);
    cursor_after(1, 1, 0);
    changed = 1;
}

// Writes a text from a cell onward; past the right edge it goes on in the next row.
void cwritexy(int x, int y, const char *text, char attr) {
    apply_attr(attr);
    wmove(stdscr, y - 1, x - 1);
    waddnstr(stdscr, text, -1);
    uint32_t *cell = &vscr_at(x, y);
    for (const char *p = text; *p; p++)
        *cell++ = vcell(attr, (unsigned char)*p);
    cursor_after(x, y, cell - &vscr_at(x, y));
}

// Writes one character: a byte (sign-extended ones too) or a line-drawing
// character, which the virtual screen keeps whole.
void writechr(int x, int y, unsigned long ch, char attr) {
    apply_attr(attr);
    wmove(stdscr, y - 1, x - 1);
    long v = long(int32_t(uint32_t(ch)));
    if (v < 0 || (v >= 128 && v <= 255)) {
        char byte[2] = {char(v & 0xFF), 0};
        waddnstr(stdscr, byte, 1);
        vscr_at(x, y) = vcell(attr, uint32_t(v & 0xFF));
    } else {
        waddch(stdscr, chtype(v));
        vscr_at(x, y) = vcell(attr, uint32_t(v));
    }
    cursor_after(x, y, 1);
}

// Writes whole pairs only: a lone last byte of an odd length has no
// attribute within the block.
void writeblock(int x, int y, const char *cells, int len) {
    for (; len > 1; len -= 2, cells += 2, x++)
        writechr(x, y, (unsigned long)(long)cells[0], cells[1]);
}

// Fills a rectangle, both corners included, with blanks in the attribute.
void tbar(int x1, int y1, int x2, int y2, int attr) {
    apply_attr(char(attr));
    char row[256];
    int n = x2 - x1 + 1;
    if (n < 0)
        n = 0;
    if (n > 255)
        n = 255;
    for (int i = 0; i < n; i++)
        row[i] = ' ';
    row[n] = 0;
    for (int y = y1; y <= y2; y++) {
        wmove(stdscr, y - 1, x1 - 1);
        waddnstr(stdscr, row, -1);
        for (int x = x1; x <= x2; x++)
            vscr_at(x, y) = vcell(char(attr), ' ');
        cursor_after(x1, y, n);
    }
}

// Recolours a cell, keeping the character the virtual screen holds there.
void tattr(int x, int y, char attr) {
    writechr(x, y, vscr_at(x, y) & 0xFFFFFF, attr);
}

// Recolours a rectangle; its right edge is kept on the screen.
void tattrbar(int x1, int y1, int x2, int y2, char attr) {
    if (x2 > int(scrwidth))
        x2 = int(scrwidth);
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            tattr(x, y, attr);
}

// Copies the attributes of a run of cells of a row, without a terminator.
void get_attr(int x1, int x2, int y, char *dest) {
    for (int x = x1; x <= x2; x++)
        *dest++ = char(vscr_at(x, y) >> 24);
}

// Clears the screen and the virtual screen, and puts it on the terminal at once.
void tclrscr() {
    changed = 0;
    wattr_off(stdscr, A_BOLD | A_BLINK, nullptr);
    wattr_on(stdscr, COLOR_PAIR(pair_of(ATTR_PLAIN)), nullptr);
    werase(stdscr);
    wmove(stdscr, 0, 0);
    cursor_after(1, 1, 0);
    wrefresh(stdscr);
    for (uint32_t i = 0; i < scrwidth * scrsize; i++)
        vscr[i] = vcell(ATTR_PLAIN, ' ');
}

void write_clock_time(const struct tm *t) {
    char buf[32];
    snprintf(buf, sizeof buf, " %02d:%02d:%02d ", t->tm_hour, t->tm_min, t->tm_sec);
    cwritexy(int(scrwidth) - 10, 1, buf, char(clockcolor));
}

void write_clock_date(const struct tm *t) {
    char buf[32];
    snprintf(buf, sizeof buf, " %02d-%02d-%02d ", t->tm_mon + 1, t->tm_mday, t->tm_year % 100);
    cwritexy(2, 1, buf, char(clockcolor));
}

// Draws time and date on the top row while the clock switch is on.
void draw_clock() {
    if (!(setup.flags & SETUP_CLOCK))
        return;
    time_t now = clock_now();
    struct tm *t = localtime(&now);
    write_clock_time(t);
    write_clock_date(t);
}

// A terminal's cursor shape can't be set: these keep the PC interface.
void cursorsize(int, int) {}

void getcursorsize(char *, char *) {}

// The logical screen stays 80 by 25.
void mode_80x50() {}

void gettitle(char *buf) {
    buf[0] = 0;
}

void settitle(const char *) {}
