// keyb_test.cpp -- the line editor driven through a pseudo-terminal: the field
// cell by cell, the text handed back, filters and end keys, hot keys, the
// shell escape, and which cells each key writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/stat.h>

#include "keyb.h"
#include "keyb_lnx.h"
#include "locales.h"
#include "proc.h"
#include "scenario.h"
#include "screen.h"

using namespace qmtest;

namespace {

// Keys as the terminal sends them.
const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", DOWN = "\x1b[B";
const std::string HOME = "\x1b[1~", END = "\x1b[4~", INS = "\x1b[2~", DEL = "\x1b[3~";
const std::string F5 = "\x1b[[E", F10 = "\x1b[21~", ESC = "\x1b", BS = "\x7f";

// Where the scenario puts the field, and its attributes.
const int FX = 11, FY = 10;
const unsigned char TATTR = 0x1F, EATTR = 0x17, IATTR = 0x1A, CALLER = 0x70;

int env_int(const char *name, int dflt) {
    const char *v = getenv(name);
    return v ? atoi(v) : dflt;
}

// The text with control and high bytes written as \xNN.
std::string escaped(const char *s) {
    std::string r;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c < 32 || c > 126) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        } else {
            r += char(c);
        }
    }
    return r;
}

// The probe's view of the field row: columns FX-1 to FX+width.
int probe_width = 0;
const uint32_t UNWRITTEN = 0xFFFFFFFF;

uint32_t &row_cell(int x) {
    return vscr_at(x, FY);
}

void poison_row() {
    for (int i = 0; i <= probe_width + 1; i++)
        row_cell(FX - 1 + i) = UNWRITTEN;
}

// Runs in the editor's idle loop (as the clock source of the idle hook):
// reports the cells of the row written since its last look, 0 being the left
// indicator and width + 1 the right one.
time_t probe_now() {
    std::string written;
    for (int i = 0; i <= probe_width + 1; i++)
        if (row_cell(FX - 1 + i) != UNWRITTEN)
            written += (written.empty() ? "" : ",") + std::to_string(i);
    if (!written.empty())
        report("wrote %s", written.c_str());
    poison_row();
    return 0; // a fixed second: the hook draws no clock
}

// Milliseconds on the clock that every process of the machine shares.
long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One or more edits of QM_TEXT with the parameters from the environment; the
// caller's indicator cells are drawn first as 'L' and 'R'.
QM_SCENARIO(edit) {
    int max = env_int("QM_MAX", 20), width = env_int("QM_WIDTH", 8);
    int flags = env_int("QM_FLAGS", 0);
    int shown = std::min(width, max);
    InitScreen();
    if (getenv("QM_SHOW_LOCALE"))
        report("locale %s", setlocale(LC_CTYPE, nullptr));
    tclrscr();
    writechr(FX - 1, FY, 'L', char(CALLER));
    writechr(FX + shown, FY, 'R', char(CALLER));
    if (const char *hot = getenv("QM_HOTKEYS")) {
        keyb_keys = int(strlen(hot));
        memcpy(keys, hot, size_t(keyb_keys));
    }
    key_xpos = env_int("QM_XPOS", 0);
    key_xovr = env_int("QM_XOVR", 0);
    if (getenv("QM_PROBE")) {
        probe_width = shown;
        poison_row();
        setup.flags |= SETUP_CLOCK;
        clock_now = probe_now;
    }
    char buf[256] = {};
    strncpy(buf, getenv("QM_TEXT") ? getenv("QM_TEXT") : "", 255);
    for (int n = env_int("QM_CALLS", 1); n > 0; n--) {
        int r = get_string(FX, FY, max, width, buf, flags, char(TATTR), char(EATTR), char(IATTR));
        if (getenv("QM_TIME"))
            report("ended at %lld", (long long)monotonic_ms());
        report("result %d found %d xpos %d xovr %d buf %s", r, key_found, key_xpos, key_xovr,
               escaped(buf).c_str());
    }
    clock_now = nullptr;
    setup.flags = 0;
    sk_getch();
    endwin();
}

