// keyb_lnx_test.cpp -- the key decoder fed through a real pseudo-terminal:
// bytes, gaps between them, and the codes that come out.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <gtest/gtest.h>
#include <map>

#include "keyb_lnx.h"
#include "scenario.h"
// Last: the terminal descriptions' reader names every capability as a macro;
// the harness's hang-up is no capability.
#include <ncursesw/term.h>
#undef hangup

using namespace qmtest;

static int reader_info_calls = 0;

// Starts curses as the installer's screen does for its keys: half-delay
// mode, no echo.
static void start_keys() {
    initscr();
    halfdelay(key_wait_tenths);
    noecho();
}

// Counts the calls of the reader-information hook.
void reader_info() {
    reader_info_calls++;
}

// Reads QM_CODES key codes and reports each; then how often the hook ran.
QM_SCENARIO(codes) {
    start_keys();
    int n = atoi(getenv("QM_CODES"));
    for (int i = 0; i < n; i++)
        report("%d", sk_getch());
    report("reader_info %d", reader_info_calls);
}

// Reads QM_CODES bytes with chr_in and reports each.
QM_SCENARIO(raw_bytes) {
    start_keys();
    int n = atoi(getenv("QM_CODES"));
    for (int i = 0; i < n; i++)
        report("%d", chr_in());
}

// An extended key's second code waits in the decoder: no input is reported.
QM_SCENARIO(kbhit_with_waiting) {
    start_keys();
    int first = sk_getch();
    int hit = sk_kbhit();
    int second = sk_getch();
    report("%d %d %d", first, hit, second);
}

// Reads keys until Ctrl-B: one line for each, "0 SCAN" for an extended key.
QM_SCENARIO(keys_until_ctrl_b) {
    start_keys();
    for (int c; (c = sk_getch()) != 2;) {
        if (c == 0)
            report("0 %d", sk_getch());
        else
            report("%d", c);
    }
}

// Reads keys until the program is ended. The hang-up signal is ignored, as
// whoever started the tests may have done: the reader must find the closed
// terminal by itself, not be killed by the signal.
QM_SCENARIO(read_forever) {
    signal(SIGHUP, SIG_IGN);
    start_keys();
    for (;;)
        report("%d", sk_getch());
}

