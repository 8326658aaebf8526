// dialogs_test.cpp -- the error pop-up, the two-way chooser and the
// installation log, driven through a pseudo-terminal.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "install.h"
#include "keyb_lnx.h"
#include "scenario.h"
#include "screen.h"

using namespace qmtest;

namespace {

const char message28[] = "Unpacking went wrong: code 3";
static_assert(sizeof message28 - 1 == 28);

bool vscr_equals(const std::vector<uint32_t> &copy) {
    return memcmp(copy.data(), vscr, copy.size() * sizeof(uint32_t)) == 0;
}

std::vector<uint32_t> vscr_copy() {
    return std::vector<uint32_t>(vscr, vscr + scrwidth * scrsize);
}

} // namespace

// The title screen, a key, the error box, then the next key read after it.
QM_SCENARIO(err_box) {
    title_screen();
    wait_key();
    auto before = vscr_copy();
    err_box(getenv("QM_MESSAGE"));
    report("restored %d", vscr_equals(before));
    report("cursor %d %d", wherex, wherey);
    report("next %d", sk_getch());
}

QM_SCENARIO(selobj) {
    title_screen();
    report("answer %d", selobj("Language file to use?", "English", "Finnish/Suomi"));
}

// The chooser over the title screen once a key is pressed, so that the
// screen under it can be seen first.
QM_SCENARIO(selobj_on_key) {
    title_screen();
    wait_key();
    report("answer %d", selobj("Language file to use?", "English", "Finnish/Suomi"));
}

namespace {

// A log line that fills the log's whole width, 69 columns, different for
// each n down to its last character.
std::string wide_line(int n) {
    std::string line = " * line " + std::to_string(n) + " ";
    while (line.size() < 68)
        line += char('a' + (n * 5 + int(line.size())) % 26);
    return line + char('0' + n);
}

} // namespace

// Four log lines as wide as the log, each answered by a key.
QM_SCENARIO(printtxt_wide) {
    title_screen();
    draw_shaded_box(5, 3, 77, 12, 0x19, 0x1F, "Quillmate Installation");
    box_ypos = 9;
    for (int n = 1; n <= 4; n++) {
        printtxt(wide_line(n).c_str(), 15);
        wait_key();
    }
}

// Four log lines in the installation box, each answered by a key.
QM_SCENARIO(printtxt) {
    title_screen();
    draw_shaded_box(5, 3, 77, 12, 0x19, 0x1F, "Quillmate Installation");
    box_ypos = 9;
    const char *lines[] = {" * line one", " * line two", " * line three", " * line four"};
    for (const char *line : lines) {
        printtxt(line, 15);
        report("box_ypos %d", box_ypos);
        wait_key();
    }
    for (int y = 4; y <= 11; y++) {
        std::string row;
        for (int x = 6; x <= 74; x++)
            row += char(vscr[(y - 1) * 80 + x - 1] & 0xFF);
        report("vscr %d [%s]", y, row.c_str());
    }
    wait_key();
}

