// screen_test.cpp -- the screen model, its output primitives and the boxes,
// drawn in a child on a pseudo-terminal: the virtual screen is read back
// from the child's report and the terminal through the emulator.
#include <algorithm>
#include <gtest/gtest.h>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;
using kit::Screen;

using AcsMap = std::map<char, uint32_t>;

namespace {

// ---- colour pairs ----

// Reports how many pairs the terminal offers and the colours of the first 100.
QM_SCENARIO(pairs) {
    InitScreen();
    qmtest::report("pairs %d", COLOR_PAIRS);
    int top = COLOR_PAIRS < 100 ? COLOR_PAIRS : 100;
    for (int p = 1; p < top; p++) {
        short f = -9, b = -9;
        pair_content(short(p), &f, &b);
        qmtest::report("pair %d %d %d", p, f, b);
    }
    endwin();
}

// The colours of pair p as the child reported them, "f b".
std::string pair_colours(const std::vector<std::string> &lines, int p) {
    return kit::value_of(lines, "pair " + std::to_string(p));
}

TEST(ColourPairs, PairsOneToSixtyThreeFollowThePcOrderAndNoneAbove) {
    for (const char *term : {"xterm", "xterm-256color"}) {
        TempDir dir;
        auto t = start_scenario("pairs", dir, {std::string("TERM=") + term});
        ASSERT_TRUE(t->wait_exit()) << term;
        auto lines = report_lines(dir);
        int pairs = atoi(kit::value_of(lines, "pairs").c_str());
        ASSERT_GE(pairs, 64) << term;
        if (strcmp(term, "xterm-256color") == 0) {
            ASSERT_GT(pairs, 64) << "the terminal offers no pairs above 63 to leave alone";
        }
        EXPECT_EQ(pair_colours(lines, 14),
                  std::to_string(COLOR_YELLOW) + " " + std::to_string(COLOR_BLUE))
            << term;
        EXPECT_EQ(pair_colours(lines, 56),
                  std::to_string(COLOR_BLACK) + " " + std::to_string(COLOR_WHITE))
            << term;
        for (int p = 1; p < 64; p++)
            EXPECT_EQ(pair_colours(lines, p), std::to_string(curses_color(p & 7)) + " " +
                                                  std::to_string(curses_color(p >> 3)))
                << term << " pair " << p;
        // A pair never set reads back as 0 on 0 from the library.
        for (int p = 64; p < pairs && p < 100; p++)
            EXPECT_EQ(pair_colours(lines, p), "0 0") << term << " pair " << p;
    }
}

// ---- attribute bytes ----

// One attribute case: texts written first in `before`, then "XY" (or a
// space bar) in `attr` by the operation `op`; the terminal must show it
// like the byte `shows`.
struct AttrCase {
    const char *name;
    std::vector<unsigned char> before;
    unsigned char attr;
    char op; // 'c' cwritexy, 'w' writechr, 'b' tbar
    unsigned char shows;
};

// The first case runs straight after tclrscr, with nothing before it.
const AttrCase attr_cases[] = {
    {"zero_pair_right_after_clear_is_pair_7", {}, 0x88, 'c', 0x8F},
    {"yellow_on_blue_bright", {0x07}, 0x1E, 'c', 0x1E},
    {"white_on_blue_bright_blinking", {0x07}, 0x9F, 'w', 0x9F},
    {"bright_off_after_bright", {0x1F}, 0x17, 'c', 0x17},
    {"blink_off_after_blink", {0x9F}, 0x1F, 'c', 0x1F},
    {"black_on_white", {0x1F}, 0x70, 'w', 0x70},
    {"green_on_blue_bright", {0x70}, 0x1A, 'w', 0x1A},
    {"zero_keeps_pair_drops_bright", {0x1F}, 0x00, 'c', 0x17},
    {"zero_keeps_pair_drops_blink", {0x9E}, 0x00, 'w', 0x16},
    {"bright_only_keeps_pair", {0x1F}, 0x08, 'c', 0x1F},
    {"blink_only_keeps_pair", {0x4E}, 0x80, 'w', 0xC6},
    {"blink_bright_keeps_last_pair", {0x2B, 0x70}, 0x88, 'c', 0xF8},
    {"zero_in_a_bar_keeps_pair", {0x1F}, 0x00, 'b', 0x17},
};

// Writes every attribute case on its own row (from row 2) and reports the
// virtual screen's cell for each.
QM_SCENARIO(attrs) {
    InitScreen();
    tclrscr();
    int y = 2;
    for (const auto &c : attr_cases) {
        for (unsigned char b : c.before)
            cwritexy(2, y, "P", char(b));
        if (c.op == 'c')
            cwritexy(10, y, "XY", char(c.attr));
        else if (c.op == 'w')
            writechr(10, y, 'X', char(c.attr));
        else
            tbar(10, y, 11, y, c.attr);
        qmtest::report("cell %d %08x", y, vscr[(y - 1) * 80 + 9]);
        y++;
    }
    sk_getch();
    endwin();
}

class Attributes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        term = start_scenario("attrs", *dir).release();
        ASSERT_TRUE(term->settle());
        lines = report_lines(*dir);
    }
    static void TearDownTestSuite() {
        term->send("q");
        EXPECT_TRUE(term->wait_exit());
        delete term;
        delete dir;
    }
    static TempDir *dir;
    static Term *term;
    static std::vector<std::string> lines;
};
TempDir *Attributes::dir;
Term *Attributes::term;
std::vector<std::string> Attributes::lines;