namespace {

struct Edit {
    std::string text;
    int max = 20, width = 8, flags = GS_PLAIN;
    std::vector<std::string> env = {};
};

// Starts the editor scenario and waits for its first drawing.
std::unique_ptr<Term> start_edit(const TempDir &dir, const Edit &e) {
    std::vector<std::string> env = {
        "HOME=" + dir.path(), "QM_TEXT=" + e.text, "QM_MAX=" + std::to_string(e.max),
        "QM_WIDTH=" + std::to_string(e.width), "QM_FLAGS=" + std::to_string(e.flags)};
    env.insert(env.end(), e.env.begin(), e.env.end());
    auto t = start_scenario("edit", dir, env);
    EXPECT_TRUE(t->settle());
    return t;
}

// Sends the keys one by one; a lone Escape gets its gap.
void press(Term &t, const std::vector<std::string> &keys) {
    for (const auto &k : keys) {
        if (k == ESC)
            t.send_pieces({k, GAP});
        else
            t.send(k);
        ASSERT_TRUE(t.settle()) << escaped(k.c_str());
    }
}

// Compares the field row with a picture: the left indicator, the cells and
// the right indicator. In cells, '#' is an empty cell (the board, as xterm's
// description gives it) and any other character one of the text. Indicators:
// 'L'/'R' as the caller drew them, '<'/'>' arrows, ' ' a written blank.
std::string field_differs(const Term &t, const std::string &pic) {
    std::string out;
    int width = int(pic.size()) - 2;
    for (int i = 0; i < int(pic.size()); i++) {
        int x = FX - 1 + i;
        char ch = pic[size_t(i)];
        unsigned char attr = TATTR;
        if (i == 0 || i == width + 1)
            attr = (ch == 'L' || ch == 'R') ? CALLER : IATTR;
        else if (ch == '#')
            attr = EATTR;
        std::string d = cell_differs(t.cell(x, FY), (unsigned char)ch, attr);
        if (!d.empty())
            out += "column " + std::to_string(x) + ": " + d + "; ";
    }
    return out;
}

std::string last_report(const TempDir &dir) {
    auto lines = report_lines(dir);
    return lines.empty() ? "" : lines.back();
}

struct FieldCase {
    const char *what;
    Edit edit;
    std::vector<std::string> keys;
    std::string picture; // indicator, cells, indicator
    int cursor;          // cell of the cursor
};

class FieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTable, ShowsCellsArrowsAndCursor) {
    const auto &c = GetParam();
    TempDir dir;
    auto t = start_edit(dir, c.edit);
    ASSERT_NO_FATAL_FAILURE(press(*t, c.keys));
    EXPECT_EQ(field_differs(*t, c.picture), "") << c.what;
    EXPECT_EQ(t->cursor_y(), FY) << c.what;
    EXPECT_EQ(t->cursor_x(), FX + c.cursor - 1) << c.what;
}

