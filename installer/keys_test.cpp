// keys_test.cpp -- the keys of real terminals at the destination prompt: the
// real install program in a pseudo-terminal, once for each terminal people
// use, with the key strings of that terminal's own description.
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "proc.h"
#include "term.h"
#include "terminfo.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

// The descriptions of the terminals people use.
const char *const terminals[] = {
    "xterm", "xterm-256color", "vte-256color", "konsole",       "rxvt-unicode-256color",
    "putty", "st-256color",    "alacritty",    "tmux-256color", "screen",
    "linux"};

// The default destination; the cursor starts on its first character.
const std::string DEFAULT = "/usr/local/bin";
// The PC's light shade, which the field shows in its empty cells.
const uint32_t U_BOARD = 0x2591;

// The editing keys by capability.
const char *const editing[] = {"khome", "kend", "kcub1", "kcuf1", "kdch1", "kich1"};

// True for the keys never sent as a key of the field: Backspace and Enter,
// the mouse report's start (a report follows it), and the keys of one byte
// (characters, such as PuTTY's Ctrl-Z).
bool never_sent(const std::string &cap, const std::string &bytes) {
    return cap == "kbs" || cap == "kent" || cap == "kmous" || bytes.size() < 2;
}

// The form a terminal sends in its normal cursor mode, for the keys whose
// description gives the application mode's ESC O form; empty for the others.
std::string normal_form(const std::string &bytes) {
    if (bytes.size() == 3 && bytes.compare(0, 2, "\x1bO") == 0 &&
        std::string("ABCDEFH").find(bytes[2]) != std::string::npos)
        return std::string("\x1b[") + bytes[2];
    return "";
}

// Every string that is an editing key in one of the descriptions, in either
// cursor mode, with the key's capability: the terminals share their strings,
// and a string means one key whichever terminal sent it (rxvt's Find and
// st's keypad Home send what the console's Home does).
const std::map<std::string, std::string> &editing_strings() {
    static std::map<std::string, std::string> m;
    if (!m.empty())
        return m;
    for (const char *t : terminals) {
        auto keys = key_strings(t);
        for (const char *cap : editing) {
            if (!keys.count(cap))
                continue;
            m[keys[cap]] = cap;
            if (!normal_form(keys[cap]).empty())
                m[normal_form(keys[cap])] = cap;
        }
    }
    return m;
}

// The key without Shift, by the terminals' ways of writing Shift: xterm's
// modifier 2 (ESC [ 1 ; 2 X, ESC [ n ; 2 ~, Konsole's ESC O 2 X), rxvt's
// ending "$" (ESC [ n $) and its small letters for the arrows (ESC [ a);
// empty for a string with no Shift.
std::string unshifted(const std::string &b) {
    const std::string csi = "\x1b[";
    if (b.compare(0, 2, csi) != 0 && b.compare(0, 3, "\x1bO2") != 0)
        return "";
    if (b.compare(0, 3, "\x1bO2") == 0 && b.size() == 4)
        return "\x1bO" + b.substr(3);
    if (b.size() == 3 && b[2] >= 'a' && b[2] <= 'd')
        return csi + char(b[2] - 'a' + 'A');
    if (b.size() == 6 && b.compare(2, 3, "1;2") == 0 && isalpha((unsigned char)b[5]))
        return csi + b[5];
    size_t digits = b.find_first_not_of("0123456789", 2);
    if (digits == 2 || digits == std::string::npos)
        return "";
    std::string rest = b.substr(digits);
    if (rest == "$" || rest == ";2~")
        return b.substr(0, digits) + "~";
    return "";
}

// The characters of the application keypad's keys ESC O j to ESC O y (PuTTY's
// ESC O l is the keypad's "+", the others' is ","), which a PC keypad types;
// empty for any other string.
std::string keypad_characters(const std::string &b) {
    if (b.size() != 3 || b.compare(0, 2, "\x1bO") != 0 || b[2] < 'j' || b[2] > 'y')
        return "";
    if (b[2] == 'l')
        return ",+";
    return std::string(1, "*+,-./0123456789"[b[2] - 'j']);
}

// What one string may do at the prompt.
enum Role {
    EDITS,   // an editing key: the edit tests hold it
    SHIFTED, // an editing key with Shift: it acts as the key, or changes nothing
    TYPED,   // a keypad character: it types that character, or changes nothing
    INERT,   // any other key: it changes nothing
};

struct Meaning {
    Role role;
    std::string what; // the editing key's capability, or the keypad's characters
};