namespace {

using Screen = std::vector<TermCell>;

Screen capture(const Term &t) {
    Screen s;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            s.push_back(t.cell(x, y));
    return s;
}

// Empty when both captures show the same characters, colours and modes.
std::string screen_diff(const Screen &a, const Screen &b) {
    for (size_t i = 0; i < a.size(); i++) {
        const TermCell &p = a[i], &q = b[i];
        if (p.ch != q.ch || p.fg != q.fg || p.bg != q.bg || p.bold != q.bold || p.blink != q.blink)
            return "column " + std::to_string(i % 80 + 1) + " row " + std::to_string(i / 80 + 1);
    }
    return "";
}

TEST(ErrBox, DrawsCentredAndRestoresEverything) {
    TempDir dir;
    auto t = start_scenario("err_box", dir, {std::string("QM_MESSAGE=") + message28});
    ASSERT_TRUE(t->settle());
    Screen before = capture(*t);
    t->send("g");
    ASSERT_TRUE(t->settle());
    // On 80 columns the box runs from column 24 to 56, rows 10 to 14.
    EXPECT_EQ(t->cell(24, 10).ch, U_ULCORNER);
    EXPECT_EQ(t->cell(56, 10).ch, U_URCORNER);
    EXPECT_EQ(t->cell(24, 14).ch, U_LLCORNER);
    EXPECT_EQ(t->cell(56, 14).ch, U_LRCORNER);
    EXPECT_EQ(t->text(27, 12, 28), message28);
    EXPECT_EQ(t->text(37, 10, 8), " Error! ");
    EXPECT_EQ(t->text(25, 11, 31), std::string(31, ' '));
    // The shadow keeps what it falls on, the stipple and the banner's frame,
    // and turns it grey on black.
    EXPECT_EQ(cell_differs(t->cell(57, 11), U_CKBOARD, 0x07), "");
    EXPECT_EQ(cell_differs(t->cell(58, 14), U_CKBOARD, 0x07), "");
    EXPECT_EQ(cell_differs(t->cell(26, 15), U_HLINE, 0x07), "");
    EXPECT_EQ(cell_differs(t->cell(59, 11), U_CKBOARD, 0x07), "");
    // An arrow key closes the box; both of its codes are taken.
    t->send("\x1b[A");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(screen_diff(capture(*t), before), "");
    EXPECT_EQ(t->cursor_x(), 1);
    EXPECT_EQ(t->cursor_y(), 25);
    t->send("x");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir),
              (std::vector<std::string>{"restored 1", "cursor 1 25", "next 120"}));
}

TEST(ErrBox, EmptyMessageDrawsNothingAndReadsNoKey) {
    TempDir dir;
    auto t = start_scenario("err_box", dir, {"QM_MESSAGE="});
    ASSERT_TRUE(t->settle());
    Screen before = capture(*t);
    t->send("g");
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(screen_diff(capture(*t), before), "");
    t->send("x");
    ASSERT_TRUE(t->wait_exit());
    // The cursor was never moved from where the title screen left it.
    EXPECT_EQ(report_lines(dir),
              (std::vector<std::string>{"restored 1", "cursor 1 1", "next 120"}));
}

struct SelCase {
    const char *name;
    std::vector<std::string> keys;
    int answer;
};

std::ostream &operator<<(std::ostream &o, const SelCase &c) {
    return o << c.name;
}

const SelCase sel_cases[] = {
    {"enter_alone", {"\r"}, 0},
    {"up_enter", {"\x1b[A", "\r"}, 1},
    {"down_down_enter", {"\x1b[B", "\x1b[B", "\r"}, 0},
    {"down_enter", {"\x1b[B", "\n"}, 1},
    // Ignored keys come first: had any of them ended the choice or moved the
    // bar, the Down after them would not lead to the second option.
    {"letters_digits_escape_change_nothing", {"a", "Z", "7", "\x1b", GAP, "\x1b[B", "\r"}, 1},
    {"other_extended_keys_change_nothing", {"\x1b[C", "\x1b[[A", "\x1bx", "\x1b[B", "\r"}, 1},
};

class Selobj : public ::testing::TestWithParam<SelCase> {};

TEST_P(Selobj, KeysChooseTheOption) {
    TempDir dir;
    auto t = start_scenario("selobj", dir);
    ASSERT_TRUE(t->settle());
    t->send_pieces(GetParam().keys);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir),
              std::vector<std::string>{"answer " + std::to_string(GetParam().answer)});
}

