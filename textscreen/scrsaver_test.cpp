// scrsaver_test.cpp -- the idle hook: the clock's once-a-second, hourly and
// daily rules on a time source the test steers, and the screen blanker.
#include <gtest/gtest.h>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;
using kit::Screen;

namespace {

time_t now_value;

time_t test_now() {
    return now_value;
}

// One call of the hook at a local time, and what it must leave: the time
// and the date drawn on row 1 ("" for none), the countdown, and whether the
// cursor went back to the logical cursor.
struct Call {
    int year, mon, mday, h, m, s;
    const char *time;
    const char *date;
    int saver;
    bool moved;
};

struct TickCase {
    const char *name;
    bool bit;
    int show;
    int saver; // countdown before the first call
    std::vector<Call> calls;
};

std::ostream &operator<<(std::ostream &o, const TickCase &c) {
    return o << c.name;
}

const TickCase tick_cases[] = {
    {"first_call_draws_time_and_date",
     true,
     1,
     0,
     {{1997, 7, 4, 10, 15, 30, " 10:15:30 ", " 07-04-97 ", -1, true}}},
    {"second_call_in_the_same_second_does_nothing",
     true,
     1,
     0,
     {{1997, 7, 4, 10, 15, 30, " 10:15:30 ", " 07-04-97 ", -1, true},
      {1997, 7, 4, 10, 15, 30, "", "", -1, false}}},
    {"new_hour_same_day_redraws_only_the_time",
     true,
     1,
     10,
     {{1997, 7, 4, 10, 59, 59, " 10:59:59 ", " 07-04-97 ", 9, true},
      {1997, 7, 4, 11, 0, 0, " 11:00:00 ", "", 8, true}}},
    {"midnight_redraws_the_date",
     true,
     1,
     10,
     {{1997, 7, 4, 23, 59, 59, " 23:59:59 ", " 07-04-97 ", 9, true},
      {1997, 7, 5, 0, 0, 0, " 00:00:00 ", " 07-05-97 ", 8, true}}},
    {"first_call_in_hour_zero_leaves_the_date_until_the_hour_changes",
     true,
     1,
     10,
     {{1997, 7, 4, 0, 30, 10, " 00:30:10 ", "", 9, true},
      {1997, 7, 4, 0, 30, 11, " 00:30:11 ", "", 8, true},
      {1997, 7, 4, 1, 0, 0, " 01:00:00 ", " 07-04-97 ", 7, true}}},
    {"calls_a_minute_apart_see_the_same_second",
     true,
     1,
     10,
     {{1997, 7, 4, 10, 15, 30, " 10:15:30 ", " 07-04-97 ", 9, true},
      {1997, 7, 4, 10, 16, 30, "", "", 9, false},
      {1997, 7, 4, 10, 16, 31, " 10:16:31 ", "", 8, true}}},
    {"clock_bit_clear_does_nothing",
     false,
     1,
     5,
     {{1997, 7, 4, 10, 15, 30, "", "", 5, false}, {1997, 7, 4, 10, 15, 31, "", "", 5, false}}},
    {"showclock_zero_does_nothing",
     true,
     0,
     1,
     {{1997, 7, 4, 10, 15, 30, "", "", 1, false}, {1997, 7, 4, 10, 15, 31, "", "", 1, false}}},
};

const TickCase &find_tick_case(const char *name) {
    for (const auto &c : tick_cases)
        if (strcmp(c.name, name) == 0)
            return c;
    abort();
}

// Row 1 is set to dots and the curses cursor parked at (6, 21) before each
// call, so that whatever the call draws or moves shows in the report.
QM_SCENARIO(ticks) {
    InitScreen();
    const TickCase &c = find_tick_case(getenv("QM_CASE"));
    if (c.bit)
        setup.flags |= SETUP_CLOCK;
    showclock = (unsigned char)c.show;
    scrsaver = c.saver;
    clockcolor = 0x1A;
    clock_now = test_now;
    tclrscr();
    gotoxy(33, 12);
    int i = 0;
    for (const auto &k : c.calls) {
        now_value = kit::local_time(k.year, k.mon, k.mday, k.h, k.m, k.s);
        for (int x = 0; x < 80; x++)
            vscr[x] = 0x07000000u | '.';
        wmove(stdscr, 20, 5);
        changed = 0;
        give_timeslice();
        std::string row;
        for (int x = 0; x < 80; x++)
            row += char(vscr[x] & 0xFF);
        int cy, cx;
        getyx(stdscr, cy, cx);
        qmtest::report("call%d %d %d %d %d %02x %02x |%s|", i++, scrsaver, cx + 1, cy + 1, changed,
                       vscr[1] >> 24, vscr[69] >> 24, row.c_str());
    }
    endwin();
}

class Ticks : public ::testing::TestWithParam<TickCase> {};

TEST_P(Ticks, EachCallDrawsAndCountsAsTheRulesSay) {
    const TickCase &c = GetParam();
    TempDir dir;
    auto t = start_scenario("ticks", dir, {std::string("QM_CASE=") + c.name});
    ASSERT_TRUE(t->wait_exit());
    auto lines = report_lines(dir);
    ASSERT_EQ(lines.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); i++) {
        const Call &k = c.calls[i];
        std::string row(80, '.');
        if (*k.date)
            row.replace(1, 10, k.date);
        if (*k.time)
            row.replace(69, 10, k.time);
        bool drew = *k.date || *k.time;
        char head[96];
        snprintf(head, sizeof head, "call%zu %d %d %d %d %s %s ", i, k.saver, k.moved ? 33 : 6,
                 k.moved ? 12 : 21, k.moved || drew ? 1 : 0, *k.date ? "1a" : "07",
                 *k.time ? "1a" : "07");
        EXPECT_EQ(lines[i], head + ("|" + row + "|"))
            << "call " << i << " at " << k.h << ":" << k.m << ":" << k.s;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ticks, ::testing::ValuesIn(tick_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the blanker ----

// A countdown of 3 on a drawn screen: one call in each of four seconds; the
// third blanks until a key, the fourth must not blank again.
QM_SCENARIO(blanker) {
    InitScreen();
    setup.flags |= SETUP_CLOCK;
    clockcolor = 0x1A;
    clock_now = test_now;
    scrsaver = 3;
    kit::fill_pattern();
    draw_shaded_box(10, 5, 40, 12, 0x1E, 0x1F, "Mail");
    gotoxy(33, 12);
    kit::report_acs();
    for (int s = 30; s <= 33; s++) {
        now_value = kit::local_time(1997, 7, 4, 10, 15, s);
        if (s == 32)
            kit::report_cells("pre");
        give_timeslice();
        qmtest::report("second%d %d %d", s, scrsaver, showclock);
        if (s == 32) {
            kit::report_cells("post");
            // Hold the restored screen; the key that ends the hold must be
            // the first the program sees after the blanker.
            qmtest::report("next %d", sk_getch());
        }
    }
    sk_getch();
    endwin();
}

TEST(Blanker, BlanksOnTheThirdSecondRestoresOnAKeyAndSwallowsIt) {
    TempDir dir;
    auto t = start_scenario("blanker", dir);
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    EXPECT_EQ(kit::value_of(lines, "second30"), "2 1");
    EXPECT_EQ(kit::value_of(lines, "second31"), "1 1");
    EXPECT_EQ(kit::value_of(lines, "second32"), "");
    // Blank: every cell a space in the plain attribute.
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            ASSERT_EQ(cell_differs(t->cell(x, y), ' ', 0x07), "") << "(" << x << "," << y << ")";

    t->send("\x1b[A");
    ASSERT_TRUE(t->settle());
    lines = report_lines(dir);
    EXPECT_EQ(kit::value_of(lines, "second32"), "0 1");
    auto acs = kit::parse_acs(lines);
    Screen want = kit::parse_cells(lines, "pre"), post = kit::parse_cells(lines, "post");
    const std::string time = " 10:15:32 ";
    for (int i = 0; i < 10; i++)
        want.cells[size_t(69 + i)] = 0x1A000000u | (unsigned char)time[size_t(i)];
    EXPECT_TRUE(post.cells == want.cells);
    EXPECT_EQ(kit::terminal_differences(*t, want, acs), "");
    EXPECT_EQ(t->cursor_x(), 33);
    EXPECT_EQ(t->cursor_y(), 12);
    EXPECT_EQ(kit::value_of(lines, "next"), "");

    t->send("z");
    ASSERT_TRUE(t->settle());
    lines = report_lines(dir);
    EXPECT_EQ(kit::value_of(lines, "next"), "122");
    EXPECT_EQ(kit::value_of(lines, "second33"), "-1 1");
    // Not blanked again: the screen still shows the drawing.
    want.cells[77] = 0x1A000000u | '3';
    EXPECT_EQ(kit::terminal_differences(*t, want, acs), "");
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

} // namespace