namespace {

const std::string ESC = "\x1b";

struct KeyCase {
    const char *name;
    std::vector<std::string> input; // pieces written in one go, GAP between them
    std::vector<int> codes;
    int reader_info = 0;
};

std::ostream &operator<<(std::ostream &o, const KeyCase &c) {
    return o << c.name;
}

// The PC's Alt scan codes of a to z and 0 to 9, in that order: written apart
// from keydecode/scancodes.cpp's table and rows on purpose; change them
// together.
const int pc_alt_codes[36] = {30, 48, 46,  32,  18,  33,  34,  35,  23,  36,  37,  38,
                              50, 49, 24,  25,  16,  19,  31,  20,  22,  47,  17,  45,
                              21, 44, 129, 120, 121, 122, 123, 124, 125, 126, 127, 128};
const char alt_keys[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Each of a to z and 0 to 9 after the prefix.
std::string alt_all(const std::string &prefix) {
    std::string s;
    for (const char *p = alt_keys; *p; p++)
        s += prefix + *p;
    return s;
}

// Their codes: 0 and the scan code each, after a 24 each with Ctrl-X.
std::vector<int> alt_codes(bool ctrl_x) {
    std::vector<int> v;
    for (int code : pc_alt_codes) {
        if (ctrl_x)
            v.push_back(24);
        v.push_back(0);
        v.push_back((signed char)code);
    }
    return v;
}

const KeyCase key_cases[] = {
    {"lone_escape", {ESC, GAP}, {27}},
    {"up", {ESC + "[A"}, {0, 72}},
    {"down", {ESC + "[B"}, {0, 80}},
    {"right", {ESC + "[C"}, {0, 77}},
    {"left", {ESC + "[D"}, {0, 75}},
    {"f1", {ESC + "[[A"}, {0, 59}},
    {"f5", {ESC + "[[E"}, {0, 63}},
    {"bracket_bracket_other", {ESC + "[[Z"}, {0, 90}},
    {"home", {ESC + "[1~"}, {0, 71}},
    {"insert", {ESC + "[2~"}, {0, 82}},
    {"delete", {ESC + "[3~"}, {0, 83}},
    {"end", {ESC + "[4~"}, {0, 79}},
    {"page_up", {ESC + "[5~"}, {0, 73}},
    {"page_down", {ESC + "[6~"}, {0, 81}},
    {"f6", {ESC + "[17~"}, {0, 64}},
    {"f10", {ESC + "[21~"}, {0, 68}},
    {"f11_above_127", {ESC + "[23~"}, {0, 133 - 256}},
    {"f12_above_127", {ESC + "[24~"}, {0, 134 - 256}},
    {"shift_f3_f4", {ESC + "[25~" + ESC + "[26~"}, {0, 86, 0, 87}},
    {"shift_f5_f6", {ESC + "[28~" + ESC + "[29~"}, {0, 88, 0, 89}},
    {"shift_f7", {ESC + "[31~"}, {0, 90}},
    {"shift_f10_calls_hook_once", {ESC + "[34~"}, {0, 93}, 1},
    // xterm's modifier form is read whole: Ctrl-Right, nothing typed.
    {"number_with_modifier_read_whole", {ESC + "[1;5C"}, {0, 116}},
    {"number_ended_by_letter", {ESC + "[2x" + "q"}, {0, 82, 'q'}},
    {"unknown_9", {ESC + "[9~"}, {0, 209 - 256}},
    {"unknown_16", {ESC + "[16~"}, {0, 216 - 256}},
    {"unknown_0", {ESC + "[0~"}, {0, 200 - 256}},
    {"unknown_22", {ESC + "[22~"}, {0, 222 - 256}},
    {"unknown_35", {ESC + "[35~"}, {0, 235 - 256}},
    {"unknown_300", {ESC + "[300~"}, {0, (300 - 56) % 256 - 256}},
    {"unknown_huge_wraps", {ESC + "[4294967351~"}, {0, 255 - 256}},
    {"other_code_after_bracket", {ESC + "[Y"}, {0, 'Y'}},
    {"console_pause", {ESC + "[P"}, {0, 'P'}},
    {"line_feed_after_bracket", {ESC + "[\n"}, {0, 13}},
    // The inner Alt key leaves its code waiting; the outer sequence replaces
    // it with its own second code: the 0 the inner call returned. A scan code
    // of 0 is handed out like any other, so the next key is not taken for it.
    {"recursive_escape_after_bracket", {ESC + "[" + ESC + "x" + "a"}, {0, 0, 'a'}},
    {"zero_scan_code_from_number", {ESC + "[56~" + "K"}, {0, 0, 'K'}},
    {"alt_nul_gives_zero_scan_code", {ESC + std::string(1, '\0') + "K"}, {0, 0, 'K'}},
    // An Escape cut short inside a control sequence is its scan code, not the
    // start of a sequence that would take the next key.
    {"escape_after_bracket_cut_short", {ESC + "[" + ESC, GAP, "x"}, {0, 27, 'x'}},
    {"escape_bracket_cut_short", {ESC + "[", GAP}, {27}},
    {"escape_bracket_bracket_cut_short", {ESC + "[[", GAP}, {91}},
    {"digits_cut_short", {ESC + "[12", GAP, "a"}, {27, 'a'}},
    {"alt_x", {ESC + "x"}, {0, 45}},
    {"alt_capital_x", {ESC + "X"}, {0, 88}},
    {"alt_row_ends",
     {ESC + "q" + ESC + "p" + ESC + "a" + ESC + "l" + ESC + "z" + ESC + "m"},
     {0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50}},
    {"alt_digits", {ESC + "1" + ESC + "9" + ESC + "0"}, {0, 120, 0, 128 - 256, 0, 129 - 256}},
    // Every letter and digit with Alt, in alphabetical order, against the
    // PC's scan codes for them; after Escape and after Ctrl-X alike.
    {"alt_every_letter_and_digit", {alt_all(ESC)}, alt_codes(false)},
    {"ctrl_x_every_letter_and_digit", {alt_all("\x18")}, alt_codes(true)},
    {"alt_backspace_tab_enter",
     {ESC + "\x08" + ESC + "\t" + ESC + "\n"},
     {0, 14, 0, 165 - 256, 0, 28}},
    // The terminal turns a carriage return into a line feed on its way in.
    {"alt_raw_bytes", {ESC + "\r" + ESC + "\x7f" + ESC + "\xe4"}, {0, 28, 0, 127, 0, 0xe4 - 256}},
    {"escape_escape", {ESC + ESC, GAP}, {27, 27}},
    {"escape_escape_up", {ESC + ESC + "[A"}, {27, 0, 72}},
    {"ctrl_x_letter",
     {"\x18"
      "f"},
     {24, 0, 33}},
    {"ctrl_x_enter", {"\x18\r"}, {24, 0, 13}},
    {"ctrl_x_del_keeps_meta",
     {"\x18\x7f"
      "q"},
     {24, 8, 0, 16}},
    {"ctrl_x_escape", {"\x18" + ESC, GAP}, {24, 27, 27}},
    {"plain_bytes",
     {"\n\r\x7f\x08\t\x01"
      "aZ"},
     {13, 13, 8, 8, 9, 1, 'a', 'Z'}},
    {"byte_above_127", {"\xe4"}, {0xe4 - 256}},
    // Ctrl-@ sends a NUL byte: an extended key, as on a PC, so the key after
    // it is not taken for its scan code.
    {"nul_byte_is_ctrl_at", {std::string(1, '\0') + "K"}, {0, 3, 'K'}},
};

// The codes of an extended key, its scan code as sk_getch hands it out.
std::vector<int> key(int scan) {
    return {0, (signed char)scan};
}

// The same codes, with more after them.
std::vector<int> key(int scan, std::vector<int> more) {
    std::vector<int> codes = key(scan);
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
}

// The keys of the terminals people use, each read whole into one key.
const KeyCase terminal_cases[] = {
    {"xterm_home", {ESC + "[H"}, key(SC_HOME)},
    {"xterm_end", {ESC + "[F"}, key(SC_END)},
    {"xterm_f1", {ESC + "OP"}, key(SC_F1)},
    {"xterm_f4", {ESC + "OS"}, key(SC_F1 + 3)},
    {"xterm_ctrl_left", {ESC + "[1;5D"}, key(SC_CTRL_LEFT)},
    {"xterm_ctrl_right", {ESC + "[1;5C"}, key(SC_CTRL_RIGHT)},
    {"xterm_ctrl_up_down", {ESC + "[1;5A" + ESC + "[1;5B"}, key(SC_CTRL_UP, key(SC_CTRL_DOWN))},
    {"xterm_ctrl_home_end", {ESC + "[1;5H" + ESC + "[1;5F"}, key(SC_CTRL_HOME, key(SC_CTRL_END))},
    {"xterm_ctrl_pages", {ESC + "[5;5~" + ESC + "[6;5~"}, key(SC_CTRL_PGUP, key(SC_CTRL_PGDN))},
    {"xterm_ctrl_insert_delete",
     {ESC + "[2;5~" + ESC + "[3;5~"},
     key(SC_CTRL_INSERT, key(SC_CTRL_DELETE))},
    {"xterm_alt_arrows",
     {ESC + "[1;3A" + ESC + "[1;3B" + ESC + "[1;3D" + ESC + "[1;3C"},
     key(SC_ALT_UP, key(SC_ALT_DOWN, key(SC_ALT_LEFT, key(SC_ALT_RIGHT))))},
    {"xterm_alt_home_end_pages",
     {ESC + "[1;3H" + ESC + "[1;3F" + ESC + "[5;3~" + ESC + "[6;3~"},
     key(SC_ALT_HOME, key(SC_ALT_END, key(SC_ALT_PGUP, key(SC_ALT_PGDN))))},
    {"xterm_alt_insert_delete",
     {ESC + "[2;3~" + ESC + "[3;3~"},
     key(SC_ALT_INSERT, key(SC_ALT_DELETE))},
    // Shift with a cursor key acts as the key alone, as on a PC.
    {"xterm_shift_arrow_and_delete", {ESC + "[1;2D" + ESC + "[3;2~"}, key(SC_LEFT, key(SC_DELETE))},
    {"xterm_shift_f1_f5", {ESC + "[1;2P" + ESC + "[15;2~"}, key(SC_SHIFT_F1, key(SC_SHIFT_F1 + 4))},
    {"xterm_ctrl_f2_f6",
     {ESC + "[1;5Q" + ESC + "[17;5~"},
     key(SC_CTRL_F1 + 1, key(SC_CTRL_F1 + 5))},
    {"xterm_alt_f3_f10", {ESC + "[1;3R" + ESC + "[21;3~"}, key(SC_ALT_F1 + 2, key(SC_ALT_F1 + 9))},
    {"xterm_f11_f12_modified",
     {ESC + "[23;2~" + ESC + "[24;2~" + ESC + "[23;5~" + ESC + "[24;5~" + ESC + "[23;3~" + ESC +
      "[24;3~"},
     key(SC_SHIFT_F11,
         key(SC_SHIFT_F12, key(SC_CTRL_F11, key(SC_CTRL_F12, key(SC_ALT_F11, key(SC_ALT_F12))))))},
    // Ctrl with Shift is Ctrl; Alt wins over both.
    {"xterm_combined_modifiers",
     {ESC + "[1;6D" + ESC + "[1;7D" + ESC + "[1;4D" + ESC + "[24;8~"},
     key(SC_CTRL_LEFT, key(SC_ALT_LEFT, key(SC_ALT_LEFT, key(SC_ALT_F12))))},
    {"xterm_shift_f10_calls_hook", {ESC + "[21;2~"}, key(SC_SHIFT_F10), 1},
    {"xterm_application_mode",
     {ESC + "OA" + ESC + "OB" + ESC + "OC" + ESC + "OD" + ESC + "OH" + ESC + "OF"},
     key(SC_UP, key(SC_DOWN, key(SC_RIGHT, key(SC_LEFT, key(SC_HOME, key(SC_END))))))},
    {"xterm_keypad_centre", {ESC + "OE" + ESC + "[E"}, key(SC_CENTRE, key(SC_CENTRE))},
    {"console_keypad_centre", {ESC + "[G"}, key(SC_CENTRE)},
    {"xterm_keypad_application_mode",
     {ESC + "Ow" + ESC + "Op" + ESC + "Ok" + ESC + "On" + ESC + "OM"},
     {'7', '0', '+', '.', 13}},
    // Every key of the application keypad types the character on it.
    {"keypad_every_key",
     {ESC + "Op" + ESC + "Oq" + ESC + "Or" + ESC + "Os" + ESC + "Ot" + ESC + "Ou" + ESC + "Ov" +
      ESC + "Ow" + ESC + "Ox" + ESC + "Oy" + ESC + "Oj" + ESC + "Ok" + ESC + "Ol" + ESC + "Om" +
      ESC + "On" + ESC + "Oo" + ESC + "OX" + ESC + "OM"},
     {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '+', ',', '-', '.', '/', '=', 13}},
    {"shift_tab", {ESC + "[Z"}, key(SC_SHIFT_TAB)},
    {"konsole_shift_f1", {ESC + "O2P"}, key(SC_SHIFT_F1)},
    {"konsole_ctrl_f4", {ESC + "O5S"}, key(SC_CTRL_F1 + 3)},
    {"rxvt_home_end", {ESC + "[7~" + ESC + "[8~"}, key(SC_HOME, key(SC_END))},
    {"rxvt_ctrl_home_end", {ESC + "[7^" + ESC + "[8^"}, key(SC_CTRL_HOME, key(SC_CTRL_END))},
    {"rxvt_ctrl_delete", {ESC + "[3^"}, key(SC_CTRL_DELETE)},
    {"rxvt_shift_delete_and_f11", {ESC + "[3$" + ESC + "[23$"}, key(SC_DELETE, key(SC_SHIFT_F11))},
    {"rxvt_ctrl_shift_f1", {ESC + "[11@"}, key(SC_CTRL_F1)},
    {"rxvt_shift_arrows", {ESC + "[a" + ESC + "[d"}, key(SC_UP, key(SC_LEFT))},
    {"rxvt_ctrl_arrows",
     {ESC + "Oa" + ESC + "Ob" + ESC + "Oc" + ESC + "Od"},
     key(SC_CTRL_UP, key(SC_CTRL_DOWN, key(SC_CTRL_RIGHT, key(SC_CTRL_LEFT))))},
    // rxvt's Ctrl-Shift-F10 is Ctrl-F10: not the reader-information key.
    {"rxvt_ctrl_f20", {ESC + "[34^"}, key(SC_CTRL_F1 + 9)},
    {"putty_f1_to_f5",
     {ESC + "[11~" + ESC + "[12~" + ESC + "[13~" + ESC + "[14~" + ESC + "[15~"},
     key(SC_F1, key(SC_F1 + 1, key(SC_F1 + 2, key(SC_F1 + 3, key(SC_F5)))))},
    {"tmux_home_end", {ESC + "[1~" + ESC + "[4~"}, key(SC_HOME, key(SC_END))},
    // Sequences no key sends are read whole and dropped as one unknown key.
    {"unknown_sequence_read_whole", {ESC + "[?1;2c" + "x"}, key(SC_UNKNOWN, {'x'})},
    {"unknown_modified_final", {ESC + "[1;5x" + "x"}, key(SC_UNKNOWN, {'x'})},
    {"unknown_mouse_report", {ESC + "[<0;12;7M" + "x"}, key(SC_UNKNOWN, {'x'})},
    {"intermediate_bytes",
     {ESC + "[ q" + ESC + "[2 @" + "x"},
     key(SC_UNKNOWN, key(SC_UNKNOWN, {'x'}))},
    {"unknown_numbered_with_modifier", {ESC + "[99;5~" + "x"}, key(SC_UNKNOWN, {'x'})},
    {"unknown_ss3", {ESC + "OZ" + "x"}, key(SC_UNKNOWN, {'x'})},
    // A byte that can't be part of a sequence ends it, and is a key of its own.
    {"sequence_broken_by_control_byte", {ESC + "[1;5\x01"}, key(SC_UNKNOWN, {1})},
    {"number_broken_by_tab", {ESC + "[2\t"}, key(SC_INSERT, {9})},
    {"ss3_broken_by_escape", {ESC + "O2" + ESC + "[A"}, key(SC_UNKNOWN, key(SC_UP))},
    // ESC O alone is Alt-O as before, once the wait for more is over.
    {"alt_shift_o", {ESC + "O", GAP, "x"}, key('O', {'x'})},
    {"alt_shift_o_then_enter", {ESC + "O\n"}, key('O', {13})},
    // Cut short by the wait: Escape, and the bytes so far are dropped.
    {"modifier_form_cut_short", {ESC + "[1;5", GAP, "x"}, {27, 'x'}},
    {"ss3_with_parameter_cut_short", {ESC + "O2", GAP, "x"}, {27, 'x'}},
    {"intermediate_cut_short", {ESC + "[ ", GAP, "x"}, {27, 'x'}},
};

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, BytesGiveTheCodes) {
    const KeyCase &c = GetParam();
    TempDir dir;
    auto t = start_scenario("codes", dir, {"QM_CODES=" + std::to_string(c.codes.size())});
    ASSERT_TRUE(t->settle());
    t->send_pieces(c.input);
    ASSERT_TRUE(t->wait_exit()) << "the decoder waits for more than the bytes give";
    EXPECT_EQ(t->status(), 0);
    std::vector<std::string> want;
    for (int code : c.codes)
        want.push_back(std::to_string(code));
    want.push_back("reader_info " + std::to_string(c.reader_info));
    EXPECT_EQ(report_lines(dir), want);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyDecoding, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Terminals, KeyDecoding, ::testing::ValuesIn(terminal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The key strings of a terminal description, by capability name: every
// string capability whose name starts with "k", the extended ones too.
std::map<std::string, std::string> key_strings(const std::string &term) {
    std::map<std::string, std::string> keys;
    FILE *p = popen(("infocmp -x -1 " + term + " 2>/dev/null").c_str(), "r");
    if (!p)
        return keys;
    std::vector<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        size_t start = l.find_first_not_of(" \t");
        size_t eq = l.find('=');
        if (start != std::string::npos && eq != std::string::npos && l[start] == 'k')
            names.push_back(l.substr(start, eq - start));
    }
    if (pclose(p) != 0 || names.empty())
        return keys;
    int err = 0;
    if (setupterm(term.c_str(), 1, &err) != OK)
        return keys;
    for (const std::string &name : names) {
        const char *value = tigetstr(name.c_str());
        // The suspend key (Ctrl-Z) is the terminal's own: it stops the
        // program before any key is read.
        if (value && value != (const char *)-1 && *value && name != "kspd")
            keys[name] = value;
    }
    del_curterm(cur_term);
    return keys;
}

// The PC codes of the named keys, "0 SCAN" or a plain code, by capability
// name. Function keys past F12 are Shift, Ctrl, Ctrl-Shift, Alt and
// Alt-Shift with F1 to F12 where xterm's numbering holds; the console, rxvt
// and PuTTY number Shift-F3 to Shift-F10 as F13 to F20.
std::map<std::string, std::string> named_keys(bool xterm_numbering) {
    auto ext = [](int scan) { return "0 " + std::to_string((signed char)scan); };
    std::map<std::string, std::string> k = {
        {"kcuu1", ext(SC_UP)},     {"kcud1", ext(SC_DOWN)}, {"kcub1", ext(SC_LEFT)},
        {"kcuf1", ext(SC_RIGHT)},  {"khome", ext(SC_HOME)}, {"kend", ext(SC_END)},
        {"kpp", ext(SC_PGUP)},     {"knp", ext(SC_PGDN)},   {"kich1", ext(SC_INSERT)},
        {"kdch1", ext(SC_DELETE)}, {"kri", ext(SC_UP)},     {"kind", ext(SC_DOWN)},
        {"kf11", ext(SC_F11)},     {"kf12", ext(SC_F12)},   {"kbs", "8"},
    };
    for (int i = 0; i < 10; i++)
        k["kf" + std::to_string(i + 1)] = ext(SC_F1 + i);
    // Shift, Alt, Alt-Shift, Ctrl, Ctrl-Shift, Ctrl-Alt: what each of
    // xterm's modifier numbers 2 to 7 gives on a PC.
    const struct {
        const char *name;
        int plain, alt, ctrl;
    } cursor[] = {
        {"UP", SC_UP, SC_ALT_UP, SC_CTRL_UP},
        {"DN", SC_DOWN, SC_ALT_DOWN, SC_CTRL_DOWN},
        {"LFT", SC_LEFT, SC_ALT_LEFT, SC_CTRL_LEFT},
        {"RIT", SC_RIGHT, SC_ALT_RIGHT, SC_CTRL_RIGHT},
        {"HOM", SC_HOME, SC_ALT_HOME, SC_CTRL_HOME},
        {"END", SC_END, SC_ALT_END, SC_CTRL_END},
        {"PRV", SC_PGUP, SC_ALT_PGUP, SC_CTRL_PGUP},
        {"NXT", SC_PGDN, SC_ALT_PGDN, SC_CTRL_PGDN},
        {"IC", SC_INSERT, SC_ALT_INSERT, SC_CTRL_INSERT},
        {"DC", SC_DELETE, SC_ALT_DELETE, SC_CTRL_DELETE},
    };
    for (const auto &c : cursor) {
        std::string n = std::string("k") + c.name;
        k[n] = ext(c.plain);
        k[n + "3"] = k[n + "4"] = k[n + "7"] = ext(c.alt);
        k[n + "5"] = k[n + "6"] = ext(c.ctrl);
    }
    auto f_code = [](int i, int first) { return i < 10 ? first + i : -1; };
    for (int i = 0; i < 12; i++) {
        if (!xterm_numbering)
            break;
        const int shift = i < 10 ? SC_SHIFT_F1 + i : i == 10 ? SC_SHIFT_F11 : SC_SHIFT_F12;
        const int ctrl = i < 10 ? SC_CTRL_F1 + i : i == 10 ? SC_CTRL_F11 : SC_CTRL_F12;
        const int alt = i < 10 ? SC_ALT_F1 + i : i == 10 ? SC_ALT_F11 : SC_ALT_F12;
        k["kf" + std::to_string(13 + i)] = ext(shift);
        k["kf" + std::to_string(25 + i)] = k["kf" + std::to_string(37 + i)] = ext(ctrl);
        k["kf" + std::to_string(49 + i)] = k["kf" + std::to_string(61 + i)] = ext(alt);
    }
    for (int i = 2; i < 10 && !xterm_numbering; i++)
        k["kf" + std::to_string(11 + i)] = ext(f_code(i, SC_SHIFT_F1));
    return k;
}

// Keys whose strings stand for a character: the application keypad's keys
// (ka1 to kc3, kp..., kent), and PuTTY's F0, which is its keypad's 9.
bool keypad_key(const std::string &name) {
    bool corner =
        name.size() == 3 && name[1] >= 'a' && name[1] <= 'c' && name[2] >= '1' && name[2] <= '3';
    return corner || name.rfind("kp", 0) == 0 || name == "kent" || name == "kf0";
}

// Every key string of the terminal descriptions of the terminals people use
// gives exactly one key: 0 and a scan code, or one plain code for the keys
// that stand for a character. No byte of a string reaches the reader as
// typed text. The named keys give the PC's codes for them.
TEST(KeyDecoding, EveryKeyOfRealTerminalsIsOneKey) {
    const struct {
        const char *term;
        bool xterm_numbering;
    } terminals[] = {
        {"xterm", true},     {"vte-256color", true},
        {"konsole", true},   {"st-256color", true},
        {"alacritty", true}, {"tmux-256color", true},
        {"screen", true},    {"rxvt-unicode-256color", false},
        {"putty", false},    {"linux", false},
    };
    for (const auto &term : terminals) {
        SCOPED_TRACE(term.term);
        const auto keys = key_strings(term.term);
        ASSERT_GT(keys.size(), 20u)
            << "no description " << term.term << " (scripts/deps.sh installs ncurses-term)";
        // Each string followed by Ctrl-A, the end after Ctrl-B.
        std::string input;
        for (const auto &[name, value] : keys)
            input += value + "\x01";
        TempDir dir;
        auto t = start_scenario("keys_until_ctrl_b", dir);
        ASSERT_TRUE(t->settle());
        t->send(input + "\x02");
        ASSERT_TRUE(t->wait_exit(30000)) << "the decoder waits for more than the bytes give";
        std::vector<std::vector<std::string>> got(1);
        for (const std::string &l : report_lines(dir)) {
            if (l == "1")
                got.emplace_back();
            else
                got.back().push_back(l);
        }
        ASSERT_EQ(got.size(), keys.size() + 1);
        const auto named = named_keys(term.xterm_numbering);
        size_t i = 0;
        for (const auto &[name, value] : keys) {
            const std::vector<std::string> &codes = got[i++];
            SCOPED_TRACE(name + " = " + ::testing::PrintToString(value));
            ASSERT_EQ(codes.size(), 1u) << ::testing::PrintToString(codes);
            const std::string &code = codes[0];
            if (code.rfind("0 ", 0) != 0) {
                EXPECT_TRUE(value.size() == 1 || keypad_key(name))
                    << "a sequence gave the plain code " << code;
            }
            auto want = named.find(name);
            if (want != named.end()) {
                EXPECT_EQ(code, want->second);
            }
        }
    }
}

// xterm's modifier parameter m over its whole range, 1 to 16: m - 1 sums
// Shift 1, Alt 2, Ctrl 4 and Meta 8. Meta counts as Alt, Alt wins over Ctrl
// and Ctrl over Shift, as on a PC; for each m, the key it gives.
TEST(KeyDecoding, EveryXtermModifierGivesItsKey) {
    const char kind[] = "PSAACCAAAAAAAAAA"; // m = 1 to 16: Plain, Shift, Alt, Ctrl
    const struct {
        std::string prefix, final; // the sequence is prefix + m + final
        int plain, shift, alt, ctrl;
    } keys[] = {
        {"[1;", "A", SC_UP, SC_UP, SC_ALT_UP, SC_CTRL_UP},
        {"[1;", "P", SC_F1, SC_SHIFT_F1, SC_ALT_F1, SC_CTRL_F1},
        {"[3;", "~", SC_DELETE, SC_DELETE, SC_ALT_DELETE, SC_CTRL_DELETE},
        {"[24;", "~", SC_F12, SC_SHIFT_F12, SC_ALT_F12, SC_CTRL_F12},
    };
    std::string input;
    std::vector<std::string> want;
    for (const auto &k : keys)
        for (int m = 1; m <= 16; m++) {
            input += ESC + k.prefix + std::to_string(m) + k.final;
            char c = kind[m - 1];
            int scan = c == 'P' ? k.plain : c == 'S' ? k.shift : c == 'A' ? k.alt : k.ctrl;
            want.push_back("0 " + std::to_string((signed char)scan) + " after " + k.prefix +
                           std::to_string(m) + k.final);
        }
    TempDir dir;
    auto t = start_scenario("keys_until_ctrl_b", dir);
    ASSERT_TRUE(t->settle());
    t->send(input + "\x02");
    ASSERT_TRUE(t->wait_exit()) << "the decoder waits for more than the bytes give";
    std::vector<std::string> got = report_lines(dir);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i] + want[i].substr(want[i].find(" after")), want[i]);
}