INSTANTIATE_TEST_SUITE_P(Table, Selobj, ::testing::ValuesIn(sel_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Selobj, BarMovesBetweenTheOptionRows) {
    TempDir dir;
    auto t = start_scenario("selobj", dir);
    ASSERT_TRUE(t->settle());
    auto bar_on = [&](int row, unsigned char attr) {
        for (int x = 26; x <= 54; x++) {
            TermCell c = t->cell(x, row);
            EXPECT_EQ(cell_differs(c, c.ch, attr), "") << "column " << x << " row " << row;
        }
    };
    EXPECT_EQ(t->text(30, 12, 21), "Language file to use?");
    EXPECT_EQ(t->text(37, 13, 7), "English");
    EXPECT_EQ(t->text(34, 14, 13), "Finnish/Suomi");
    bar_on(13, 0x70);
    bar_on(14, 0x1B);
    t->send("\x1b[B");
    ASSERT_TRUE(t->settle());
    bar_on(13, 0x1B);
    bar_on(14, 0x70);
    EXPECT_EQ(t->text(34, 14, 13), "Finnish/Suomi");
    t->send("\r");
    ASSERT_TRUE(t->wait_exit());
}

// Every cell of the chooser, its shadow and the screen around it: the
// frame and the inside in the frame colour, the question in the title
// colour, the options in the prompt colour, the selection bar across the
// first option; the shadow greys what it falls on, and nothing else moves.
TEST(Selobj, EveryCellInItsPaletteColour) {
    TempDir dir;
    auto t = start_scenario("selobj_on_key", dir);
    ASSERT_TRUE(t->settle());
    Screen before = capture(*t);
    t->send("g");
    ASSERT_TRUE(t->settle());
    const int x1 = 22, y1 = 10, x2 = 58, y2 = 16;
    const std::string question = "Language file to use?", first = "English",
                      second = "Finnish/Suomi";
    // The character a text of the inside shows at x, or a blank.
    auto text_at = [](const std::string &text, int from, int x) -> uint32_t {
        return x >= from && x < from + int(text.size()) ? (unsigned char)text[size_t(x - from)]
                                                        : ' ';
    };
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            const TermCell now = t->cell(x, y), &was = before[size_t((y - 1) * 80 + x - 1)];
            std::string d;
            if (x >= x1 && x <= x2 && y >= y1 && y <= y2) {
                uint32_t ch = ' ';
                unsigned char attr = 0x19;
                if ((x == x1 || x == x2) && (y == y1 || y == y2))
                    ch = y == y1 ? (x == x1 ? U_ULCORNER : U_URCORNER)
                                 : (x == x1 ? U_LLCORNER : U_LRCORNER);
                else if (y == y1 || y == y2)
                    ch = U_HLINE;
                else if (x == x1 || x == x2)
                    ch = U_VLINE;
                else if (y == 12 && text_at(question, 30, x) != ' ')
                    ch = text_at(question, 30, x), attr = 0x1F;
                else if (y == 13 && x >= 26 && x <= 54)
                    ch = text_at(first, 37, x), attr = 0x70;
                else if (y == 14 && text_at(second, 34, x) != ' ')
                    ch = text_at(second, 34, x), attr = 0x1B;
                d = cell_differs(now, ch, attr);
            } else if ((y == y2 + 1 && x >= x1 + 2 && x <= x2 + 2) ||
                       (x >= x2 + 1 && x <= x2 + 2 && y >= y1 + 1 && y <= y2)) {
                d = cell_differs(now, was.ch, 0x07);
            } else if (now.ch != was.ch || now.fg != was.fg || now.bg != was.bg ||
                       now.bold != was.bold || now.blink != was.blink) {
                d = "changed";
            }
            EXPECT_EQ(d, "") << "column " << x << " row " << y;
        }
    t->send("\r");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"answer 0"});
}

// Lines as wide as the log: every column of the log region, the last one
// too, moves up with the rest when the log scrolls.
TEST(Printtxt, WideLinesScrollWhole) {
    TempDir dir;
    auto t = start_scenario("printtxt_wide", dir);
    // The rows each line stands on after it is written, newest last.
    const std::vector<int> rows_after[] = {{9}, {9, 10}, {8, 9, 10}, {7, 8, 9, 10}};
    for (const auto &rows : rows_after) {
        ASSERT_TRUE(t->settle());
        for (int y = 4; y <= 11; y++) {
            std::string want(69, ' ');
            for (size_t i = 0; i < rows.size(); i++)
                if (rows[i] == y)
                    want = wide_line(int(i) + 1);
            for (int x = 6; x <= 74; x++) {
                const char ch = want[size_t(x - 6)];
                EXPECT_EQ(cell_differs(t->cell(x, y), (unsigned char)ch, ch == ' ' ? 0x10 : 0x1F),
                          "")
                    << "column " << x << " row " << y << " after " << rows.size() << " lines";
            }
            // The box's own cells beside the log are left alone.
            EXPECT_EQ(cell_differs(t->cell(75, y), ' ', 0x19), "") << "row " << y;
            EXPECT_EQ(cell_differs(t->cell(76, y), ' ', 0x19), "") << "row " << y;
            EXPECT_EQ(cell_differs(t->cell(77, y), U_VLINE, 0x19), "") << "row " << y;
        }
        t->send("k");
    }
    ASSERT_TRUE(t->wait_exit());
}