const FieldCase field_cases[] = {
    {"empty text", {""}, {}, "L########R", 1},
    {"typing goes in front of the text",
     {"/usr/local/bin", 255, 68},
     {"x"},
     "Lx/usr/local/bin" + std::string(53, '#') + " ",
     2},
    {"longer text: right arrow only", {"abcdefghij"}, {}, "Labcdefgh>", 1},
    {"typing in the last cell scrolls", {"abcdefg"}, {END, "x"}, "<bcdefgx# ", 8},
    {"field-long text, End", {"abcdefgh"}, {END}, "<bcdefgh# ", 8},
    {"End on a full text stays on its last character", {"abcdef", 6, 6}, {END}, "Labcdef ", 6},
    {"insert at maximum length drops the last", {"abcdef", 6, 6}, {"x"}, "Lxabcde ", 2},
    {"the last position takes characters again",
     {"abcde", 6, 6},
     {END, "x", "y", "z"},
     "Labcdez ",
     6},
    {"Right after the text does nothing", {"ab"}, {END, RIGHT}, "Lab###### ", 3},
    {"Backspace at the start does nothing", {"ab"}, {BS}, "Lab######R", 1},
    {"overwrite replaces one cell", {"abc"}, {INS, "x", "y"}, "Lxyc##### ", 3},
    {"overwrite on the last character replaces it",
     {"abc"},
     {INS, END, LEFT, "x"},
     " abx##### ",
     4},
    {"overwrite on the last character of a full text",
     {"abcdef", 6, 6},
     {INS, END, "x"},
     "Labcdex ",
     6},
    // The right arrow stands only for text hidden beyond the field.
    {"text one short of the field: no arrow", {"abcdefg"}, {}, "Labcdefg#R", 1},
    {"text just filling the field: no arrow", {"abcdefgh"}, {}, "LabcdefghR", 1},
    {"text one longer than the field: arrow", {"abcdefghi"}, {}, "Labcdefgh>", 1},
    {"Delete shifts the rest", {"abc"}, {DEL}, " bc###### ", 1},
    // Backspace and Delete next to the ends of the text.
    {"Delete on the last character removes it", {"abc"}, {END, LEFT, DEL}, " ab###### ", 3},
    {"Delete just after the text does nothing", {"abc"}, {END, DEL}, "Labc##### ", 4},
    {"Backspace on the second character removes the first", {"abc"}, {RIGHT, BS}, " bc###### ", 1},
    {"Backspace just after the text removes the last", {"abc"}, {END, BS}, " ab###### ", 3},
    {"Delete on the last character of a full text", {"abcdef", 6, 6}, {END, DEL}, " abcde# ", 6},
    {"Backspace in a scrolled view", {"abcdefghij"}, {END, BS}, "<cdefghi# ", 8},
    {"Left at the first cell scrolls back",
     {"abcdefghij"},
     {END, LEFT, LEFT, LEFT, LEFT, LEFT, LEFT, LEFT, LEFT},
     "<cdefghij ",
     1},
    {"Home after scrolling", {"abcdefghij"}, {END, HOME}, " abcdefgh>", 1},
    {"password shows stars", {"abc", 20, 8, GS_SECRET}, {"d"}, "L****#### ", 2},
    {"upper case", {"abc", 20, 8, GS_UPPER}, {"x"}, "LXABC#### ", 2},
    {"no indicators", {"abcdefghij", 20, 8, GS_NOARROWS}, {END}, "Ldefghij#R", 8},
    {"literal next enters a control character", {"ab"}, {"\x10", "\x01"}, "L?ab##### ", 2},
    {"fresh hot-key entry drops the left arrow",
     {"abcdefghij", 20, 8, GS_HOTKEYS, {"QM_XOVR=2"}},
     {"n"},
     " n####### ",
     2},
    {"mode keys without their flag do nothing", {"ab"}, {"\t", UP, DOWN, F5, F10}, "Lab######R", 1},
    // The third edit is a fresh entry: it shows the text from its start (the
    // left arrow the first edit drew stays, as the first drawing never blanks).
    {"a fresh hot-key entry after an Enter opens unscrolled",
     {"abcdefghij", 20, 5, GS_HOTKEYS, {"QM_HOTKEYS=Q", "QM_CALLS=3"}},
     {END, "\x1bq", "\r"},
     "<abcde>",
     1},
};

// Cases print as their description.
void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.what;
}

// Names a case by its description in test output.
template <class Case> std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string n;
    for (const char *p = info.param.what; *p; p++)
        n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Edits, FieldTable, ::testing::ValuesIn(field_cases), case_name<FieldCase>);

struct EndCase {
    const char *what;
    Edit edit;
    std::vector<std::string> keys;
    std::string report;
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.what;
}

class EndTable : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndTable, ReturnsResultAndText) {
    const auto &c = GetParam();
    TempDir dir;
    auto t = start_edit(dir, c.edit);
    ASSERT_NO_FATAL_FAILURE(press(*t, c.keys));
    EXPECT_EQ(last_report(dir), c.report) << c.what;
    t->send("q");
    EXPECT_TRUE(t->wait_exit()) << c.what;
}