TEST(KeyDecoding, LoneEscapeWaitsATenthOfASecondForMore) {
    // A follow-up byte within the key wait makes an Alt key instead. The
    // byte goes in as soon as the decoder waits after the Escape. The
    // decoder's wait starts after the Escape was sent, so a byte queued less
    // than the key wait after that certainly came within the wait; a try
    // that a busy machine made slower proves nothing and is made again.
    using namespace std::chrono;
    for (int attempt = 0; attempt < 20; attempt++) {
        TempDir dir;
        auto t = start_scenario("codes", dir, {"QM_CODES=2"});
        ASSERT_TRUE(t->settle());
        auto sent = steady_clock::now();
        t->send(ESC);
        ASSERT_TRUE(t->settle());
        t->send("x");
        if (steady_clock::now() - sent >= milliseconds(key_wait_ms))
            continue;
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(report_lines(dir), (std::vector<std::string>{"0", "45", "reader_info 0"}));
        return;
    }
    FAIL() << "the machine never let a byte follow the Escape within the key wait";
}

// chr_in hands out each byte as it came, nothing decoded: an escape
// sequence byte by byte, a line feed as 10, the 127 byte as 127, Ctrl-X
// without an Alt key after it; a byte above 127 as the byte minus 256, as
// every key code above 127 arrives.
TEST(RawBytes, ChrInGivesEachByteAsItCameAndHighBytesNegative) {
    const std::string input = ESC + "[A\x80\xe4\xff\x7f\n\x18x";
    const std::vector<int> codes = {27, 91, 65, -128, -28, -1, 127, 10, 24, 'x'};
    TempDir dir;
    auto t = start_scenario("raw_bytes", dir, {"QM_CODES=" + std::to_string(codes.size())});
    ASSERT_TRUE(t->settle());
    t->send(input);
    ASSERT_TRUE(t->wait_exit()) << "chr_in waits for more than the bytes give";
    EXPECT_EQ(t->status(), 0);
    std::vector<std::string> want;
    for (int code : codes)
        want.push_back(std::to_string(code));
    EXPECT_EQ(report_lines(dir), want);
}

