// signals.cpp -- gives the terminal back when a signal ends the program: the
// terminal's modes as curses found them and the sequences that leave its
// screen are kept while curses is up, and the handler puts them back with
// tcsetattr and write (both safe inside a handler) before it lets the signal
// end the program as it would have.
#include "screen.h"

#include "hooks.h"
#include "keyb_lnx.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

// The signals whose default action ends the program and that may be caught.
static const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                             SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Set while curses owns the terminal: only then is there anything to give back.
static volatile sig_atomic_t curses_up = 0;

// The terminal's modes before curses changed them, on the descriptor curses
// sets them through (standard output, when it is a terminal).
static bool modes_kept = false;
static struct termios found_modes;

// What curses writes when it gives the terminal back: attributes off, the
// cursor to the last row and visible, the terminal's own screen again. It
// names the last row of the window as it is now, so it is written again
// after every change of the window's size: into the buffer the handler is
// not reading, which then becomes the one it reads.
struct leave_buf {
    char seq[512];
    size_t len;
};
static leave_buf leave_bufs[2];
static volatile sig_atomic_t leave_cur = 0;

static void ending_set(sigset_t *set) {
    sigemptyset(set);
    for (int sig : ending)
        sigaddset(set, sig);
}

// Holds the ending signals back while curses changes hands; old gets the mask.
static void hold_signals(sigset_t *old) {
    sigset_t set;
    ending_set(&set);
    sigprocmask(SIG_BLOCK, &set, old);
}

// The handler of every ending signal. A hang-up of a terminal that is really
// gone only interrupts the wait: the key reader then finds the input ended
// and ends the run itself. Otherwise the terminal is given back, if curses
// has it, and the signal ends the program by its default action, so that
// the status still tells the signal.
static void give_back(int sig) {
    int saved = errno;
    if (sig == SIGHUP && input_ended()) {
        errno = saved;
        return;
    }
    if (curses_up) {
        const leave_buf &leave = leave_bufs[leave_cur];
        for (size_t done = 0; done < leave.len;) {
            ssize_t w = write(1, leave.seq + done, leave.len - done);
            if (w <= 0 && errno != EINTR)
                break;
            if (w > 0)
                done += size_t(w);
        }
        if (modes_kept)
            tcsetattr(1, TCSADRAIN, &found_modes);
    }
    if (void (*hook)() = ending_hook)
        hook();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Catches every ending signal that is not ignored. Done before curses starts,
// so that curses leaves SIGINT and SIGTERM to this handler.
static void catch_signals() {
    struct sigaction sa = {};
    sa.sa_handler = give_back;
    ending_set(&sa.sa_mask);
    for (int sig : ending) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void catch_ending_signals() {
    sigset_t old;
    hold_signals(&old);
    catch_signals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The buffer the leave sequence is being written into.
static leave_buf *leave_next = &leave_bufs[0];

// Appends one character of a terminal string to the leave sequence.
static int add_leave_char(int c) {
    if (leave_next->len < sizeof leave_next->seq)
        leave_next->seq[leave_next->len++] = char(c);
    return c;
}

static void add_leave(const char *cap) {
    if (cap && cap != (const char *)-1)
        tputs(cap, 1, add_leave_char);
}

// Takes the terminal's sequences for leaving curses from its description.
static void keep_leave_sequence() {
    int next = 1 - leave_cur;
    leave_next = &leave_bufs[next];
    leave_next->len = 0;
    add_leave(tigetstr("sgr0"));
    const char *cup = tigetstr("cup");
    if (cup && cup != (const char *)-1)
        add_leave(tiparm(cup, LINES - 1, 0));
    add_leave(tigetstr("cnorm"));
    add_leave(tigetstr("rmcup"));
    add_leave_char('\r');
    add_leave(tigetstr("rmkx"));
    leave_cur = next;
}

void signals_resized() {
    if (curses_up)
        keep_leave_sequence();
}

void start_curses() {
    sigset_t old;
    hold_signals(&old);
    catch_signals();
    static bool first = true;
    if (first) {
        modes_kept = isatty(1) && tcgetattr(1, &found_modes) == 0;
    }
    if (!initscr())
        exit(1);
    if (first)
        keep_leave_sequence();
    first = false;
    curses_up = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void EndScreen() {
    sigset_t old;
    hold_signals(&old);
    endwin();
    curses_up = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
