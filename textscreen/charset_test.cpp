// charset_test.cpp -- the PC's characters on a UTF-8 terminal and in the C
// locale, and attribute bytes on a terminal without colours.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <iconv.h>
#include <set>

#include "keyb_lnx.h"
#include "screen_kit.h"

using namespace qmtest;

namespace {

// ---- the character tables ----

TEST(CharacterTables, CodePageCharactersWhereThePcHasThem) {
    const struct {
        unsigned char byte;
        uint32_t code;
    } cases[] = {
        {0x00, ' '},    {0x01, 0x263A}, {0x0D, 0x266A}, {0x1B, 0x2190}, {'A', 'A'},
        {'~', '~'},     {0x7F, 0x2302}, {0x80, 0x00C7}, {0x84, 0x00E4}, {0x9B, 0x00A2},
        {0xA4, 0x00F1}, {0xB0, 0x2591}, {0xB1, 0x2592}, {0xB3, 0x2502}, {0xC3, 0x251C},
        {0xC4, 0x2500}, {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE3, 0x03C0},
        {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pc_unicode(c.byte), c.code) << "byte " << int(c.byte);
    for (int b = 0x20; b < 0x7F; b++)
        EXPECT_EQ(pc_unicode((unsigned char)b), uint32_t(b)) << "ASCII " << b;
}

// Every byte the PC prints as a character, 0x20 to 0xFF but for the 0x7F it
// shows as a house, is the character the C library's own code page 437
// converter gives for it: the table holds against a peer written apart from it.
TEST(CharacterTables, EveryPrintableByteAsTheCLibrarysCodePage437Converter) {
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    ASSERT_NE(cd, (iconv_t)-1) << "the C library has no IBM437 converter";
    int checked = 0;
    for (int b = 0x20; b <= 0xFF; b++) {
        if (b == 0x7F)
            continue;
        char in[1] = {char(b)};
        unsigned char out[8] = {};
        char *ip = in, *op = (char *)out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1) << "byte " << b;
        ASSERT_EQ(sizeof out - ol, 4u) << "byte " << b;
        uint32_t want = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                        uint32_t(out[3]) << 24;
        EXPECT_EQ(pc_unicode((unsigned char)b), want) << std::hex << "byte 0x" << b;
        checked++;
    }
    iconv_close(cd);
    EXPECT_EQ(checked, 223);
}

// One cell per character: whatever the screen sends is one column wide in a
// UTF-8 locale, and no two high bytes look alike.
TEST(CharacterTables, EveryCharacterTakesOneCell) {
    ASSERT_TRUE(setlocale(LC_CTYPE, "C.UTF-8"));
    std::set<uint32_t> high;
    for (int b = 0; b < 256; b++) {
        EXPECT_EQ(wcwidth(wchar_t(pc_unicode((unsigned char)b))), 1) << "byte " << b;
        if (b >= 0x80)
            high.insert(pc_unicode((unsigned char)b));
    }
    EXPECT_EQ(high.size(), 128u);
    for (int l = 0; l < 128; l++) {
        uint32_t u = acs_unicode((unsigned char)l);
        if (u) {
            EXPECT_EQ(wcwidth(wchar_t(u)), 1) << "letter " << char(l);
        }
    }
    setlocale(LC_CTYPE, "C");
}

// ---- the PC's characters on the terminal ----

// The box the characters stand in: the text from column 4, the border at 37.
const int BX1 = 2, BY1 = 2, BX2 = 37, BY2 = 10;
// The line-drawing letters drawn on row 9, and what a UTF-8 terminal shows:
// the PC's shades for the board and the stipple, its arrows.
const char acs_row[] = "lkmjqxtuah,+";
const uint32_t acs_row_shown[] = {U_ULCORNER, U_URCORNER, U_LLCORNER, U_LRCORNER, U_HLINE, U_VLINE,
                                  U_LTEE,     U_RTEE,     0x2592,     0x2591,     0x2190,  0x2192};

// In a box titled with high bytes: the bytes 0x80 to 0xFF written by cwritexy
// on rows 3 to 6, the control bytes on row 7, sign-extended bytes through
// writechr on row 8 and line drawing on row 9.
QM_SCENARIO(pc_chars) {
    InitScreen();
    tclrscr();
    draw_shaded_box(BX1, BY1, BX2, BY2, 0x19, 0x1F, "\x84\xE1 \xB0\xB1\xB2");
    for (int r = 0; r < 4; r++) {
        char text[33];
        for (int i = 0; i < 32; i++)
            text[i] = char(0x80 + 32 * r + i);
        text[32] = 0;
        cwritexy(4, 3 + r, text, 0x1F);
    }
    char controls[33];
    for (int i = 0; i < 31; i++)
        controls[i] = char(i + 1);
    controls[31] = 127;
    controls[32] = 0;
    cwritexy(4, 7, controls, 0x1E);
    for (int i = 0; i < 32; i++)
        writechr(4 + i, 8, (unsigned long)(long)(signed char)(0xB0 + i), 0x1A);
    for (int i = 0; acs_row[i]; i++)
        writechr(4 + i, 9, (unsigned long)acs_map[(unsigned char)acs_row[i]], 0x1B);
    sk_getch();
    endwin();
}

class PcCharacters : public ::testing::Test {
  protected:
    void start(const char *lang) {
        term = start_scenario("pc_chars", dir, {std::string("LANG=") + lang});
        ASSERT_TRUE(term->settle());
    }
    void TearDown() override {
        if (!term)
            return;
        term->send("q");
        EXPECT_TRUE(term->wait_exit());
    }
    // Every cell of a row from column 4 against the bytes it holds.
    void expect_row(int y, int first_byte, const std::vector<int> &bytes, unsigned char attr) {
        for (size_t i = 0; i < bytes.size(); i++)
            EXPECT_EQ(
                cell_differs(term->cell(4 + int(i), y), pc_unicode((unsigned char)bytes[i]), attr),
                "")
                << "byte " << std::hex << bytes[i] << " row " << std::dec << y << " from byte "
                << first_byte;
    }
    TempDir dir;
    std::unique_ptr<Term> term;
};

std::vector<int> byte_run(int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back(from + i);
    return v;
}

TEST_F(PcCharacters, Utf8TerminalShowsEachByteAsItsCodePageCharacterInItsCell) {
    ASSERT_NO_FATAL_FAILURE(start("C.UTF-8"));
    // Known characters at their columns.
    EXPECT_EQ(cell_differs(term->cell(4, 3), 0x00C7, 0x1F), "");  // 0x80
    EXPECT_EQ(cell_differs(term->cell(8, 3), 0x00E4, 0x1F), "");  // 0x84
    EXPECT_EQ(cell_differs(term->cell(20, 4), 0x2591, 0x1F), ""); // 0xB0
    EXPECT_EQ(cell_differs(term->cell(8, 5), 0x2500, 0x1F), "");  // 0xC4
    EXPECT_EQ(cell_differs(term->cell(5, 6), 0x00DF, 0x1F), "");  // 0xE1
    EXPECT_EQ(cell_differs(term->cell(4, 7), 0x263A, 0x1E), "");  // 0x01
    EXPECT_EQ(cell_differs(term->cell(30, 7), 0x2190, 0x1E), ""); // 0x1B
    EXPECT_EQ(cell_differs(term->cell(35, 7), 0x2302, 0x1E), ""); // 0x7F
    // And every cell.
    for (int r = 0; r < 4; r++)
        expect_row(3 + r, 0x80 + 32 * r, byte_run(0x80 + 32 * r, 32), 0x1F);
    std::vector<int> controls = byte_run(1, 31);
    controls.push_back(127);
    expect_row(7, 1, controls, 0x1E);
    expect_row(8, 0xB0, byte_run(0xB0, 32), 0x1A);
    for (int i = 0; acs_row[i]; i++)
        EXPECT_EQ(cell_differs(term->cell(4 + i, 9), acs_row_shown[i], 0x1B), "")
            << "letter " << acs_row[i];
    // The frame stands where it was drawn on every row, the interior's last
    // blank untouched beside it.
    for (int y = BY1 + 1; y < BY2; y++) {
        EXPECT_EQ(cell_differs(term->cell(BX1, y), U_VLINE, 0x19), "") << "row " << y;
        EXPECT_EQ(cell_differs(term->cell(BX2 - 1, y), ' ', 0x19), "") << "row " << y;
        EXPECT_EQ(cell_differs(term->cell(BX2, y), U_VLINE, 0x19), "") << "row " << y;
    }
    // The title " \x84\xE1 \xB0\xB1\xB2 " (8 cells) centred on the top line.
    EXPECT_EQ(term->text(16, BY1, 8), " äß ░▒▓ ");
    EXPECT_EQ(cell_differs(term->cell(15, BY1), U_HLINE, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(24, BY1), U_HLINE, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(BX2, BY1), U_URCORNER, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(BX2, BY2), U_LRCORNER, 0x19), "");
}

// A UTF-8 locale that is not installed still means a UTF-8 terminal.
TEST_F(PcCharacters, Utf8LocaleNotInstalledStillGetsTheCodePageCharacters) {
    ASSERT_NO_FATAL_FAILURE(start("qm_QM.UTF-8"));
    EXPECT_EQ(cell_differs(term->cell(8, 3), 0x00E4, 0x1F), "");
    EXPECT_EQ(cell_differs(term->cell(20, 4), 0x2591, 0x1F), "");
    EXPECT_EQ(cell_differs(term->cell(BX2, 3), U_VLINE, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(4 + 9, 9), 0x2591, 0x1B), "");
}

// In the C locale the bytes go out as curses has always sent them: from
// 0xA0 up as themselves (a console with a PC font shows its characters),
// 0x80 to 0x9F, which a console takes for controls, as "~@" to "~_".
TEST_F(PcCharacters, CLocaleSendsTheBytesAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(start("C"));
    const std::string &out = term->output();
    for (int r = 1; r < 4; r++) {
        std::string run;
        for (int b : byte_run(0x80 + 32 * r, 32))
            run += char(b);
        EXPECT_NE(out.find(run), std::string::npos) << "bytes from " << std::hex << 0x80 + 32 * r;
    }
    std::string tilde;
    for (int b = 0x80; b < 0xA0; b++)
        tilde += "~" + std::string(1, char(b - 0x80 + '@'));
    EXPECT_NE(out.find(tilde), std::string::npos);
    std::string signed_run;
    for (int b : byte_run(0xB0, 32))
        signed_run += char(b);
    EXPECT_NE(out.find(signed_run), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\xE1'), 2); // the title and row 6
    // Nothing went out as UTF-8, where every line character starts E2 94.
    EXPECT_EQ(out.find("\xE2\x94"), std::string::npos);
}

// ---- a terminal without colours ----

// An attribute written after others: on a terminal without colours a light
// background (green, cyan, brown, grey) shows as reverse video; bright as
// bold and blink as blink, as ever. Pair 0 keeps what is in force.
struct MonoCase {
    const char *name;
    std::vector<unsigned char> before;
    unsigned char attr;
    bool reverse, bold, blink;
};

const MonoCase mono_cases[] = {
    {"black_on_grey_bar", {0x07}, 0x70, true, false, false},
    {"white_on_cyan", {0x07}, 0x3F, true, true, false},
    {"yellow_on_brown", {0x07}, 0x6E, true, true, false},
    {"black_on_green", {0x07}, 0x20, true, false, false},
    {"white_on_blue_after_a_bar", {0x70}, 0x1F, false, true, false},
    {"grey_on_black_after_a_bar", {0x70}, 0x07, false, false, false},
    {"white_on_red", {0x07}, 0x4F, false, true, false},
    {"blinking_yellow_on_magenta", {0x07}, 0xDE, false, true, true},
    {"pair_zero_after_a_bar", {0x70}, 0x00, true, false, false},
    {"pair_zero_bright_after_blue", {0x1F}, 0x08, false, true, false},
};

QM_SCENARIO(mono) {
    InitScreen();
    tclrscr();
    qmtest::report("colours %d", has_colors() ? 1 : 0);
    int y = 2;
    for (const auto &c : mono_cases) {
        for (unsigned char b : c.before)
            cwritexy(2, y, "P", char(b));
        cwritexy(10, y, "XY", char(c.attr));
        y++;
    }
    sk_getch();
    endwin();
}

TEST(NoColours, AttributesShowAsReverseBoldAndBlink) {
    TempDir dir;
    auto t = start_scenario("mono", dir, {"TERM=vt100"});
    ASSERT_TRUE(t->settle());
    EXPECT_EQ(kit::value_of(report_lines(dir), "colours"), "0");
    int y = 2;
    for (const auto &c : mono_cases) {
        TermCell cell = t->cell(10, y);
        EXPECT_EQ(cell.ch, uint32_t('X')) << c.name;
        EXPECT_EQ(cell.reverse, c.reverse) << c.name;
        EXPECT_EQ(cell.bold, c.bold) << c.name;
        EXPECT_EQ(cell.blink, c.blink) << c.name;
        EXPECT_EQ(cell.fg, -1) << c.name;
        EXPECT_EQ(cell.bg, -1) << c.name;
        y++;
    }
    t->send("q");
    ASSERT_TRUE(t->wait_exit());
}

} // namespace