TEST(Printtxt, FourLinesFillThenScrollTheLog) {
    TempDir dir;
    auto t = start_scenario("printtxt", dir);
    const std::vector<std::pair<int, std::string>> after_each[] = {
        {{9, " * line one"}},
        {{9, " * line one"}, {10, " * line two"}},
        {{8, " * line one"}, {9, " * line two"}, {10, " * line three"}},
        {{7, " * line one"}, {8, " * line two"}, {9, " * line three"}, {10, " * line four"}},
    };
    for (const auto &rows : after_each) {
        ASSERT_TRUE(t->settle());
        for (const auto &[y, text] : rows) {
            EXPECT_EQ(t->text(6, y, int(text.size())), text) << "row " << y;
            EXPECT_EQ(cell_differs(t->cell(6, y), ' ', 0x1F), "") << "row " << y;
            EXPECT_EQ(cell_differs(t->cell(7, y), '*', 0x1F), "") << "row " << y;
        }
        // The last log row is blank on blue once the log scrolls.
        if (rows.size() >= 3) {
            for (int x = 6; x <= 74; x++)
                EXPECT_EQ(cell_differs(t->cell(x, 11), ' ', 0x10), "") << "column " << x;
        }
        // The frame around the log is untouched.
        EXPECT_EQ(t->cell(5, 11).ch, U_VLINE);
        EXPECT_EQ(t->cell(77, 11).ch, U_VLINE);
        t->send("k");
    }
    ASSERT_TRUE(t->settle());
    t->send("k");
    ASSERT_TRUE(t->wait_exit());
    auto lines = report_lines(dir);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string>{"box_ypos 10", "box_ypos 11", "box_ypos 11", "box_ypos 11"}));
    auto vrow = [](const std::string &text) { return text + std::string(69 - text.size(), ' '); };
    EXPECT_EQ(lines[4 + 7 - 4], "vscr 7 [" + vrow(" * line one") + "]");
    EXPECT_EQ(lines[4 + 10 - 4], "vscr 10 [" + vrow(" * line four") + "]");
    EXPECT_EQ(lines[4 + 11 - 4], "vscr 11 [" + vrow("") + "]");
}

} // namespace

namespace {

// The share of the installer's own unpacking is shown at most once in each
// tenth of a second and only when it changed; 100 % once, at the end, at
// any moment.
TEST(Progress, ShownAtMostTenTimesASecondAnd100OnceAtTheEnd) {
    struct Step {
        long long done, ms;
        int shown; // -1: nothing drawn
    } steps[] = {
        {0, 1000, 0},    {5, 1010, -1},     {49, 1099, -1},   {50, 1100, 5},
        {60, 1150, -1},  {61, 1200, 6},     {61, 1400, -1},   {999, 1450, 99},
        {999, 1460, -1}, {1000, 1461, 100}, {1000, 1600, -1},
    };
    progress_pace pace = {-1, 0, false};
    for (const auto &s : steps)
        EXPECT_EQ(progress_due(pace, s.done, 1000, s.ms), s.shown)
            << s.done << " bytes at " << s.ms << " ms";
    // Nothing to unpack is done at once.
    progress_pace empty = {-1, 0, false};
    EXPECT_EQ(progress_due(empty, 0, 0, 5), 100);
    EXPECT_EQ(progress_due(empty, 0, 0, 500), -1);
}

} // namespace