TEST_F(Attributes, TerminalShowsEachByteAsTheRulesSay) {
    int y = 2;
    for (const auto &c : attr_cases) {
        uint32_t ch = c.op == 'b' ? ' ' : 'X';
        EXPECT_EQ(cell_differs(term->cell(10, y), ch, c.shows), "") << c.name;
        y++;
    }
}

TEST_F(Attributes, VirtualScreenRecordsTheByteUnchanged) {
    int y = 2;
    for (const auto &c : attr_cases) {
        uint32_t ch = c.op == 'b' ? ' ' : 'X';
        char want[32];
        snprintf(want, sizeof want, "%08x", uint32_t(c.attr) << 24 | ch);
        EXPECT_EQ(kit::value_of(lines, "cell " + std::to_string(y)), want) << c.name;
        y++;
    }
}

// ---- drawing over a known screen ----

// One drawing case: the child covers the screen with the pattern, draws,
// and dumps the virtual screen; the parent applies the expected changes to
// the pattern and compares all 2000 cells, then the terminal with the dump.
struct DrawCase {
    const char *name;
    void (*draw)();
    void (*expect)(Screen &s, const AcsMap &acs);
    bool terminal_matches = true; // false where the terminal shows something else on purpose
};

std::ostream &operator<<(std::ostream &o, const DrawCase &c) {
    return o << c.name;
}

void put(Screen &s, int x, int y, uint32_t ch, unsigned char attr) {
    s.cells[size_t((y - 1) * 80 + (x - 1))] = uint32_t(attr) << 24 | ch;
}

void put_text(Screen &s, int x, int y, const std::string &text, unsigned char attr) {
    for (size_t i = 0; i < text.size(); i++)
        s.cells[size_t((y - 1) * 80 + (x - 1)) + i] = uint32_t(attr) << 24 | (unsigned char)text[i];
}

// Gives every cell of the rectangle the attribute, keeping its character.
void recolour(Screen &s, int x1, int y1, int x2, int y2, unsigned char attr) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            put(s, x, y, s.ch(x, y), attr);
}

void fill(Screen &s, int x1, int y1, int x2, int y2, uint32_t ch, unsigned char attr) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            put(s, x, y, ch, attr);
}

// The frame of a box: corners, lines across, lines down.
void frame(Screen &s, const AcsMap &acs, int x1, int y1, int x2, int y2, unsigned char a) {
    fill(s, x1 + 1, y1, x2 - 1, y1, acs.at('q'), a);
    fill(s, x1 + 1, y2, x2 - 1, y2, acs.at('q'), a);
    fill(s, x1, y1 + 1, x1, y2 - 1, acs.at('x'), a);
    fill(s, x2, y1 + 1, x2, y2 - 1, acs.at('x'), a);
    put(s, x1, y1, acs.at('l'), a);
    put(s, x2, y1, acs.at('k'), a);
    put(s, x1, y2, acs.at('m'), a);
    put(s, x2, y2, acs.at('j'), a);
}

// The frame and the blank interior of a shaded box, without its shadow.
void box(Screen &s, const AcsMap &acs, int x1, int y1, int x2, int y2, unsigned char a) {
    frame(s, acs, x1, y1, x2, y2, a);
    fill(s, x1 + 1, y1 + 1, x2 - 1, y2 - 1, ' ', a);
}

unsigned long acs(char c) {
    return (unsigned long)acs_map[(unsigned char)c];
}

