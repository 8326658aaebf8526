// signals_test.cpp -- a signal that ends the program gives the terminal back
// (its modes, its own screen, the cursor on the last row of the window as it
// is at that moment) and still ends the program by that signal.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;

namespace {

// Draws a line and waits for keys until a signal ends it.
QM_SCENARIO(wait_for_signal) {
    InitScreen();
    cwritexy(1, 1, "waiting", 0x07);
    for (;;)
        sk_getch();
}

TEST(Signals, LeaveSequencePutsTheCursorOnTheWindowsLastRowAfterAResize) {
    // Each size is reached through another of another height first, so that
    // only the last change can give the row expected; a window too small
    // for the screen waits for room and takes its changes itself.
    const struct {
        int via_rows, via_cols, rows, cols;
    } sizes[] = {{27, 85, 30, 90}, {27, 85, 20, 60}, {20, 60, 22, 70}, {20, 60, 25, 80}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
        TempDir dir;
        auto t = start_scenario("wait_for_signal", dir);
        ASSERT_TRUE(t->settle());
        t->resize(s.via_rows, s.via_cols);
        ASSERT_TRUE(t->settle());
        t->resize(s.rows, s.cols);
        ASSERT_TRUE(t->settle());
        ASSERT_EQ(kill(t->pid(), SIGTERM), 0);
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(t->end_signal(), SIGTERM);
        // What the handler wrote ends by leaving the terminal's own screen;
        // the last cursor move before that goes to the last row.
        const std::string &out = t->output();
        const size_t leave = out.rfind("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos);
        std::string last;
        for (size_t at = out.find("\x1b["); at < leave; at = out.find("\x1b[", at + 1)) {
            size_t end = out.find_first_not_of("0123456789;", at + 2);
            if (end != std::string::npos && out[end] == 'H' && out.find(';', at) < end)
                last = out.substr(at, end + 1 - at);
        }
        EXPECT_EQ(last, "\x1b[" + std::to_string(s.rows) + ";1H");
        EXPECT_FALSE(t->on_altscreen());
    }
}

// Draws in colour and waits for keys until a signal ends it; the signals
// that dump core leave no core file behind.
QM_SCENARIO(colour_wait_for_signal) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    InitScreen();
    tclrscr();
    draw_shaded_box(10, 5, 50, 12, 0x1F, 0x1E, "Waiting");
    for (;;)
        sk_getch();
}

// Every signal whose default action ends a program, sent while curses has
// the terminal: the terminal comes back in the modes it had before (lines
// edited and echoed, signals from keys, line ends translated) and on its own
// screen, and the program still ends by that very signal, as its parent sees.
TEST(Signals, EveryEndingSignalGivesTheTerminalBackAndEndsByIt) {
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                           SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        auto t = start_scenario("colour_wait_for_signal", dir);
        ASSERT_TRUE(t->settle());
        ASSERT_TRUE(t->on_altscreen());
        struct termios raw = t->modes();
        ASSERT_FALSE(raw.c_lflag & ICANON) << "curses did not take the terminal";
        ASSERT_EQ(kill(t->pid(), sig), 0);
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(t->end_signal(), sig);
        EXPECT_EQ(t->status(), 128 + sig);
        EXPECT_FALSE(t->on_altscreen());
        struct termios m = t->modes();
        EXPECT_TRUE(m.c_lflag & ICANON);
        EXPECT_TRUE(m.c_lflag & ECHO);
        EXPECT_TRUE(m.c_lflag & ISIG);
        EXPECT_TRUE(m.c_iflag & ICRNL);
        EXPECT_TRUE(m.c_oflag & ONLCR);
    }
}

} // namespace
