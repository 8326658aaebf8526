// savescr_test.cpp -- saving and restoring the whole screen, and scrolling a
// region, checked in the virtual screen and on the terminal.
#include <gtest/gtest.h>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;
using kit::Screen;

namespace {

// Puts stdscr on the terminal, as a key wait would.
void show() {
    wrefresh(stdscr);
    changed = 0;
}

// The screen every save test starts from: the pattern with a framed box.
void first_screen() {
    kit::fill_pattern();
    draw_shaded_box(10, 5, 40, 12, 0x1E, 0x1F, "Saved");
}

// Reports only whether the block is set, since its address may change from run to run and the test
// could not compare it.
void report_block(const char *tag, char *block) {
    qmtest::report("%s %s", tag, block ? "set" : "null");
}

// Save, draw a pop-up and show it, restore: the restored screen is on the
// terminal before anything else refreshes.
QM_SCENARIO(save_restore) {
    InitScreen();
    first_screen();
    show();
    kit::report_cells("before");
    kit::report_acs();
    // Two recognisable values: save_scr ignores its first two arguments, so the test expects them
    // back as "777 888".
    unsigned short sx = 777, sy = 888;
    char *block = nullptr;
    save_scr(&sx, &sy, &block);
    report_block("saved", block);
    qmtest::report("slots %u %u", sx, sy);
    // Covers all 80x25 cells before the smaller box is drawn, so no cell can match the saved
    // screen merely because nothing touched it.
    tbar(1, 1, 80, 25, 0x4F);
    draw_shaded_box(20, 8, 60, 18, 0x70, 0x74, "Popup");
    show();
    // Set by hand so that the 0 reported below can only come from old_scr, which clears the flag
    // just before it refreshes the terminal.
    changed = 1;
    old_scr(1, 1, &block);
    report_block("restored", block);
    qmtest::report("changed %d", changed);
    kit::report_cells("after");
    kit::hold_raw();
    // A block pointer that is already null is left alone.
    old_scr(1, 1, &block);
    kit::report_cells("again");
    endwin();
}

// Compares the reports taken before and after the restore, then the terminal itself while the
// program is held. The "again" report comes only after the key, so it is read once the program has
// ended.
TEST(SaveRestore, GivesBackTheScreenCellForCellOnTheTerminalToo) {
    TempDir dir;
    auto t = start_scenario("save_restore", dir);
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    Screen before = kit::parse_cells(lines, "before"), after = kit::parse_cells(lines, "after");
    auto acs = kit::parse_acs(lines);
    EXPECT_EQ(kit::value_of(lines, "saved"), "set");
    EXPECT_EQ(kit::value_of(lines, "slots"), "777 888");
    EXPECT_EQ(kit::value_of(lines, "restored"), "null");
    EXPECT_EQ(kit::value_of(lines, "changed"), "0");
    EXPECT_TRUE(after.cells == before.cells);
    // The frame came back as line characters, not as letters.
    EXPECT_EQ(after.ch(10, 5), acs.at('l'));
    // The virtual screen holds curses' own code for the corner, the terminal its Unicode
    // character, so the two are checked against different values.
    EXPECT_EQ(t->cell(10, 5).ch, U_ULCORNER);
    EXPECT_EQ(t->cell(10, 8).ch, U_VLINE);
    EXPECT_EQ(kit::terminal_differences(*t, after, acs), "");
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_TRUE(kit::parse_cells(report_lines(dir), "again").cells == before.cells);
}

// Two saves, each followed by a pop-up, restored in reverse order.
QM_SCENARIO(nested) {
    InitScreen();
    first_screen();
    show();
    kit::report_cells("s1");
    kit::report_acs();
    unsigned short sx = 0, sy = 0;
    char *b1 = nullptr, *b2 = nullptr;
    save_scr(&sx, &sy, &b1);
    draw_shaded_box(30, 8, 70, 20, 0x4F, 0x4E, "Second");
    _draw_hline(31, 69, 14, 0x4F);
    show();
    kit::report_cells("s2");
    // b2 holds the first pop-up as well as the pattern beneath it, b1 the pattern screen alone;
    // each block is a full copy, independent of the other.
    save_scr(&sx, &sy, &b2);
    tbar(1, 1, 80, 25, 0x2F);
    tbox(2, 2, 79, 24, 0x2E, 0);
    show();
    // No show() follows, because old_scr refreshes stdscr itself; the terminal check in the test
    // depends on that.
    old_scr(sx, sy, &b2);
    kit::report_cells("r2");
    report_block("b2", b2);
    kit::hold_raw();
    old_scr(sx, sy, &b1);
    kit::report_cells("r1");
    report_block("b1", b1);
    kit::hold_raw();
    endwin();
}

// Checks in two steps: the terminal is compared with s2 while the program is held after the first
// restore, then "q" lets it restore b1 and the report is read again for r1.
TEST(SaveRestore, NestedSavesComeBackInReverseOrder) {
    TempDir dir;
    auto t = start_scenario("nested", dir);
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    auto acs = kit::parse_acs(lines);
    Screen s1 = kit::parse_cells(lines, "s1"), s2 = kit::parse_cells(lines, "s2");
    // If both screens were equal, restoring the blocks in the wrong order would go unnoticed.
    ASSERT_FALSE(s1.cells == s2.cells);
    Screen r2 = kit::parse_cells(lines, "r2");
    EXPECT_TRUE(r2.cells == s2.cells);
    EXPECT_EQ(kit::value_of(lines, "b2"), "null");
    EXPECT_EQ(kit::terminal_differences(*t, s2, acs), "");
    t->send("q");
    ASSERT_TRUE(t->settle());
    lines = report_lines(dir);
    Screen r1 = kit::parse_cells(lines, "r1");
    EXPECT_TRUE(r1.cells == s1.cells);
    EXPECT_EQ(kit::value_of(lines, "b1"), "null");
    EXPECT_EQ(kit::terminal_differences(*t, s1, acs), "");
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

// The clock after a restore: drawn only with both the clock bit and showclock.
struct ClockCase {
    const char *name;
    bool bit;
    int show;
    bool drawn;
};

// Lets a failing test print the case's name instead of the bytes of the struct.
std::ostream &operator<<(std::ostream &o, const ClockCase &c) {
    return o << c.name;
}

// In bit_clear, showclock is on, so old_scr does call draw_clock; that case shows that draw_clock
// itself leaves the row alone without the clock bit.
const ClockCase clock_cases[] = {
    {"bit_clear", false, 1, false},
    {"showclock_off", true, 0, false},
    {"both_on", true, 1, true},
};

QM_SCENARIO(restore_clock) {
    InitScreen();
    for (const auto &c : clock_cases)
        if (strcmp(c.name, getenv("QM_CASE")) == 0) {
            if (c.bit)
                setup.flags |= SETUP_CLOCK;
            showclock = (unsigned char)c.show;
        }
    clockcolor = 0x1A;
    // A fixed time makes the clock's text predictable, so the test can spell out the expected
    // cells.
    clock_now = [] { return kit::local_time(1997, 7, 4, 13, 5, 9); };
    kit::fill_pattern();
    show();
    kit::report_cells("saved");
    unsigned short sx = 0, sy = 0;
    char *block = nullptr;
    save_scr(&sx, &sy, &block);
    // Paints over the clock's row too, so the restore has to bring back row 1 before any clock is
    // drawn on it.
    tbar(1, 1, 80, 3, 0x4F);
    old_scr(sx, sy, &block);
    kit::report_cells("restored");
    kit::hold_raw();
    endwin();
}

class RestoreClock : public ::testing::TestWithParam<ClockCase> {};

// Expects the saved screen unchanged, except that with both switches on the date and time are laid
// over row 1 first.
TEST_P(RestoreClock, TopRowAsSavedUnlessTheClockRuns) {
    const ClockCase &c = GetParam();
    TempDir dir;
    auto t = start_scenario("restore_clock", dir, {std::string("QM_CASE=") + c.name});
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    Screen want = kit::parse_cells(lines, "saved"), got = kit::parse_cells(lines, "restored");
    if (c.drawn) {
        const std::string date = " 07-04-97 ", time = " 13:05:09 ";
        for (int i = 0; i < 10; i++) {
            // A cell is the attribute in the top byte and the character below it. Index 1 is
            // column 2, where the date starts; index 69 is column 70, which is scrwidth - 10,
            // where the time starts.
            want.cells[size_t(1 + i)] = 0x1A000000u | (unsigned char)date[size_t(i)];
            want.cells[size_t(69 + i)] = 0x1A000000u | (unsigned char)time[size_t(i)];
        }
    }
    // Row 1 is compared column by column first, so that a clock fault names its column; the whole
    // screen follows.
    for (int x = 1; x <= 80; x++)
        EXPECT_EQ(got.at(x, 1), want.at(x, 1)) << "column " << x;
    EXPECT_TRUE(got.cells == want.cells);
    EXPECT_EQ(kit::terminal_differences(*t, got, {}), "");
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

// The case names become part of the test names, where googletest accepts only letters, digits and
// underscores; they are also the values passed in QM_CASE.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreClock, ::testing::ValuesIn(clock_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- scrolling ----

struct ScrollCase {
    const char *name;
    bool up;
    int x1, y1, x2, y2;
    int changed_before; // changed is left as it was
};

std::ostream &operator<<(std::ostream &o, const ScrollCase &c) {
    return o << c.name;
}

// In the one-row cases y1 equals y2, so no row is copied in the virtual screen and only the
// terminal's line is blanked.
const ScrollCase scroll_cases[] = {
    {"up_inside", true, 6, 4, 74, 11, 0},
    {"up_one_row", true, 6, 4, 74, 4, 1},
    {"up_full_width_to_the_bottom", true, 1, 2, 80, 25, 1},
    {"down_inside", false, 6, 4, 74, 11, 1},
    {"down_one_row", false, 20, 9, 30, 9, 0},
    {"down_whole_screen", false, 1, 1, 80, 25, 0},
};

QM_SCENARIO(scroll) {
    InitScreen();
    kit::fill_pattern();
    show();
    for (const auto &c : scroll_cases)
        if (strcmp(c.name, getenv("QM_CASE")) == 0) {
            // Has to come after show(), which clears the flag; the scroll must leave either value
            // as it finds it.
            changed = c.changed_before;
            if (c.up)
                scroll_up(c.x1, c.y1, c.x2, c.y2);
            else
                scroll_down(c.x1, c.y1, c.x2, c.y2);
        }
    qmtest::report("changed %d", changed);
    kit::report_cells("vscr");
    // No refresh: the terminal shows what the scroll itself sent.
    kit::hold_raw();
    endwin();
}

class Scrolling : public ::testing::TestWithParam<ScrollCase> {};

// Works out for each cell which pattern row it should now show, and checks it in the virtual
// screen and on the terminal. The two agree everywhere but on the freed line.
TEST_P(Scrolling, RegionMovesOneLineInBothScreens) {
    const ScrollCase &c = GetParam();
    TempDir dir;
    auto t = start_scenario("scroll", dir, {std::string("QM_CASE=") + c.name});
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    EXPECT_EQ(kit::value_of(lines, "changed"), std::to_string(c.changed_before));
    Screen got = kit::parse_cells(lines, "vscr");
    // Scrolling rows 4 to 11 up puts rows 5 to 11 on rows 4 to 10 and frees row 11; scrolling them
    // down frees row 4.
    int freed = c.up ? c.y2 : c.y1; // the line the caller paints afterwards
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
            // The row whose cells now stand here; the freed line keeps its own.
            int from = !inside || y == freed ? y : c.up ? y + 1 : y - 1;
            // Only the row changes, never the column, so the expected cell is the pattern's at the
            // same x in row `from`.
            uint32_t want =
                uint32_t(kit::pattern_attr(from)) << 24 | (unsigned char)kit::pattern_char(x, from);
            ASSERT_EQ(got.at(x, y), want) << "virtual screen (" << x << "," << y << ")";
            TermCell shown = t->cell(x, y);
            // Here the screens differ: curses blanks the line on the terminal, while the virtual
            // screen still holds its old cells. A default background (-1) and a black one (0) both
            // count as blank.
            if (inside && y == freed) {
                ASSERT_TRUE(shown.ch == ' ' && (shown.bg == -1 || shown.bg == 0))
                    << "terminal (" << x << "," << y << ") U+" << std::hex << shown.ch;
            } else {
                ASSERT_EQ(cell_differs(shown, (unsigned char)kit::pattern_char(x, from),
                                       kit::pattern_attr(from)),
                          "")
                    << "terminal (" << x << "," << y << ")";
            }
        }
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

INSTANTIATE_TEST_SUITE_P(Cases, Scrolling, ::testing::ValuesIn(scroll_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