TEST(KeyDecoding, KbhitIgnoresTheWaitingSecondCode) {
    TempDir dir;
    auto t = start_scenario("kbhit_with_waiting", dir);
    ASSERT_TRUE(t->settle());
    t->send(ESC + "[A");
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"0 0 72"});
}

TEST(InputEnd, HangUpEndsTheProgramWithStatusOne) {
    TempDir dir;
    auto t = start_scenario("read_forever", dir);
    ASSERT_TRUE(t->settle());
    t->send("a");
    ASSERT_TRUE(t->settle());
    t->hangup();
    ASSERT_TRUE(t->wait_exit(3000)) << "the reader goes on waiting on a closed terminal";
    EXPECT_EQ(t->status(), 1);
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"97"});
}

TEST(InputEnd, EndOfFileGivesTheTerminalBackAndSaysSo) {
    TempDir dir;
    TermOptions opt;
    opt.argv = {"/bin/sh", "-c", "exec \"$0\" --scenario read_forever </dev/null", self_path()};
    opt.env = {"QM_REPORT=" + dir.file("report")};
    Term t(opt);
    ASSERT_TRUE(t.wait_exit(3000));
    EXPECT_EQ(t.status(), 1);
    EXPECT_FALSE(t.on_altscreen());
    const std::string after = t.after_endwin();
    const std::string message = "install: terminal input ended\r\n";
    ASSERT_GE(after.size(), message.size()) << after;
    EXPECT_EQ(after.substr(after.size() - message.size()), message) << after;
    EXPECT_TRUE(report_lines(dir).empty());
}