Meaning meaning(const std::string &bytes) {
    const auto &edits = editing_strings();
    if (edits.count(bytes))
        return {EDITS, edits.at(bytes)};
    std::string base = unshifted(bytes);
    if (!base.empty() && edits.count(base))
        return {SHIFTED, edits.at(base)};
    if (!keypad_characters(bytes).empty())
        return {TYPED, keypad_characters(bytes)};
    return {INERT, ""};
}

// The field as the screen shows it: its text, and the cursor's position in it
// counting from 1 (0 when the cursor is off the field's row).
struct Field {
    std::string text;
    int pos;
    bool operator==(const Field &o) const {
        return text == o.text && pos == o.pos;
    }
};

std::ostream &operator<<(std::ostream &o, const Field &f) {
    return o << "\"" << f.text << "\" at " << f.pos;
}

// One step of an edit: a capability, or a character to type, and the field after it.
struct Step {
    std::string key;
    Field after;
};

// An edit that uses every editing key and ends where it began, so that it can
// run again with the keys in their other form.
const Step edit_steps[] = {
    {"kend", {"/usr/local/bin", 15}},  {"kcub1", {"/usr/local/bin", 14}},
    {"kdch1", {"/usr/local/bi", 14}},  {"n", {"/usr/local/bin", 15}},
    {"khome", {"/usr/local/bin", 1}},  {"kcuf1", {"/usr/local/bin", 2}},
    {"kich1", {"/usr/local/bin", 2}},  {"v", {"/vsr/local/bin", 3}},
    {"kcub1", {"/vsr/local/bin", 2}},  {"u", {"/usr/local/bin", 3}},
    {"kich1", {"/usr/local/bin", 3}},  {"q", {"/uqsr/local/bin", 4}},
    {"kbs", {"/usr/local/bin", 3}},    {"kcuf1", {"/usr/local/bin", 4}},
    {"kcuf1", {"/usr/local/bin", 5}},  {"kend", {"/usr/local/bin", 15}},
    {"kcub1", {"/usr/local/bin", 14}}, {"khome", {"/usr/local/bin", 1}},
};

// Where the other keys are tried: on the '/' before "local", so that a key
// that moved or deleted in either direction would show.
const Field middle = {DEFAULT, 5};
// A probe after each key: "a" and Backspace leave the field as it was in
// insert mode, and take the '/' away in overwrite mode.
const std::string PROBE = "a";

// What an editing key does in the middle: the field after the key, and after
// the probe.
struct Effect {
    Field key, probe;
};
const std::map<std::string, Effect> effect_in_middle = {
    {"khome", {{DEFAULT, 1}, {DEFAULT, 1}}},
    {"kend", {{DEFAULT, 15}, {DEFAULT, 15}}},
    {"kcub1", {{DEFAULT, 4}, {DEFAULT, 4}}},
    {"kcuf1", {{DEFAULT, 6}, {DEFAULT, 6}}},
    {"kdch1", {{"/usrlocal/bin", 5}, {"/usrlocal/bin", 5}}},
    {"kich1", {{DEFAULT, 5}, {"/usrlocal/bin", 5}}},
};

