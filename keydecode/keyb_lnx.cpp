// keyb_lnx.cpp -- turns the bytes the terminal sends into DOS-style key codes:
// characters, and 0 followed by a PC scan code for extended keys.
#include "keyb_lnx.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hooks.h"
#include "termkeys.h"
#include "vars.h"

// The decoder's state between calls.
struct key_state {
    // The scan code the next sk_getch returns without reading, after the 0
    // of an extended key; -1 when there is none. A scan code of 0 is one like
    // any other.
    int waiting;
    // Set when an ESC has been read that starts a new sequence on the next call.
    bool esc_waiting;
    // Set by Ctrl-X: the next key is an Alt combination.
    int _meta;
};

static const key_state start_state = {-1, false, 0};
static key_state ks = start_state;

void reset_keys() {
    ks = start_state;
}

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
[[noreturn]] static void end_of_input() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    endwin();
    fputs("install: terminal input ended\n", stderr);
    exit(1);
}

void (*input_end_hook)() = end_of_input;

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

// One wait of at most the key wait; a byte that came is pushed back.
static bool byte_available() {
    refresh_step();
    int c = next_input();
    if (c == ERR) {
        if (input_ended())
            input_end_hook();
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
    ks.waiting = code & 0xFF;
    return 0;
}

// Table of the Alt combinations: the byte after ESC, or the key after Ctrl-X.
// The key decoder's fuzz model (fuzz/key_decoder.cpp) restates it, and the
// byte rules of sk_getch, on purpose: change them together.
static int alt_key(int b) {
    ks._meta = 0;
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
        ks.esc_waiting = true;
        return esc;
    }
    return extended(b);
}

// The bytes of a control sequence (ECMA-48): parameter bytes 0x30 to 0x3F,
// intermediate bytes 0x20 to 0x2F, and one final byte 0x40 to 0x7E.
static bool parameter_byte(int c) {
    return c >= 0x30 && c <= 0x3F;
}
static bool inner_byte(int c) {
    return c >= 0x20 && c <= 0x3F;
}
static bool final_byte(int c) {
    return c >= 0x40 && c <= 0x7E;
}

// Reads a sequence to its end, each byte within the key wait of the one
// before: the bytes after ESC [ (ESC O: parameter bytes only), and the
// final byte. A byte that can't be part of it ends it unread, and the final
// byte is then -1. False when the wait ran out first.
static bool read_sequence(key_seq &s) {
    for (;;) {
        if (!byte_available())
            return false;
        int c = next_input() & 0xFF;
        if (final_byte(c) || (c == '$' && rxvt_ending(s))) {
            s.final = c;
            return true;
        }
        if (!(s.intro == '[' ? inner_byte(c) : parameter_byte(c))) {
            ungetch(c);
            s.final = -1;
            return true;
        }
        seq_add(s, c);
    }
}

// The codes of a key the sequence tables gave.
static int key_codes(term_key k) {
    if (!k.extended)
        return k.code;
    if (k.reader_info)
        reader_info();
    return extended(k.code);
}

// ESC [ [ has been read: the console's F1 to F5 (ESC [ [ A to E); any other
// code after it is itself the scan code.
static int console_function_key() {
    if (!byte_available())
        return '[';
    int c = sk_getch();
    return extended(c >= 'A' && c <= 'E' ? c - 'A' + SC_F1 : c);
}

// ESC [ has been read: the rest of the control sequence, read whole.
static int control_sequence() {
    key_seq s = seq_start('[');
    if (!read_sequence(s))
        return esc;
    if (s.length == 0 && s.final == '[')
        return console_function_key();
    // A byte right after ESC [ that starts no sequence is read as a key of
    // its own, and its code is the scan code.
    if (s.length == 0 && s.final < 0)
        return extended(sk_getch());
    return key_codes(sequence_key(s));
}

// ESC O has been read: a key in application mode (SS3), or Alt-O when
// nothing of a sequence follows.
static int ss3_sequence() {
    key_seq s = seq_start('O');
    bool whole = read_sequence(s);
    if (s.length == 0 && (!whole || s.final < 0))
        return alt_key('O');
    if (!whole)
        return esc;
    return key_codes(sequence_key(s));
}

// ESC has been read: a lone Escape, an Alt key or a control sequence.
static int escape_sequence() {
    int c = next_input();
    if (c == ERR)
        return esc;
    c &= 0xFF;
    if (c == '[')
        return control_sequence();
    if (c == 'O')
        return ss3_sequence();
    return alt_key(c);
}

int sk_getch() {
    if (ks.waiting >= 0) {
        int w = ks.waiting;
        ks.waiting = -1;
        return (signed char)w;
    }
    if (ks.esc_waiting) {
        ks.esc_waiting = false;
        return escape_sequence();
    }
    int b = wait_byte();
    if (b == KEY_CODE_CTRL_X) {
        ks._meta = 1;
        return KEY_CODE_CTRL_X;
    }
    if (b == 10)
        b = KEY_CODE_ENTER;
    if (b == 127)
        return KEY_CODE_BACKSPACE;
    if (ks._meta)
        return (signed char)alt_key(b);
    // Ctrl-@ (Ctrl-Space): a PC gives it as an extended key, so that its 0
    // is followed by a scan code like every other 0.
    if (b == 0)
        return extended(SC_CTRL_AT);
    if (b != esc)
        return (signed char)b;
    return escape_sequence();
}