const DrawCase draw_cases[] = {
    {"text_past_the_right_edge_goes_on_below", [] { cwritexy(78, 5, "abcde", 0x1E); },
     [](Screen &s, const AcsMap &) { put_text(s, 78, 5, "abcde", 0x1E); }},
    {"text_to_the_last_cell_of_a_row", [] { cwritexy(71, 6, "0123456789", 0x70); },
     [](Screen &s, const AcsMap &) { put_text(s, 71, 6, "0123456789", 0x70); }},
    {"signed_and_unsigned_high_byte_are_the_same_cell",
     [] {
         writechr(3, 8, (unsigned long)(long)(signed char)0xE9, 0x1F);
         writechr(3, 9, 0xE9, 0x1F);
     },
     [](Screen &s, const AcsMap &) {
         put(s, 3, 8, 0xE9, 0x1F);
         put(s, 3, 9, 0xE9, 0x1F);
     },
     false},
    {"line_character_kept_whole_and_recoloured",
     [] {
         writechr(5, 8, acs('q'), 0x1F);
         writechr(6, 8, acs('q'), 0x1F);
         tattr(6, 8, 0x4E);
         tattr(7, 8, 0x4E);
     },
     [](Screen &s, const AcsMap &a) {
         put(s, 5, 8, a.at('q'), 0x1F);
         put(s, 6, 8, a.at('q'), 0x4E);
         recolour(s, 7, 8, 7, 8, 0x4E);
     }},
    {"bar_and_its_degenerate_forms",
     [] {
         tbar(10, 12, 20, 14, 0x2F);
         tbar(30, 12, 29, 14, 0x4F);
         tbar(30, 14, 40, 12, 0x4F);
     },
     [](Screen &s, const AcsMap &) { fill(s, 10, 12, 20, 14, ' ', 0x2F); }},
    {"bar_of_one_cell_and_full_width",
     [] {
         tbar(40, 3, 40, 3, 0x5E);
         tbar(1, 20, 80, 21, 0x3F);
     },
     [](Screen &s, const AcsMap &) {
         put(s, 40, 3, ' ', 0x5E);
         fill(s, 1, 20, 80, 21, ' ', 0x3F);
     }},
    {"block_of_pairs_sign_extends_its_bytes",
     [] {
         static const char cells[] = "A\x1F"
                                     "\xE9\x70"
                                     "z\x07";
         writeblock(10, 16, cells, 6);
         writeblock(20, 16, cells, 0);
     },
     [](Screen &s, const AcsMap &) {
         put(s, 10, 16, 'A', 0x1F);
         put(s, 11, 16, 0xE9, 0x70);
         put(s, 12, 16, 'z', 0x07);
     },
     false},
    {"block_of_odd_length_reads_no_byte_beyond_it",
     [] {
         // Exactly three bytes on the heap: a fourth read would be out of bounds.
         char *cells = static_cast<char *>(malloc(3));
         memcpy(cells,
                "B\x2F"
                "c",
                3);
         writeblock(10, 17, cells, 3);
         free(cells);
     },
     [](Screen &s, const AcsMap &) { put(s, 10, 17, 'B', 0x2F); }},
    {"attribute_bar_limited_to_the_right_edge",
     [] {
         tattrbar(75, 18, 90, 19, 0x4F);
         tattrbar(3, 22, 6, 23, 0x70);
         char dest[8];
         memset(dest, 0x55, sizeof dest);
         get_attr(73, 78, 18, dest);
         std::string hex;
         for (unsigned char c : dest)
             hex += " " + std::to_string(c);
         qmtest::report("get_attr%s", hex.c_str());
         memset(dest, 0x55, sizeof dest);
         get_attr(5, 4, 18, dest);
         qmtest::report("get_attr_empty %d", dest[0]);
     },
     [](Screen &s, const AcsMap &) {
         recolour(s, 75, 18, 80, 19, 0x4F);
         recolour(s, 3, 22, 6, 23, 0x70);
     }},
    {"clock_with_the_bit_clear_changes_nothing",
     [] {
         changed = 0;
         draw_clock();
         qmtest::report("changed %d", changed);
         // Something must reach the terminal for the parent's comparison.
         wrefresh(stdscr);
     },
     [](Screen &, const AcsMap &) {}},
    {"clock_at_five_past_one",
     [] {
         setup.flags |= SETUP_CLOCK;
         clockcolor = 0x1A;
         clock_now = [] { return kit::local_time(1997, 7, 4, 13, 5, 9); };
         draw_clock();
     },
     [](Screen &s, const AcsMap &) {
         put_text(s, 2, 1, " 07-04-97 ", 0x1A);
         put_text(s, 70, 1, " 13:05:09 ", 0x1A);
     }},
    {"clock_year_2005_has_two_digits",
     [] {
         setup.flags |= SETUP_CLOCK;
         clockcolor = 0x4E;
         clock_now = [] { return kit::local_time(2005, 12, 31, 0, 0, 0); };
         draw_clock();
     },
     [](Screen &s, const AcsMap &) {
         put_text(s, 2, 1, " 12-31-05 ", 0x4E);
         put_text(s, 70, 1, " 00:00:00 ", 0x4E);
     }},
    {"operations_without_a_caller_draw_nothing",
     [] {
         changed = 0;
         mode_80x50();
         settitle("title");
         cursorsize(0, 15);
         char first = 0x55, last = 0x66;
         getcursorsize(&first, &last);
         char buf[8] = "xyz";
         gettitle(buf);
         qmtest::report("scrsize %u", scrsize);
         qmtest::report("cursor %d %d", first, last);
         qmtest::report("title %d %d", buf[0], buf[1]);
         wrefresh(stdscr);
     },
     [](Screen &, const AcsMap &) {}},
    // Boxes.
    {"shaded_box_without_title", [] { draw_shaded_box(22, 10, 58, 16, 0x19, 0, nullptr); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 22, 10, 58, 16, 0x19);
         recolour(s, 59, 11, 60, 16, 0x07);
         recolour(s, 24, 17, 60, 17, 0x07);
     }},
    {"shaded_box_with_a_title_of_four_letters",
     [] { draw_shaded_box(22, 10, 58, 16, 0x19, 0x1F, "Test"); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 22, 10, 58, 16, 0x19);
         recolour(s, 59, 11, 60, 16, 0x07);
         recolour(s, 24, 17, 60, 17, 0x07);
         put_text(s, 38, 10, " Test ", 0x1F);
     }},
    {"shaded_box_at_column_79_has_one_shadow_column",
     [] { draw_shaded_box(50, 5, 79, 9, 0x2F, 0, nullptr); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 50, 5, 79, 9, 0x2F);
         recolour(s, 80, 6, 80, 9, 0x07);
         recolour(s, 52, 10, 80, 10, 0x07);
     }},
    {"shaded_box_at_column_80_has_no_right_shadow",
     [] { draw_shaded_box(50, 5, 80, 9, 0x2F, 0, nullptr); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 50, 5, 80, 9, 0x2F);
         recolour(s, 52, 10, 80, 10, 0x07);
     }},
    {"shaded_box_on_the_bottom_row_has_no_bottom_shadow",
     [] { draw_shaded_box(10, 20, 30, 25, 0x4F, 0, nullptr); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 10, 20, 30, 25, 0x4F);
         recolour(s, 31, 21, 32, 25, 0x07);
     }},
    {"title_as_long_as_the_line_starts_left_of_the_box",
     // " ABCDEFGHIJKL " is 14 characters on a box 10 columns across.
     [] { draw_shaded_box(30, 5, 40, 9, 0x19, 0x1E, "ABCDEFGHIJKL"); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 30, 5, 40, 9, 0x19);
         recolour(s, 41, 6, 42, 9, 0x07);
         recolour(s, 32, 10, 42, 10, 0x07);
         put_text(s, 29, 5, " ABCDEFGHIJKL ", 0x1E);
     }},
    {"title_of_fourteen_letters_rounds_down",
     [] { draw_shaded_box(30, 5, 40, 9, 0x19, 0x1E, "ABCDEFGHIJKLMN"); },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 30, 5, 40, 9, 0x19);
         recolour(s, 41, 6, 42, 9, 0x07);
         recolour(s, 32, 10, 42, 10, 0x07);
         put_text(s, 28, 5, " ABCDEFGHIJKLMN ", 0x1E);
     }},
    {"narrow_box_has_an_empty_interior", [] { draw_shaded_box(40, 12, 41, 13, 0x5F, 0, nullptr); },
     [](Screen &s, const AcsMap &a) {
         frame(s, a, 40, 12, 41, 13, 0x5F);
         recolour(s, 42, 13, 43, 13, 0x07);
         recolour(s, 42, 14, 43, 14, 0x07);
     }},
    {"frame_under_a_later_shadow_keeps_its_line_characters",
     [] {
         draw_shaded_box(10, 5, 30, 12, 0x1E, 0, nullptr);
         draw_shaded_box(5, 3, 27, 9, 0x4F, 0, nullptr);
     },
     [](Screen &s, const AcsMap &a) {
         box(s, a, 10, 5, 30, 12, 0x1E);
         recolour(s, 31, 6, 32, 12, 0x07);
         recolour(s, 12, 13, 32, 13, 0x07);
         box(s, a, 5, 3, 27, 9, 0x4F);
         recolour(s, 28, 4, 29, 9, 0x07);
         recolour(s, 7, 10, 29, 10, 0x07);
         // The first box's top line and left side under the second's shadow.
         EXPECT_EQ(s.ch(28, 5), a.at('q'));
         EXPECT_EQ(s.ch(10, 10), a.at('x'));
     }},
    {"frame_only_and_its_degenerate_forms",
     [] {
         tbox(5, 3, 15, 7, 0x1C, 0);
         tbox(20, 3, 20, 7, 0x1C, 0);
         tbox(30, 3, 40, 3, 0x2E, 0);
     },
     [](Screen &s, const AcsMap &a) {
         frame(s, a, 5, 3, 15, 7, 0x1C);
         fill(s, 31, 3, 39, 3, a.at('q'), 0x2E);
         put(s, 30, 3, a.at('m'), 0x2E);
         put(s, 40, 3, a.at('j'), 0x2E);
     }},
    {"dividers_with_and_without_tees",
     [] {
         draw_hline(22, 58, 12, 0x1B);
         draw_hline(30, 30, 14, 0x1B);
         _draw_hline(30, 30, 15, 0x1C);
         _draw_hline(31, 30, 16, 0x1C);
         _draw_hline(5, 9, 17, 0x2A);
     },
     [](Screen &s, const AcsMap &a) {
         put(s, 22, 12, a.at('t'), 0x1B);
         put(s, 58, 12, a.at('u'), 0x1B);
         fill(s, 23, 12, 57, 12, a.at('q'), 0x1B);
         put(s, 30, 15, a.at('q'), 0x1C);
         fill(s, 5, 17, 9, 17, a.at('q'), 0x2A);
     }},
};

