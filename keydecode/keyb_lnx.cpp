// keyb_lnx.cpp -- turns the bytes the terminal sends into DOS-style key codes:
// characters, and 0 followed by a PC scan code for extended keys.
#include "keyb_lnx.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hooks.h"
#include "vars.h"

// The scan code the next sk_getch returns without reading, after the 0 of an
// extended key; -1 when there is none. A scan code of 0 is one like any other.
static int waiting = -1;
// Set when an ESC has been read that starts a new sequence on the next call.
static bool esc_waiting = false;
// Set by Ctrl-X: the next key is an Alt combination.
static int _meta = 0;

static const int esc = 27;

// True when the terminal input is gone (hung up, or at its end): curses then
// reports "no key" at once, for ever. Safe in a signal handler.
bool input_ended() {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    // Readable yet nothing to read: the input is at its end.
    int queued = 0;
    return (p.revents & POLLIN) && (ioctl(0, FIONREAD, &queued) != 0 || queued == 0);
}

void (*resize_hook)() = nullptr;

// Gives the terminal back and ends the program: nobody is left to answer. No
// signal is taken from here on: the run ends with this status.
static void end_of_input() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    endwin();
    fputs("install: terminal input ended\n", stderr);
    exit(1);
}

// One read from curses. A change of the window's size comes as a key code of
// its own: it is no key, it goes to the resize hook and the wait goes on.
static int next_input() {
    int c;
    while ((c = wgetch(stdscr)) == KEY_RESIZE) {
        if (resize_hook)
            resize_hook();
    }
    return c;
}

// Brings the terminal up to date before a wait.
static void refresh_step() {
    if (changed) {
        wrefresh(stdscr);
        changed = 0;
    }
}

// One wait of at most a tenth of a second; a byte that came is pushed back.
static bool byte_available() {
    refresh_step();
    int c = next_input();
    if (c == ERR) {
        if (input_ended())
            end_of_input();
        return false;
    }
    ungetch(c);
    return true;
}

// Waits as long as it takes for a byte and reads it.
static int wait_byte() {
    while (!byte_available()) {
    }
    return next_input() & 0xFF;
}

int sk_kbhit() {
    return byte_available() ? 1 : 0;
}

int chr_in() {
    return (signed char)wait_byte();
}

// Hands out 0 now and the scan code on the next call.
static int extended(int code) {
    waiting = code & 0xFF;
    return 0;
}

// Table of the Alt combinations: the byte after ESC, or the key after Ctrl-X.
static int alt_key(int b) {
    _meta = 0;
    int scan = alt_scan(b);
    if (scan >= 0)
        return extended(scan);
    switch (b) {
    case KEY_CODE_BACKSPACE:
        return extended(SC_ALT_BACKSPACE);
    case KEY_CODE_TAB:
        return extended(SC_ALT_TAB);
    case 10:
        return extended(SC_ALT_ENTER);
    case esc:
        esc_waiting = true;
        return esc;
    }
    return extended(b);
}

// The scan code of ESC [ n ~ (any ending counts).
static int numbered_key(uint32_t n) {
    static const struct {
        uint32_t n;
        int code;
    } numbered[] = {
        {1, 71},   // Home
        {2, 82},   // Insert
        {3, 83},   // Delete
        {4, 79},   // End
        {5, 73},   // Page Up
        {6, 81},   // Page Down
        {23, 133}, // F11
        {24, 134}, // F12
        {25, 86},  // Shift-F3
        {26, 87},  // Shift-F4
        {28, 88},  // Shift-F5
        {29, 89},  // Shift-F6
    };
    for (const auto &k : numbered)
        if (n == k.n)
            return k.code;
    if (n >= 17 && n <= 21)
        return int(n) + 47; // F6 to F10
    if (n >= 31 && n <= 34)
        return int(n) + 59; // Shift-F7 to Shift-F10
    return int((n - 56) & 0xFF);
}

// ESC [ has been read: decodes the rest of the control sequence.
static int control_sequence() {
    if (!byte_available())
        return esc;
    int c = sk_getch();
    switch (c) {
    case 'A':
        return extended(72);
    case 'B':
        return extended(80);
    case 'C':
        return extended(77);
    case 'D':
        return extended(75);
    case '[':
        if (!byte_available())
            return '[';
        c = sk_getch();
        return extended(c >= 'A' && c <= 'E' ? c - 'A' + 59 : c);
    }
    if (c < '0' || c > '9')
        return extended(c & 0xFF);
    // A long number wraps around as 32-bit arithmetic does; only its low
    // byte matters for the unknown ones.
    uint32_t n = 0;
    while (c >= '0' && c <= '9') {
        n = n * 10 + uint32_t(c - '0');
        if (!byte_available())
            return esc;
        c = sk_getch();
    }
    if (n == 34)
        reader_info();
    return extended(numbered_key(n));
}

// ESC has been read: a lone Escape, an Alt key or a control sequence.
static int escape_sequence() {
    int c = next_input();
    if (c == ERR)
        return esc;
    c &= 0xFF;
    if (c != '[')
        return alt_key(c);
    return control_sequence();
}

int sk_getch() {
    if (waiting >= 0) {
        int w = waiting;
        waiting = -1;
        return (signed char)w;
    }
    if (esc_waiting) {
        esc_waiting = false;
        return escape_sequence();
    }
    int b = wait_byte();
    if (b == 24) {
        _meta = 1;
        return 24;
    }
    if (b == 10)
        b = 13;
    if (b == 127)
        return 8;
    if (_meta)
        return (signed char)alt_key(b);
    // Ctrl-@ (Ctrl-Space): a PC gives it as an extended key, so that its 0
    // is followed by a scan code like every other 0.
    if (b == 0)
        return extended(3);
    if (b != esc)
        return (signed char)b;
    return escape_sequence();
}