class Keys : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        if (!can_unshare_mounts())
            GTEST_SKIP() << "no private mount namespaces here";
        keys = key_strings(GetParam());
        ASSERT_FALSE(keys.empty())
            << "no description of " << GetParam() << " (package ncurses-term)";
        for (const char *cap : {"khome", "kend", "kcub1", "kcuf1", "kdch1", "kich1", "kbs"})
            ASSERT_TRUE(keys.count(cap)) << GetParam() << " has no " << cap;
        home = dir.file("home");
        bin = dir.file("bin");
        usrlocal = dir.file("usrlocal");
        for (const std::string &d : {home, bin, usrlocal, usrlocal + "/bin", dir.file("dist")})
            mkdir(d.c_str(), 0755);
        // The download is checked before the prompt: one is there.
        write_archive(dir.file("dist/quillma.rar"));
        // A key taken for Enter would go on with the installation: the unpacker
        // fails at once, and leaves a note that it ran. A key taken for the
        // shell escape leaves one too.
        write_file(bin + "/unrar", "#!/bin/sh\ntouch \"$QM_MARK.unrar\"\nexit 9\n");
        write_file(bin + "/shell", "#!/bin/sh\ntouch \"$QM_MARK.shell\"\n");
        chmod((bin + "/unrar").c_str(), 0755);
        chmod((bin + "/shell").c_str(), 0755);
    }

    void TearDown() override {
        EXPECT_FALSE(exists(dir.file("mark.unrar"))) << "the installation went on";
        EXPECT_FALSE(exists(dir.file("mark.shell"))) << "the shell escape ran";
    }

    // Runs the installer with the terminal's name until the destination prompt.
    // /usr/local is a scratch folder of the test in the program's own
    // namespace, so that nothing reaches the machine's own.
    void start() {
        TermOptions opt;
        opt.argv = {"unshare",
                    "-m",
                    "sh",
                    "-c",
                    "mount --make-rprivate / && mount --bind \"$1\" /usr/local && exec \"$0\"",
                    install_path,
                    usrlocal};
        opt.cwd = dir.file("dist");
        opt.env = {std::string("TERM=") + GetParam(),
                   "LANG=C.UTF-8",
                   "HOME=" + home,
                   "PATH=" + bin + ":" + getenv("PATH"),
                   "SHELL=" + bin + "/shell",
                   "QM_MARK=" + dir.file("mark")};
        term = std::make_unique<Term>(opt);
        ASSERT_TRUE(term->wait_text("Directory where to install Quillmate executable:"))
            << term->screen();
        ASSERT_TRUE(term->settle());
        ASSERT_EQ(field(), (Field{DEFAULT, 1}));
    }

    // The field's text runs from column 7 of row 7 to its first empty cell.
    Field field() const {
        Field f;
        for (int x = 7; x <= 74 && term->cell(x, 7).ch != U_BOARD; x++)
            f.text += utf8(term->cell(x, 7).ch);
        f.pos = term->cursor_y() == 7 ? term->cursor_x() - 6 : 0;
        return f;
    }

    // Sends one key (or text) and waits until the program has taken it.
    void press(const std::string &bytes, const std::string &what) {
        term->send(bytes);
        ASSERT_TRUE(term->settle()) << what << " " << printable(bytes) << ": the program "
                                    << (term->exited() ? "ended" : "does not wait for keys") << "\n"
                                    << term->screen();
    }

    // The edit of edit_steps with the keys in keys_now.
    void edit(const std::map<std::string, std::string> &keys_now) {
        for (const Step &s : edit_steps) {
            std::string bytes = s.key.size() == 1 ? s.key : keys_now.at(s.key);
            SCOPED_TRACE(s.key + " " + printable(bytes));
            ASSERT_NO_FATAL_FAILURE(press(bytes, s.key));
            ASSERT_EQ(field(), s.after);
        }
    }

    // Brings the field back to the default text with the cursor in the
    // middle, in insert mode, after a key that changed it as it may.
    void back_to_middle() {
        std::string again = keys.at("khome");
        for (int i = 0; i < 20; i++)
            again += keys.at("kdch1");
        again += DEFAULT + keys.at("khome");
        for (int i = 1; i < middle.pos; i++)
            again += keys.at("kcuf1");
        ASSERT_NO_FATAL_FAILURE(press(again, "back to the middle"));
        ASSERT_NO_FATAL_FAILURE(press(PROBE + keys.at("kbs"), "probe"));
        if (!(field() == middle)) {
            // Overwrite mode: the probe took the '/'.
            ASSERT_NO_FATAL_FAILURE(
                press(keys.at("kich1") + "/" + keys.at("kcub1"), "insert mode"));
        }
        ASSERT_EQ(field(), middle);
        ASSERT_EQ(term->screen(), middle_screen);
    }

    // Sends one key that must change nothing (or do what its meaning allows),
    // and the probe after it.
    void try_key(const std::string &name, const std::string &bytes) {
        SCOPED_TRACE(name + " " + printable(bytes));
        Meaning m = meaning(bytes);
        ASSERT_NO_FATAL_FAILURE(press(bytes, name));
        Field after_key = field();
        std::string screen = term->screen();
        ASSERT_NO_FATAL_FAILURE(press(PROBE + keys.at("kbs"), "probe"));
        Field after_probe = field();
        if (after_key == middle && after_probe == middle && screen == middle_screen &&
            term->screen() == middle_screen)
            return;
        if (allowed(m, after_key, after_probe)) {
            ASSERT_NO_FATAL_FAILURE(back_to_middle());
            return;
        }
        ADD_FAILURE() << GetParam() << " " << name << " " << printable(bytes)
                      << " changed the field: after the key " << after_key
                      << ", after typing and erasing a character " << after_probe
                      << (m.role == SHIFTED ? " (neither nothing nor " + m.what + ")" : "")
                      << (m.role == TYPED ? " (neither nothing nor one of " + m.what + ")" : "")
                      << "\n"
                      << screen;
        ASSERT_NO_FATAL_FAILURE(back_to_middle());
    }

    // True when a change is the one the key may make: a Shift form's
    // editing key, or a keypad key's character.
    static bool allowed(const Meaning &m, const Field &after_key, const Field &after_probe) {
        if (m.role == SHIFTED)
            return after_key == effect_in_middle.at(m.what).key &&
                   after_probe == effect_in_middle.at(m.what).probe;
        if (m.role != TYPED)
            return false;
        for (char c : m.what) {
            Field typed = {DEFAULT.substr(0, 4) + c + DEFAULT.substr(4), 6};
            if (after_key == typed && after_probe == typed)
                return true;
        }
        return false;
    }

    TempDir dir;
    std::string home, bin, usrlocal;
    std::map<std::string, std::string> keys;
    std::unique_ptr<Term> term;
    std::string middle_screen;
};