const DrawCase &find_case(const char *name) {
    for (const auto &c : draw_cases)
        if (strcmp(c.name, name) == 0)
            return c;
    abort();
}

// Covers the screen with the pattern, draws the case named in QM_CASE and
// reports the virtual screen, then holds it until a key comes.
QM_SCENARIO(draw) {
    InitScreen();
    kit::fill_pattern();
    find_case(getenv("QM_CASE")).draw();
    kit::report_cells("vscr");
    kit::report_acs();
    sk_getch();
    endwin();
}

// Runs a drawing case and holds the virtual screen against the expected
// drawing and the terminal against the virtual screen; a UTF-8 terminal
// shows every cell, high bytes too.
void check_drawing(const DrawCase &c, bool utf8) {
    TempDir dir;
    std::vector<std::string> env = {std::string("QM_CASE=") + c.name};
    if (utf8)
        env.push_back("LANG=C.UTF-8");
    auto t = start_scenario("draw", dir, env);
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    Screen got = kit::parse_cells(lines, "vscr");
    AcsMap acs = kit::parse_acs(lines);
    ASSERT_EQ(acs.size(), 8u);
    Screen want;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            put(want, x, y, (unsigned char)kit::pattern_char(x, y), kit::pattern_attr(y));
    c.expect(want, acs);
    int shown = 0;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            if (got.at(x, y) != want.at(x, y) && shown++ < 10)
                ADD_FAILURE() << "cell (" << x << "," << y << ") holds " << std::hex << got.at(x, y)
                              << ", wanted " << want.at(x, y);
    if (utf8) {
        EXPECT_EQ(kit::terminal_differences(*t, got, acs, true), "");
    } else if (c.terminal_matches) {
        EXPECT_EQ(kit::terminal_differences(*t, got, acs), "");
    }
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

class Drawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Drawing, VirtualScreenAndTerminalHoldExactlyTheDrawing) {
    check_drawing(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Cases, Drawing, ::testing::ValuesIn(draw_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same drawings in a UTF-8 locale: the virtual screen holds the same
// cells, and the terminal shows each one as its PC character.
class DrawingInUtf8 : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawingInUtf8, VirtualScreenUnchangedAndEveryCellShownAsItsPcCharacter) {
    check_drawing(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawingInUtf8, ::testing::ValuesIn(draw_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs one drawing case and gives back the child's report.
std::vector<std::string> run_case(const char *name) {
    TempDir dir;
    auto t = start_scenario("draw", dir, {std::string("QM_CASE=") + name});
    EXPECT_TRUE(t->settle()) << name;
    t->send("q");
    EXPECT_TRUE(t->wait_exit()) << name;
    return report_lines(dir);
}

TEST(DrawingChecks, ClockWithTheBitClearLeavesChangedAlone) {
    auto lines = run_case("clock_with_the_bit_clear_changes_nothing");
    EXPECT_EQ(kit::value_of(lines, "changed"), "0");
}

TEST(DrawingChecks, OperationsWithoutACallerStoreNothing) {
    auto lines = run_case("operations_without_a_caller_draw_nothing");
    EXPECT_EQ(kit::value_of(lines, "scrsize"), "25");
    EXPECT_EQ(kit::value_of(lines, "cursor"), "85 102");
    EXPECT_EQ(kit::value_of(lines, "title"), "0 121");
}

TEST(DrawingChecks, GetAttrCopiesTheRowsAttributesWithoutATerminator) {
    auto lines = run_case("attribute_bar_limited_to_the_right_edge");
    const std::string p = std::to_string(kit::pattern_attr(18));
    EXPECT_EQ(kit::value_of(lines, "get_attr"), p + " " + p + " 79 79 79 79 85 85");
    EXPECT_EQ(kit::value_of(lines, "get_attr_empty"), "85");
}

// A high byte goes to the terminal as that one byte, written signed or
// unsigned alike (how the emulator decodes a lone byte above 127 is its own
// affair, so the bytes sent are what is checked).
TEST(DrawingChecks, HighByteReachesTheTerminalAsItselfSignedOrUnsigned) {
    TempDir dir;
    auto t =
        start_scenario("draw", dir, {"QM_CASE=signed_and_unsigned_high_byte_are_the_same_cell"});
    ASSERT_TRUE(t->settle());
    const std::string &out = t->output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xE9'), 2);
    EXPECT_EQ(out.find("M-i"), std::string::npos);
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

// ---- clearing and the cursor ----

QM_SCENARIO(clear) {
    InitScreen();
    kit::fill_pattern();
    gotoxy(33, 12);
    tclrscr();
    qmtest::report("changed %d", changed);
    qmtest::report("where %d %d", wherex, wherey);
    kit::report_cells("vscr");
    // Hold without a refresh: what the terminal shows is what tclrscr sent.
    kit::hold_raw();
    endwin();
}

TEST(Clearing, EveryCellBlankInThePlainAttributeAndShownAtOnce) {
    TempDir dir;
    auto t = start_scenario("clear", dir);
    ASSERT_TRUE(t->settle());
    auto lines = report_lines(dir);
    Screen got = kit::parse_cells(lines, "vscr");
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(got.cells[size_t(i)], 0x07000020u) << "cell " << i;
    EXPECT_EQ(kit::value_of(lines, "changed"), "0");
    EXPECT_EQ(kit::value_of(lines, "where"), "33 12");
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            TermCell c = t->cell(x, y);
            ASSERT_TRUE(c.ch == ' ' && (c.bg == -1 || c.bg == 0))
                << "(" << x << "," << y << ") U+" << std::hex << c.ch << " bg " << std::dec << c.bg;
        }
    EXPECT_EQ(t->cursor_x(), 1);
    EXPECT_EQ(t->cursor_y(), 1);
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

QM_SCENARIO(cursor) {
    InitScreen();
    tclrscr();
    gotoxy(33, 12);
    qmtest::report("gotoxy %d %d %d", wherex, wherey, changed);
    sk_getch();
    changed = 0;
    nocursor();
    qmtest::report("nocursor %d %d %d", wherex, wherey, changed);
    sk_getch();
    endwin();
}

TEST(Cursor, GotoxyAndNocursorMoveBothCursors) {
    TempDir dir;
    auto t = start_scenario("cursor", dir);
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(kit::value_of(report_lines(dir), "gotoxy"), "33 12 1");
    EXPECT_EQ(t->cursor_x(), 33);
    EXPECT_EQ(t->cursor_y(), 12);
    t->send("q");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(kit::value_of(report_lines(dir), "nocursor"), "1 1 1");
    EXPECT_EQ(t->cursor_x(), 1);
    EXPECT_EQ(t->cursor_y(), 1);
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

} // namespace