const EndCase end_cases[] = {
    {"Enter", {"abc"}, {"x", "\r"}, "result 0 found 0 xpos 0 xovr 0 buf xabc"},
    {"Escape keeps the edit", {"abc"}, {"x", ESC}, "result 5 found 0 xpos 0 xovr 0 buf xabc"},
    {"Tab", {"a", 20, 8, GS_EXITKEYS}, {"\t"}, "result 1 found 0 xpos 0 xovr 0 buf a"},
    {"Down", {"a", 20, 8, GS_EXITKEYS}, {DOWN}, "result 1 found 0 xpos 0 xovr 0 buf a"},
    {"Up", {"a", 20, 8, GS_EXITKEYS}, {UP}, "result 2 found 0 xpos 0 xovr 0 buf a"},
    {"F10", {"a", 20, 8, GS_EXITKEYS}, {F10}, "result 3 found 0 xpos 0 xovr 0 buf a"},
    {"F5", {"a", 20, 8, GS_EXITKEYS}, {F5}, "result 4 found 0 xpos 0 xovr 0 buf a"},
    {"end keys without the flag",
     {"a"},
     {"\t", DOWN, UP, F10, F5, "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf a"},
    {"digits",
     {"", 20, 8, GS_DIGITS},
     {"a", "1", "-", "B", "2", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf 12"},
    {"digits and minus",
     {"", 20, 8, GS_DIGITS | GS_MINUS},
     {"-", "1", "a", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf -1"},
    {"hexadecimal upper-cased",
     {"", 20, 8, GS_HEX},
     {"1", "a", "F", "g", "z", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf 1AF"},
    {"upper case of keys and text",
     {"ab", 20, 8, GS_UPPER},
     {"c", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf CAB"},
    {"literal Escape, Enter and Backspace",
     {""},
     {"\x10", ESC, "\x10", "\r", "\x10", BS, "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf \\x1b\\x0d\\x08"},
    {"Ctrl-P then an extended key enters nothing",
     {"abc"},
     {"\x10", RIGHT, "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf xabc"},
    {"hot key Alt-0",
     {"ab", 20, 8, GS_HOTKEYS, {"QM_HOTKEYS=0Q", "QM_XPOS=2"}},
     {"\x1b"
      "0"},
     "result 0 found 48 xpos 2 xovr 0 buf ab"},
    {"hot key Alt-Q after moving",
     {"ab", 20, 8, GS_HOTKEYS, {"QM_HOTKEYS=0Q", "QM_XPOS=1"}},
     {RIGHT, "\x1bq"},
     "result 0 found 81 xpos 2 xovr 0 buf ab"},
    {"Alt key that is no hot key",
     {"ab", 20, 8, GS_HOTKEYS, {"QM_HOTKEYS=Q", "QM_XPOS=1"}},
     {"\x1bw", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf ab"},
    {"fresh hot-key entry replaces the text",
     {"old", 20, 8, GS_HOTKEYS},
     {"n", "e", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf ne"},
    {"an extended key first keeps the text",
     {"old", 20, 8, GS_HOTKEYS},
     {RIGHT, "n", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf onld"},
    {"scrolled position carried to the next edit",
     {"abcdefghij", 20, 8, GS_HOTKEYS, {"QM_HOTKEYS=Q", "QM_XPOS=1", "QM_CALLS=2"}},
     {END, "\x1bq", "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf abcdefghijx"},
    {"overwrite on the last character",
     {"abc"},
     {INS, END, LEFT, "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf abx"},
    {"Delete on the last character",
     {"abc"},
     {END, LEFT, DEL, "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf ab"},
    {"Backspace on the second character",
     {"abc"},
     {RIGHT, BS, "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf bc"},
    {"every letter upper-cased",
     {"", 30, 8, GS_UPPER},
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
      "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"every letter of the text upper-cased",
     {"abcdefghijklmnopqrstuvwxyz", 30, 8, GS_UPPER},
     {"\r"},
     "result 0 found 0 xpos 0 xovr 0 buf ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    // A field holds at most 255 characters, whatever maximum it is given:
    // a text of 256 is cut to the maximum, and a character typed at the end
    // of a full text takes the place of its last.
    {"a maximum of 254",
     {std::string(256, 'a'), 254, 8},
     {END, "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf " + std::string(253, 'a') + "x"},
    {"a maximum of 255",
     {std::string(256, 'a'), 255, 8},
     {END, "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf " + std::string(254, 'a') + "x"},
    {"a maximum of 256 holds 255",
     {std::string(256, 'a'), 256, 8},
     {END, "x", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf " + std::string(254, 'a') + "x"},
    {"a maximum of 0 takes no character",
     {"", 0, 8},
     {"a", "b", "\r"},
     "result 0 found 0 xpos 0 xovr 0 buf "},
};

INSTANTIATE_TEST_SUITE_P(Ends, EndTable, ::testing::ValuesIn(end_cases), case_name<EndCase>);

// Every printable character typed into a field whose flag filters the keys:
// what the field takes, in the order typed. Digits only take 0 to 9 (and
// "-" with its flag); hexadecimal takes 0 to 9 and A to F, a to f
// upper-cased.
TEST(EditFilters, EveryPrintableCharacterThroughEachFilter) {
    std::string all;
    for (int c = 0x20; c < 0x7F; c++)
        all += char(c);
    const struct {
        int flags;
        std::string taken;
    } cases[] = {
        {GS_DIGITS, "0123456789"},
        {GS_DIGITS | GS_MINUS, "-0123456789"},
        {GS_HEX, "0123456789ABCDEFABCDEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        TempDir dir;
        auto t = start_edit(dir, {"", 40, 8, c.flags});
        t->send(all);
        ASSERT_TRUE(t->settle());
        ASSERT_NO_FATAL_FAILURE(press(*t, {"\r"}));
        EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf " + c.taken);
    }
}

// Every letter and digit with Alt, after Escape, ends an edit whose hot keys
// hold it, with that character found; the keys list takes twenty at a time.
// Alt-J is no hot key: it runs the shell.
TEST(EditHotKeys, EveryAltLetterAndDigitEndsTheEditAsItsHotKey) {
    for (const std::string hot : {"QWERTYUIOPASDFGHKLZX", "CVBNM1234567890"}) {
        SCOPED_TRACE(hot);
        TempDir dir;
        auto t = start_edit(
            dir, {"ab",
                  20,
                  8,
                  GS_HOTKEYS,
                  {"QM_HOTKEYS=" + hot, "QM_XPOS=1", "QM_CALLS=" + std::to_string(hot.size())}});
        std::string keys;
        for (char k : hot)
            keys += ESC + char(tolower((unsigned char)k));
        t->send(keys);
        ASSERT_TRUE(t->settle());
        std::vector<std::string> want;
        for (char k : hot)
            want.push_back("result 0 found " + std::to_string(int(k)) + " xpos 1 xovr 0 buf ab");
        // An edit that a key did not end still waits: the rest is not checked.
        ASSERT_EQ(report_lines(dir), want);
        t->send("q");
        EXPECT_TRUE(t->wait_exit());
    }
}

// A lone Escape ends the edit once the key wait has passed without a byte
// after it (a byte within it makes an Alt key). Timed from the write of the
// Escape to the end of the edit, on the clock every process shares. A busy
// machine may make a try slow, so the fastest of three tries counts: the
// tenth of a second a user is promised stays well below 0.6 s even then, a
// second never does. That bound is the promise, not the key layer's
// constant, so a longer key wait can't pass unnoticed.
TEST(EditEnd, EscapeEndsTheEditATenthOfASecondLater) {
    using namespace std::chrono;
    long long best = -1;
    for (int attempt = 0; attempt < 3 && !(best >= 0 && best < 600); attempt++) {
        TempDir dir;
        auto t = start_edit(dir, {"abc", 20, 8, GS_PLAIN, {"QM_TIME=1"}});
        long long sent = monotonic_ms();
        t->send(ESC);
        long long ended = -1;
        for (auto deadline = steady_clock::now() + seconds(15);
             ended < 0 && steady_clock::now() < deadline;) {
            // The result follows the time in the report.
            auto lines = report_lines(dir);
            if (lines.size() >= 2 && lines[0].rfind("ended at ", 0) == 0)
                ended = atoll(lines[0].c_str() + 9);
            else
                t->pause(2);
        }
        ASSERT_GE(ended, 0) << "the Escape never ended the edit";
        EXPECT_EQ(last_report(dir), "result 5 found 0 xpos 0 xovr 0 buf abc");
        EXPECT_GE(ended - sent, key_wait_ms * 9 / 10)
            << "the Escape did not wait for a byte after it";
        if (best < 0 || ended - sent < best)
            best = ended - sent;
    }
    RecordProperty("escape_ms", int(best));
    EXPECT_LT(best, 600) << "a lone Escape took " << best << " ms to count";
}

TEST(EditEnd, FieldShowsTheTextFromItsStartAndArrowsStay) {
    struct Case {
        int flags;
        std::string picture; // after Enter, all cells in the empty attribute
    } cases[] = {
        {GS_PLAIN, "<abcdefgh "},
        {GS_SECRET, "<******** "},
    };
    for (const auto &c : cases) {
        TempDir dir;
        auto t = start_edit(dir, {"abcdefghi", 20, 8, c.flags});
        ASSERT_NO_FATAL_FAILURE(press(*t, {END, "\r"}));
        for (int i = 1; i <= 8; i++)
            EXPECT_EQ(
                cell_differs(t->cell(FX + i - 1, FY), (unsigned char)c.picture[size_t(i)], EATTR),
                "")
                << "cell " << i << " flags " << c.flags;
        EXPECT_EQ(cell_differs(t->cell(FX - 1, FY), '<', IATTR), "");
        EXPECT_EQ(cell_differs(t->cell(FX + 8, FY), ' ', IATTR), "");
        EXPECT_EQ(t->cursor_x(), 1);
        EXPECT_EQ(t->cursor_y(), 1);
    }
}

TEST(EditEnd, KeepFlagLeavesTheTextAndBlanksTheRest) {
    TempDir dir;
    auto t = start_edit(dir, {"abcdef", 20, 8, GS_KEEPEND});
    ASSERT_NO_FATAL_FAILURE(press(*t, {HOME, DEL, "\r"}));
    // The text cells keep what the edit showed, in the text attribute.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(cell_differs(t->cell(FX + i, FY), (unsigned char)"bcdef"[i], TATTR), "") << i;
    for (int i = 5; i < 8; i++)
        EXPECT_EQ(cell_differs(t->cell(FX + i, FY), ' ', EATTR), "") << i;
}

TEST(EditShell, CtrlXThenJRunsTheShellAndEditingGoesOn) {
    TempDir dir;
    std::string sh = dir.file("qmshell");
    write_file(sh, "#!/bin/sh\necho ran >> \"$HOME/shell-ran\"\n");
    chmod(sh.c_str(), 0755);
    auto t = start_edit(dir, {"abc", 20, 8, 0, {"SHELL=" + sh}});
    ASSERT_NO_FATAL_FAILURE(press(*t, {"\x18", "j"}));
    EXPECT_EQ(read_file(dir.file("shell-ran")), "ran\n");
    // The screen is back as it was, with the entered Ctrl-X shown as '?'.
    EXPECT_EQ(field_differs(*t, "L?abc#### "), "");
    EXPECT_EQ(t->cursor_x(), FX + 1);
    ASSERT_NO_FATAL_FAILURE(press(*t, {"x", "\r"}));
    EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf \\x18xabc");
}

// Keys with the cells each one writes (0 the left indicator, 9 the right one,
// 1 to 8 the field): the cells that change and the indicators by their rule.
TEST(EditWrites, EachKeyWritesOnlyTheCellsItChanges) {
    struct Step {
        std::string key, wrote;
    };
    struct Case {
        const char *what;
        std::string text;
        std::vector<Step> steps;
    } cases[] = {
        {"overwrite", "abcdef", {{INS + "x", "wrote 1,9"}, {"y", "wrote 2,9"}}},
        {"insert", "abcdef", {{"x", "wrote 1,2,3,4,5,6,7,9"}}},
        {"cursor moves", "abcdef", {{RIGHT, "wrote 9"}, {LEFT, "wrote 0"}}},
        {"scroll",
         "abcdefghij",
         {{END, "wrote 0,1,2,3,4,5,6,7,8,9"}, {HOME, "wrote 0,1,2,3,4,5,6,7,8,9"}}},
        {"backspace at the end", "abcdef", {{END, "wrote 9"}, {BS, "wrote 0,6,9"}}},
        {"delete at the start", "abcdef", {{DEL, "wrote 0,1,2,3,4,5,6,9"}}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        auto t = start_edit(dir, {c.text, 20, 8, 0, {"QM_PROBE=1"}});
        size_t seen = 0;
        auto next_line = [&]() {
            for (int i = 0; i < 200 && report_lines(dir).size() <= seen; i++)
                t->pause(10);
            auto lines = report_lines(dir);
            return lines.size() > seen ? lines[seen++] : std::string("(none)");
        };
        // The first drawing: every cell, and the right arrow of a longer text.
        EXPECT_EQ(next_line(),
                  c.text.size() > 8 ? "wrote 1,2,3,4,5,6,7,8,9" : "wrote 1,2,3,4,5,6,7,8")
            << c.what << ": first drawing";
        for (const auto &s : c.steps) {
            ASSERT_NO_FATAL_FAILURE(press(*t, {s.key}));
            EXPECT_EQ(next_line(), s.wrote) << c.what << ": " << escaped(s.key.c_str());
        }
    }
}

// ---- a UTF-8 terminal and the upper-case rule ----

// What a UTF-8 terminal shows for the field: the PC's light shade in empty
// cells and its arrows beside the field.
const uint32_t U_BOARD = 0x2591, U_LARROW = 0x2190, U_RARROW = 0x2192;

// "ä" typed in a UTF-8 terminal is two bytes, C3 A4: together they take one
// cell and show as the character, and the text keeps the bytes.
TEST(EditUtf8, ACharacterTypedTakesOneCellAndTheTextKeepsItsBytes) {
    TempDir dir;
    auto t = start_edit(dir, {"abcdefghij", 20, 8, GS_PLAIN, {"LANG=C.UTF-8"}});
    EXPECT_EQ(cell_differs(t->cell(FX + 8, FY), U_RARROW, IATTR), "");
    ASSERT_NO_FATAL_FAILURE(press(*t, {"\xc3\xa4"}));
    const uint32_t shown[8] = {0x00E4, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(cell_differs(t->cell(FX + i, FY), shown[i], TATTR), "") << "cell " << i + 1;
    EXPECT_EQ(t->cursor_x(), FX + 1);
    // Eleven characters scrolled to their end: "defghij" and an empty cell.
    ASSERT_NO_FATAL_FAILURE(press(*t, {END}));
    EXPECT_EQ(cell_differs(t->cell(FX - 1, FY), U_LARROW, IATTR), "");
    EXPECT_EQ(t->text(FX, FY, 7), "defghij");
    EXPECT_EQ(cell_differs(t->cell(FX + 7, FY), U_BOARD, EATTR), "");
    EXPECT_EQ(cell_differs(t->cell(FX + 8, FY), ' ', IATTR), "");
    ASSERT_NO_FATAL_FAILURE(press(*t, {"\r"}));
    EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf \\xc3\\xa4abcdefghij");
}

// The code points of a UTF-8 text.
std::vector<uint32_t> code_points(const std::string &s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n; k++)
            c = c << 6 | ((unsigned char)s[i + size_t(k)] & 0x3F);
        out.push_back(c);
        i += size_t(n);
    }
    return out;
}

struct Utf8Case {
    const char *what;
    Edit edit;
    std::vector<std::string> keys;
    std::string cells; // one character a cell; '#' an empty cell
    int cursor;        // cell of the cursor
    std::string buf;   // the text handed back after an Enter
};

void PrintTo(const Utf8Case &c, std::ostream *os) {
    *os << c.what;
}

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

// Each case shows its field after the keys (every cell read back as a code
// point), then ends with Enter and hands its bytes back.
TEST_P(Utf8Table, EditsWholeCharacters) {
    const auto &c = GetParam();
    Edit e = c.edit;
    e.env.push_back("LANG=C.UTF-8");
    TempDir dir;
    auto t = start_edit(dir, e);
    ASSERT_NO_FATAL_FAILURE(press(*t, c.keys));
    auto want = code_points(c.cells);
    for (size_t i = 0; i < want.size(); i++) {
        bool empty = want[i] == '#';
        EXPECT_EQ(cell_differs(t->cell(FX + int(i), FY), empty ? U_BOARD : want[i],
                               empty ? EATTR : TATTR),
                  "")
            << c.what << ": cell " << i + 1;
    }
    EXPECT_EQ(t->cursor_x(), FX + c.cursor - 1) << c.what;
    ASSERT_NO_FATAL_FAILURE(press(*t, {"\r"}));
    EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf " + c.buf) << c.what;
}

const std::string TYOPOYTA = "~/Ty\xc3\xb6p\xc3\xb6yt\xc3\xa4";

const Utf8Case utf8_cases[] = {
    {"typed characters, Backspace, Left and Delete",
     {"", 255, 12},
     {TYOPOYTA, BS, LEFT, LEFT, LEFT, LEFT, DEL},
     "~/Työöyt####",
     6,
     "~/Ty\\xc3\\xb6\\xc3\\xb6yt"},
    {"Backspace and Delete take whole characters",
     {"\xc3\xa4\xc3\xb6\xc3\xbc", 20, 6},
     {RIGHT, DEL, BS},
     "ü#####",
     1,
     "\\xc3\\xbc"},
    {"Left and Right step over whole characters",
     {"\xc3\xa4\xc3\xb6\xc3\xbc", 20, 6},
     {RIGHT, RIGHT, LEFT, "x"},
     "äxöü##",
     3,
     "\\xc3\\xa4x\\xc3\\xb6\\xc3\\xbc"},
    {"overwrite replaces a character with one of another length",
     {"\xc3\xa4"
      "bc",
      20, 6},
     {INS, "x", "\xe2\x82\xac"},
     "x€c###",
     3,
     "x\\xe2\\x82\\xacc"},
    {"scrolling counts characters",
     {"", 20, 4},
     {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
     "äää#",
     4,
     "\\xc3\\xa4\\xc3\\xa4\\xc3\\xa4\\xc3\\xa4\\xc3\\xa4"},
    {"a character that does not fit whole is refused",
     {"", 3, 4},
     {"a", "b", "\xc3\xa4", "c"},
     "abc",
     3,
     "abc"},
    {"insert at the maximum drops whole characters at the end",
     {"ab\xc3\xb6", 5, 5},
     {"\xc3\xa4"},
     "äab##",
     2,
     "\\xc3\\xa4ab"},
    {"End on a text full to its last byte stays on its last character",
     {"\xc3\xa4\xc3\xb6", 4, 4},
     {END},
     "äö##",
     2,
     "\\xc3\\xa4\\xc3\\xb6"},
    {"bytes that are not UTF-8 stay one cell each",
     {"", 20, 8},
     {"\xc3", "x", "\xa4", "\xe2\x82", "y"},
     "├xñΓéy##",
     7,
     "\\xc3x\\xa4\\xe2\\x82y"},
    // The forms a UTF-8 decoder must refuse, at each edge of the ranges:
    // overlong two- and three-byte forms, a surrogate, past U+10FFFF. Each
    // byte is a character of its own, shown as the PC shows the byte.
    {"overlong, surrogate and out-of-range forms stay one cell a byte",
     {"", 40, 16},
     {"\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"},
     "└»┴┐αÇ»φáÇ⌠ÉÇÇ##",
     15,
     "\\xc0\\xaf\\xc1\\xbf\\xe0\\x80\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    // The first and last characters the same decoder takes: one cell each,
    // the replacement character for those that take no single column.
    {"the edges of the valid forms are one character each",
     {"", 40, 8},
     {"\xc2\xa0", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"},
     "\xc2\xa0\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xef\xbf\xbd###",
     6,
     "\\xc2\\xa0\\xe0\\xa0\\x80\\xed\\x9f\\xbf\\xf0\\x90\\x80\\x80\\xf4\\x8f\\xbf\\xbf"},
    {"single bytes that come to form a UTF-8 character become one",
     {"", 20, 8},
     {"\xc3", "x", "\xa4", LEFT, BS},
     "ä#######",
     1,
     "\\xc3\\xa4"},
    {"a character that takes two columns shows as the replacement character",
     {"", 20, 4},
     {"\xe4\xb8\xad", "a"},
     "\xef\xbf\xbd"
     "a##",
     3,
     "\\xe4\\xb8\\xada"},
    {"password: one star a character",
     {"", 20, 4, GS_SECRET},
     {"\xc3\xa4\xc3\xb6"},
     "**##",
     3,
     "\\xc3\\xa4\\xc3\\xb6"},
    {"digits only drop a UTF-8 character",
     {"", 20, 4, GS_DIGITS},
     {"1", "\xc3\xa4", "2"},
     "12##",
     3,
     "12"},
    {"upper case leaves a UTF-8 character",
     {"", 20, 4, GS_UPPER},
     {"a", "\xc3\xa4"},
     "Aä##",
     3,
     "A\\xc3\\xa4"},
    {"literal next takes a whole character",
     {"", 20, 4},
     {"\x10", "\xc3\xa4"},
     "ä###",
     2,
     "\\xc3\\xa4"},
    {"the first text is cut into its characters",
     {"\xc3\xa4\xff", 20, 4},
     {END},
     "ä\xc2\xa0##",
     3,
     "\\xc3\\xa4\\xff"},
    {"a fresh hot-key entry takes a whole character",
     {"old", 20, 4, GS_HOTKEYS},
     {"\xc3\xa4"},
     "ä###",
     2,
     "\\xc3\\xa4"},
};

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Table, ::testing::ValuesIn(utf8_cases), case_name<Utf8Case>);

// In the C locale the editor stays byte for byte: "ä" typed is two
// characters of the text.
TEST(EditUtf8, OtherLocalesKeepOneByteACharacter) {
    TempDir dir;
    auto t = start_edit(dir, {"", 20, 8});
    ASSERT_NO_FATAL_FAILURE(press(*t, {"\xc3\xa4"}));
    EXPECT_EQ(t->cursor_x(), FX + 2);
    ASSERT_NO_FATAL_FAILURE(press(*t, {BS, "\r"}));
    EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf \\xc3");
}

// Upper-casing changes a to z only, also in a locale whose own rule leaves
// 'i' alone (its capital there is the dotted I).
TEST(EditUpperCase, OnlyLettersAToZChangeWhateverTheLocaleSays) {
    const std::string locpath = turkish_locpath();
    if (locpath.empty())
        GTEST_SKIP() << "localedef could not build " << TURKISH;
    TempDir dir;
    auto t = start_edit(
        dir, {"bin",
              20,
              8,
              GS_UPPER,
              {"LOCPATH=" + locpath, std::string("LANG=") + TURKISH, "QM_SHOW_LOCALE=1"}});
    ASSERT_NO_FATAL_FAILURE(press(*t, {"i", "\r"}));
    auto lines = report_lines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string("locale ") + TURKISH);
    EXPECT_EQ(last_report(dir), "result 0 found 0 xpos 0 xovr 0 buf IBIN");
}

} // namespace