// The terminal description's Home, End, Left, Right, Delete, Insert and
// Backspace edit the field as a PC's keys do; with the cursor keys and Home
// and End also in the form the terminal sends in its normal cursor mode (the
// installer never asks for the application mode).
TEST_P(Keys, EditingKeysEditTheField) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        SCOPED_TRACE("as the description gives them");
        ASSERT_NO_FATAL_FAILURE(edit(keys));
    }
    std::map<std::string, std::string> normal = keys;
    bool differs = false;
    for (const char *cap : editing) {
        if (!normal_form(keys.at(cap)).empty()) {
            normal[cap] = normal_form(keys.at(cap));
            differs = true;
        }
    }
    if (differs) {
        SCOPED_TRACE("in normal cursor mode");
        ASSERT_NO_FATAL_FAILURE(edit(normal));
    }
    term->hangup();
    ASSERT_TRUE(term->wait_exit());
}

// Every other key of the description (the function keys with their
// modifiers, the cursor and editing keys with Ctrl or Alt, Page Up and Down,
// Up and Down, Shift-Tab, the keypad's centre ...) changes nothing in the
// field and moves nothing: no byte of it is typed. The Shift forms of the
// editing keys may act as the keys themselves, and the application keypad's
// digits and operators may type their characters, as on a PC.
TEST_P(Keys, EveryOtherKeyChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string right;
    for (int i = 1; i < middle.pos; i++)
        right += keys.at("kcuf1");
    ASSERT_NO_FATAL_FAILURE(press(right, "kcuf1"));
    ASSERT_EQ(field(), middle);
    middle_screen = term->screen();
    int tried = 0;
    for (const auto &[cap, bytes] : keys) {
        if (never_sent(cap, bytes))
            continue;
        std::vector<std::pair<std::string, std::string>> forms = {{cap, bytes}};
        if (!normal_form(bytes).empty())
            forms.push_back({cap + " in normal cursor mode", normal_form(bytes)});
        for (const auto &[name, b] : forms) {
            if (meaning(b).role == EDITS)
                continue;
            ASSERT_NO_FATAL_FAILURE(try_key(name, b));
            tried++;
        }
    }
    EXPECT_GT(tried, 10);
    term->hangup();
    ASSERT_TRUE(term->wait_exit());
}

INSTANTIATE_TEST_SUITE_P(Terminals, Keys, ::testing::ValuesIn(terminals), [](const auto &info) {
    std::string n = info.param;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !isalnum(ch); }, '_');
    return n;
});

// The key strings come from the descriptions as the terminals send them.
TEST(KeyStrings, DescriptionsReadWithTheirEscapes) {
    auto xterm = key_strings("xterm");
    EXPECT_EQ(xterm["kLFT5"], "\x1b[1;5D");
    EXPECT_EQ(xterm["kf1"], "\x1bOP");
    EXPECT_EQ(xterm["kbs"], "\x7f");
    EXPECT_EQ(key_strings("rxvt-unicode-256color")["kDC5"], "\x1b[3^");
    EXPECT_EQ(key_strings("linux")["kcbt"], "\x1b\t");
    EXPECT_TRUE(key_strings("no-such-terminal").empty());
    EXPECT_EQ(terminfo_bytes("\\072\\,\\\\\\^\\s\\0^A^?\\e"), ":,\\^ \x80\x01\x7f\x1b");
}

} // namespace
