// resize_test.cpp -- the text screen when the terminal's window changes size:
// while it is smaller the terminal asks for room and no key gets through; once
// it is back to the full size the screen is repainted cell for cell from the
// virtual screen, with the cursor where it was; drawing while it is smaller
// leaves the virtual screen as drawing at the full size does.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <time.h>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;
using kit::Screen;

namespace {

// The screen the resize tests start from: the pattern, a framed box with a
// line in it, and the cursor inside the box.
void resize_screen() {
    kit::fill_pattern();
    draw_shaded_box(10, 5, 40, 12, 0x1E, 0x1F, "Resized");
    cwritexy(12, 7, "text in the box", char(0x9F));
    gotoxy(33, 9);
}

// What the program draws on a 'd': text beyond a small window's edges, a
// region scrolled, a pop-up saved and restored, a line character, and the
// cursor put down there too.
void draw_more() {
    cwritexy(50, 20, "drawn further down", 0x4E);
    scroll_up(5, 3, 60, 8);
    tbar(5, 8, 60, 8, 0x10);
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    tbar(1, 1, 80, 25, 0x07);
    old_scr(sx, sy, &block);
    writechr(70, 24, (unsigned long)acs_map['x'], 0x71);
    gotoxy(66, 21);
}

// True once the terminal's window is smaller than the screen (whatever
// curses has seen of it so far).
bool window_shrunk() {
    winsize ws{};
    return ioctl(0, TIOCGWINSZ, &ws) == 0 && (ws.ws_row < 25 || ws.ws_col < 80);
}

// Waits for keys, reporting each; 'd' draws more, 'w' draws more once the
// window has become smaller (before curses reads the change), 'q' dumps the
// virtual screen and ends.
QM_SCENARIO(resize) {
    InitScreen();
    resize_screen();
    kit::report_acs();
    for (;;) {
        int c = sk_getch();
        qmtest::report("key %d", c);
        if (c == 'd')
            draw_more();
        if (c == 'w') {
            const timespec ms = {0, 1000000};
            while (!window_shrunk())
                nanosleep(&ms, nullptr);
            draw_more();
        }
        if (c == 'q')
            break;
    }
    kit::report_cells("cells");
    EndScreen();
}

struct Snapshot {
    std::vector<TermCell> cells;
    int cursor_x = 0, cursor_y = 0;
};

// The logical screen's 80x25 cells as the terminal shows them, and the cursor.
Snapshot snapshot(const Term &t) {
    Snapshot s;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            s.cells.push_back(t.cell(x, y));
    s.cursor_x = t.cursor_x();
    s.cursor_y = t.cursor_y();
    return s;
}

// The cells that differ between two snapshots, at most ten of them.
std::string differences(const Snapshot &a, const Snapshot &b) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < a.cells.size(); i++) {
        const TermCell &p = a.cells[i], &q = b.cells[i];
        if (p.ch == q.ch && p.fg == q.fg && p.bg == q.bg && p.bold == q.bold && p.blink == q.blink)
            continue;
        if (n++ < 10)
            out += "(" + std::to_string(i % 80 + 1) + "," + std::to_string(i / 80 + 1) +
                   ") was U+" + std::to_string(p.ch) + " now U+" + std::to_string(q.ch) + "\n";
    }
    return out;
}

TEST(Resize, BackToFullSizeRepaintsTheWholeScreenAndTheCursor) {
    TempDir dir;
    auto t = start_scenario("resize", dir);
    ASSERT_TRUE(t->settle());
    Snapshot before = snapshot(*t);
    ASSERT_EQ(before.cursor_x, 33);
    ASSERT_EQ(before.cursor_y, 9);
    t->resize(10, 40);
    ASSERT_TRUE(t->settle());
    // The small window asks for room, and what is typed meanwhile is dropped.
    std::string small = t->screen();
    EXPECT_NE(small.find("Please make the window at least 80x25"), std::string::npos) << small;
    EXPECT_NE(small.find("(it is now 40x10)"), std::string::npos) << small;
    t->send("xyz");
    ASSERT_TRUE(t->settle());
    t->resize(20, 60);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->screen().find("(it is now 60x20)"), std::string::npos) << t->screen();
    t->send("d");
    ASSERT_TRUE(t->settle());
    t->resize(25, 80);
    ASSERT_TRUE(t->settle());
    Snapshot back = snapshot(*t);
    EXPECT_EQ(differences(before, back), "");
    EXPECT_EQ(back.cursor_x, 33);
    EXPECT_EQ(back.cursor_y, 9);
    // A window larger than the screen shows it whole as well.
    t->resize(30, 100);
    ASSERT_TRUE(t->settle());
    Snapshot larger = snapshot(*t);
    EXPECT_EQ(differences(before, larger), "");
    EXPECT_EQ(larger.cursor_x, 33);
    EXPECT_EQ(larger.cursor_y, 9);
    EXPECT_EQ(t->text(81, 1, 20), std::string(20, ' '));
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->status(), 0);
    // No resize, and no key typed while the window was small, reached the program.
    auto lines = report_lines(dir);
    std::vector<std::string> keys;
    for (const auto &l : lines)
        if (l.rfind("key ", 0) == 0)
            keys.push_back(l);
    EXPECT_EQ(keys, std::vector<std::string>{"key 113"});
}

TEST(Resize, DrawingWhileSmallKeepsTheVirtualScreenForTheRepaint) {
    // The same drawing at the full size, for the virtual screen it should give.
    TempDir full_dir;
    auto full = start_scenario("resize", full_dir);
    ASSERT_TRUE(full->settle());
    full->send("d");
    ASSERT_TRUE(full->settle());
    EXPECT_EQ(full->cursor_x(), 66);
    EXPECT_EQ(full->cursor_y(), 21);
    full->send("q");
    ASSERT_TRUE(full->wait_exit());
    auto full_lines = report_lines(full_dir);
    Screen want = kit::parse_cells(full_lines, "cells");
    auto acs = kit::parse_acs(full_lines);

    // The program draws after the window became smaller, before it reads
    // the change: the drawing goes to the virtual screen all the same.
    TempDir dir;
    auto t = start_scenario("resize", dir);
    ASSERT_TRUE(t->settle());
    t->send("w");
    auto last_line = [&] {
        auto lines = report_lines(dir);
        return lines.empty() ? std::string() : lines.back();
    };
    for (int i = 0; i < 1500 && last_line() != "key 119"; i++)
        t->pause(10);
    ASSERT_EQ(last_line(), "key 119");
    t->resize(10, 40);
    ASSERT_TRUE(t->settle());
    EXPECT_NE(t->screen().find("(it is now 40x10)"), std::string::npos) << t->screen();
    t->resize(25, 80);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(kit::terminal_differences(*t, want, acs), "");
    EXPECT_EQ(t->cursor_x(), 66);
    EXPECT_EQ(t->cursor_y(), 21);
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->status(), 0);
    EXPECT_TRUE(kit::parse_cells(report_lines(dir), "cells").cells == want.cells);
}

} // namespace
