// signals_test.cpp -- a signal that ends the program gives the terminal back
// with the cursor on the last row of the window as it is at that moment.
#include <csignal>
#include <gtest/gtest.h>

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

} // namespace
