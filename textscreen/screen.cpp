// screen.cpp -- the screen model: curses start, attribute bytes, the output
// primitives that draw on stdscr and record every cell in the virtual screen.
#include "screen.h"

#include "charset.h"
#include "clock.h"
#include "keyb_lnx.h"
#include "signals.h"
#include "utf8ctype.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <wchar.h>

// The virtual screen's block holds this many cells, whatever part is used.
static const int vscr_cells = 8000;

// PC colour number to curses colour.
static short pc_colors[8];

// True when the terminal takes UTF-8: each cell's PC character then goes out
// as its Unicode form; otherwise bytes go out as they are.
static bool unicode_out = false;

// True on a terminal without colours: attributes then show through reverse
// video, bold and blink alone.
static bool mono = false;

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

// True while the window curses draws in is smaller than the logical screen.
static bool smaller_than_screen() {
    return LINES < int(scrsize) || COLS < int(scrwidth);
}

// True while the terminal's window is too small for the screen and could be
// made larger: output that goes to no terminal has no window (curses then
// takes its size from the terminal's description).
static bool window_too_small() {
    return smaller_than_screen() && isatty(STDOUT_FILENO);
}

// Splits a text into lines of at most width characters at its blanks; a word
// longer than a line is cut.
static std::vector<std::string> wrapped(const std::string &text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(i, end - i);
        i = end + 1;
        if (!line.empty() && int(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        while (int(line.size()) > width) {
            lines.push_back(line.substr(0, size_t(width)));
            line.erase(0, size_t(width));
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The terminal while its window is too small for the screen: cleared, with a
// request for the size needed and the size it has, centred (cut in a window
// too small even for that). Neither the virtual screen nor the cursor record
// changes.
static void show_size_request() {
    char text[96];
    snprintf(text, sizeof text, "Please make the window at least %ux%u (it is now %dx%d)", scrwidth,
             scrsize, COLS, LINES);
    auto lines = wrapped(text, COLS > 0 ? COLS : 1);
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    werase(stdscr);
    int top = (LINES - int(lines.size())) / 2;
    if (top < 0)
        top = 0;
    for (int i = 0; i < int(lines.size()) && top + i < LINES; i++)
        mvwaddnstr(stdscr, top + i, (COLS - int(lines[size_t(i)].size())) / 2,
                   lines[size_t(i)].c_str(), -1);
    clearok(curscr, TRUE);
    wrefresh(stdscr);
}

// Waits while the window is too small, showing the request again after every
// change of size. What is typed meanwhile is read and dropped: no key reaches
// the program. Returns once the window is large enough, or when the terminal's
// input has ended (the key reader then ends the run as it always does).
static void wait_for_room() {
    attr_t attrs;
    short pair;
    wattr_get(stdscr, &attrs, &pair, nullptr);
    while (window_too_small()) {
        show_size_request();
        int c;
        while ((c = wgetch(stdscr)) != KEY_RESIZE)
            if (c == ERR && input_ended()) {
                wattr_set(stdscr, attrs, pair, nullptr);
                return;
            }
        signals_resized();
    }
    wattr_set(stdscr, attrs, pair, nullptr);
}

// The terminal after its window changed size: while it is smaller than the
// logical screen it asks for more room (and takes no key); once it holds the
// whole screen again, every cell is drawn afresh from the virtual screen and
// the cursor goes back where it was. The virtual screen keeps everything for
// the repaint.
static void screen_resized() {
    signals_resized();
    if (!vscr)
        return;
    wait_for_room();
    if (smaller_than_screen())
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

// True when the background of an attribute byte is one of the PC's light
// colours (green, cyan, brown, light grey), as bars and highlights have.
static bool light_background(unsigned char a) {
    static const unsigned light = 1u << 2 | 1u << 3 | 1u << 6 | 1u << 7;
    return (light >> ((a >> 4) & 7)) & 1;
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
    // Without colours a light background shows as reverse video; pair 0
    // keeps what is in force, as it keeps the pair on a colour terminal.
    if (mono && pair_of(a) != 0) {
        if (light_background(a))
            on |= A_REVERSE;
        else
            wattr_off(stdscr, A_REVERSE, nullptr);
    }
    if (a & 0x08)
        on |= A_BOLD;
    if (a & 0x80)
        on |= A_BLINK;
    wattr_on(stdscr, on, nullptr);
    changed = 1;
}

// True when the locale the environment names for the character type is a
// UTF-8 one, installed or not.
static bool utf8_named() {
    static const char *const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *v = nullptr;
    for (const char *name : names)
        if (!v || !*v)
            v = getenv(name);
    return v && (strcasestr(v, "UTF-8") || strcasestr(v, "UTF8"));
}

// Takes the character type from the environment when it is UTF-8; any other
// leaves the C locale, in which bytes reach the terminal unchanged.
static void pick_charset() {
    // A UTF-8 locale that is not installed here (as a remote login may pass
    // on), or whose files the C library can't read, still means a UTF-8
    // terminal: C.UTF-8 then, the system's or the one the program carries.
    if (!setlocale(LC_CTYPE, "") && utf8_named() && !setlocale(LC_CTYPE, "C.UTF-8"))
        carried_utf8();
    unicode_out = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!unicode_out)
        setlocale(LC_CTYPE, "C");
}

// Enters curses mode with the half-delay key wait, defines colour pairs 1 to 63
// and gets the virtual screen.
void InitScreen() {
    static const short order[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    for (int i = 0; i < 8; i++)
        pc_colors[i] = order[i];
    pick_charset();
    start_curses();
    mono = !has_colors();
    resize_hook = screen_resized;
    halfdelay(key_wait_tenths);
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
    // A window too small for the screen first asks for room; the program
    // then draws on a terminal that holds it all.
    if (window_too_small()) {
        wait_for_room();
        clearok(curscr, TRUE);
    }
    changed = 1;
}

bool screen_utf8() {
    return unicode_out;
}

void update_screen() {
    wrefresh(stdscr);
    changed = 0;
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

// Adds one Unicode character at the curses cursor in the window's attributes.
static int add_wide(uint32_t code) {
    wchar_t text[2] = {wchar_t(code), 0};
    cchar_t c;
    setcchar(&c, text, A_NORMAL, 0, nullptr);
    return wadd_wch(stdscr, &c);
}

// A code point as the terminal shows it: one that does not take exactly one
// column there (wide, combining, a control) would move everything after it,
// so it shows as the replacement character.
static int add_code(uint32_t code) {
    if (!unicode_out)
        return waddch(stdscr, '?');
    if (wcwidth(wchar_t(code)) != 1)
        code = 0xFFFD;
    return add_wide(code);
}

// Puts a cell's character on stdscr at the cursor: a byte 0-255, a code
// point (a typed character), or a curses character with attribute bits (line
// drawing). How a cell's character reaches the terminal is decided here alone
// (tbar's blanks need no deciding). ERR where curses refuses the cell.
static int put_char(uint32_t v) {
    if (v <= 0xFF) {
        // A UTF-8 terminal gets the PC character, one cell for every byte.
        if (unicode_out && (v < 0x20 || v >= 0x7F))
            return add_wide(pc_unicode((unsigned char)v));
        // Wide curses takes a byte from 160 up as itself only as a character.
        if (!unicode_out && v >= 0xA0)
            return add_wide(v);
        return waddch(stdscr, chtype(v));
    }
    if (v & CELL_UNICODE)
        return add_code(v & CELL_CODE);
    // Line drawing goes out as Unicode too, not through a character-set
    // switch, which some UTF-8 terminals ignore.
    if (unicode_out && (v & A_ALTCHARSET))
        if (uint32_t u = acs_unicode((unsigned char)(v & A_CHARTEXT)))
            return add_wide(u);
    return waddch(stdscr, chtype(v));
}

// The cell character of the text at p, and in *n the bytes it takes: in a
// UTF-8 terminal, as text, a valid UTF-8 character is one code point cell;
// anything else is one byte.
static uint32_t text_cell(const char *p, bool as_text, int *n) {
    const unsigned char *u = (const unsigned char *)p;
    uint32_t code;
    *n = as_text && unicode_out ? utf8_scan(u, int(strnlen(p, 4)), &code) : -1;
    if (*n > 1)
        return ucell(code);
    *n = 1;
    return *u;
}

// Writes a text from a cell onward, byte by byte or as text.
static void write_text(int x, int y, const char *text, char attr, bool as_text) {
    apply_attr(attr);
    wmove(stdscr, y - 1, x - 1);
    // As with a whole string, output stops at the first cell curses refuses.
    bool out = true;
    uint32_t *cell = &vscr_at(x, y);
    int n;
    for (const char *p = text; *p; p += n) {
        uint32_t c = text_cell(p, as_text, &n);
        if (out && put_char(c) == ERR)
            out = false;
        *cell++ = vcell(attr, c);
    }
    cursor_after(x, y, cell - &vscr_at(x, y));
}

// Writes a text from a cell onward; past the right edge it goes on in the next row.
void cwritexy(int x, int y, const char *text, char attr) {
    write_text(x, y, text, attr, false);
}

void cwritetext(int x, int y, const char *text, char attr) {
    write_text(x, y, text, attr, true);
}

// Writes one character: a byte (sign-extended ones too) or a line-drawing
// character, which the virtual screen keeps whole.
void writechr(int x, int y, unsigned long ch, char attr) {
    apply_attr(attr);
    wmove(stdscr, y - 1, x - 1);
    long v = long(int32_t(uint32_t(ch)));
    uint32_t c = v < 0 ? uint32_t(v & 0xFF) : uint32_t(v);
    put_char(c);
    vscr_at(x, y) = vcell(attr, c);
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
    wattr_off(stdscr, A_BOLD | A_BLINK | A_REVERSE, nullptr);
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