// A change of the window's size is no key: wherever the decoder waits (for
// the first byte, inside an escape sequence, in the middle of a number) the
// resize is taken in and the wait goes on, so the codes are those of the
// bytes alone.
TEST(KeyDecoding, ResizeIsNoKey) {
    struct ResizeCase {
        const char *name;
        std::string before, after; // bytes sent before and after the resizes
        std::vector<int> codes;
    };
    const ResizeCase cases[] = {
        {"while_waiting", "", "x", {'x'}},
        {"after_escape_bracket", ESC + "[", "A", {0, 72}},
        {"inside_a_number", ESC + "[2", "4~", {0, 134 - 256}},
        {"after_bracket_bracket", ESC + "[[", "B", {0, 60}},
    };
    for (const ResizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto t = start_scenario("codes", dir, {"QM_CODES=" + std::to_string(c.codes.size())});
        ASSERT_TRUE(t->settle());
        // The bytes around the resizes come well within the key wait, which
        // an escape sequence waits for its next byte.
        if (!c.before.empty())
            t->send(c.before);
        t->resize(10, 40);
        if (c.before.empty()) {
            // Back to the full size once the small one has been seen.
            ASSERT_TRUE(t->settle());
            t->resize(25, 80);
            ASSERT_TRUE(t->settle());
        }
        t->send(c.after);
        ASSERT_TRUE(t->wait_exit()) << "the decoder waits for more than the bytes give";
        std::vector<std::string> want;
        for (int code : c.codes)
            want.push_back(std::to_string(code));
        want.push_back("reader_info 0");
        EXPECT_EQ(report_lines(dir), want);
    }
}

} // namespace
