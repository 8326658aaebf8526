// terminal_test.cpp -- the installer on the terminals users have: a path typed
// in UTF-8 edited as characters, and a window too small for the screen.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "proc.h"
#include "product.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

const std::string DELETE = "\x1b[3~", LEFT = "\x1b[D", BS = "\x7f";
const std::string PROMPT = "Directory where to install Quillmate executable:";

// The field: column 7 of row 7, 68 cells; its empty cells show the light shade.
const int FIELD_X = 7, FIELD_Y = 7, FIELD_W = 68;
const std::string BOARD = "\u2591";

// The field holds "/usr/local/bin" with the cursor on its first character.
std::string clear_field() {
    std::string s;
    for (int i = 0; i < 14; i++)
        s += DELETE;
    return s;
}

// A scratch installation: a home, a distribution folder with the archive
// and its checksum file and, first on the search path, a stand-in unpacker
// that writes the three files.
class OnTerminal : public ScratchInstall {
  protected:
    void SetUp() override {
        ScratchInstall::SetUp();
        write_sum();
    }

    void start(const std::string &lang, int rows = 25, int cols = 80) {
        TermOptions opt;
        opt.argv = {install_path};
        opt.cwd = dist;
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home, "SHELL=/bin/sh",
                   "LANG=" + lang};
        opt.rows = rows;
        opt.cols = cols;
        term = std::make_unique<Term>(opt);
    }

    // The field's 68 cells as text.
    std::string field() const {
        return term->text(FIELD_X, FIELD_Y, FIELD_W);
    }

    // What the field shows for a text of n characters: the text, then empty cells.
    static std::string field_of(const std::string &text, int n) {
        std::string s = text;
        for (int i = n; i < FIELD_W; i++)
            s += BOARD;
        return s;
    }

    // From the destination prompt on: the path entered, the unpacking, the
    // language question, and the end of a good run.
    void install_to(const std::string &keys) {
        term->send(keys + "\r");
        ASSERT_TRUE(term->wait_text("Press any key to start unpacking files")) << term->screen();
        term->send(" ");
        ASSERT_TRUE(term->wait_text("Language file to use?", 10000)) << term->screen();
        term->send("\r");
        finish();
    }

    void finish() {
        ASSERT_TRUE(term->wait_exit(10000)) << term->screen();
        EXPECT_EQ(term->status(), 0);
        EXPECT_NE(term->after_endwin().find("Installation successful."), std::string::npos)
            << term->after_endwin();
    }

    // The names in the home folder besides the per-user folder.
    std::vector<std::string> home_names() const {
        std::vector<std::string> names;
        DIR *d = opendir(home.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".quillmate")
                names.push_back(n);
        }
        if (d)
            closedir(d);
        return names;
    }

    std::unique_ptr<Term> term;
};

// ---- a UTF-8 terminal ----

// "~/Työpöytä" typed a character at a time, then Backspace, Left four times
// and Delete: every step shows whole characters with the cursor on the
// character it stands on, and the installation goes to the UTF-8 name.
TEST_F(OnTerminal, PathTypedInUtf8IsEditedAsCharacters) {
    ASSERT_NO_FATAL_FAILURE(start("C.UTF-8"));
    ASSERT_TRUE(term->wait_text(PROMPT));
    term->send(clear_field());
    ASSERT_TRUE(term->settle());
    ASSERT_EQ(field(), field_of("", 0));
    const std::vector<std::string> typed = {"~", "/", "T", "y", "ö", "p", "ö", "y", "t", "ä"};
    std::string text;
    for (size_t i = 0; i < typed.size(); i++) {
        term->send(typed[i]);
        ASSERT_TRUE(term->settle());
        text += typed[i];
        EXPECT_EQ(field(), field_of(text, int(i) + 1)) << "after " << text;
        EXPECT_EQ(term->cursor_x(), FIELD_X + int(i) + 1) << "after " << text;
    }
    struct Step {
        std::string key, shown;
        int chars, cursor; // characters shown, cursor cell
    } steps[] = {
        {BS, "~/Työpöyt", 9, 10},  {LEFT, "~/Työpöyt", 9, 9}, {LEFT, "~/Työpöyt", 9, 8},
        {LEFT, "~/Työpöyt", 9, 7}, {LEFT, "~/Työpöyt", 9, 6}, {DELETE, "~/Työöyt", 8, 6},
    };
    for (const auto &s : steps) {
        term->send(s.key);
        ASSERT_TRUE(term->settle());
        EXPECT_EQ(field(), field_of(s.shown, s.chars)) << s.shown << " cursor " << s.cursor;
        EXPECT_EQ(term->cursor_x(), FIELD_X + s.cursor - 1) << s.shown;
        EXPECT_EQ(term->cursor_y(), FIELD_Y);
    }
    term->send("\r");
    ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
    ASSERT_TRUE(term->settle());
    // The log scrolled the field up a row: the path stays in characters.
    EXPECT_EQ(term->text(FIELD_X, FIELD_Y - 1, 9), "~/Työöyt ");
    term->send(" ");
    ASSERT_TRUE(term->wait_text("Language file to use?", 10000)) << term->screen();
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(finish());
    const std::string made = "Ty\xc3\xb6\xc3\xb6yt";
    EXPECT_EQ(home_names(), std::vector<std::string>{made});
    EXPECT_EQ(read_file(home + "/" + made + "/qml"), "reader\n");
}

// ---- a window too small ----

// Started in 60x20: a request for room, with the size it has; keys typed
// meanwhile reach nothing. At 80x25 the title screen and the prompt come, and
// the installation runs as always.
TEST_F(OnTerminal, SmallWindowAtStartAsksForRoomThenInstalls) {
    ASSERT_NO_FATAL_FAILURE(start("C", 20, 60));
    ASSERT_TRUE(term->wait_text("Please make the window at least 80x25 (it is now 60x20)"))
        << term->screen();
    EXPECT_EQ(term->screen().find(PROMPT), std::string::npos);
    term->send("abc" + DELETE + "\r");
    ASSERT_TRUE(term->settle());
    EXPECT_FALSE(term->exited());
    term->resize(25, 80);
    ASSERT_TRUE(term->wait_text(PROMPT)) << term->screen();
    EXPECT_EQ(term->screen().find("Please make the window"), std::string::npos);
    EXPECT_EQ(term->text(centred_column(title_text), 1, int(title_text.size())), title_text);
    EXPECT_EQ(term->text(7, 17, 68),
              "Blue Wave, QWK, OMEN, SOUP & Hippo v2 Compatible Offline Mail Reader");
    EXPECT_EQ(term->text(FIELD_X, FIELD_Y, 14), "/usr/local/bin");
    EXPECT_EQ(term->cursor_x(), FIELD_X);
    EXPECT_EQ(term->cursor_y(), FIELD_Y);
    const std::string dest = dir.file("dest");
    ASSERT_NO_FATAL_FAILURE(install_to(clear_field() + dest));
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
}

// A window made too small at the prompt, in steps down to one too small for
// the whole request: the request stays within it, cut where it must be, and
// nothing typed meanwhile reaches the field.
TEST_F(OnTerminal, WindowMadeSmallAtThePromptTakesNoKeys) {
    ASSERT_NO_FATAL_FAILURE(start("C.UTF-8"));
    ASSERT_TRUE(term->wait_text(PROMPT));
    ASSERT_TRUE(term->settle());
    struct Size {
        int rows, cols;
        std::vector<std::string> lines; // the rows of the request, centred
    } sizes[] = {
        {24, 80, {"Please make the window at least 80x25 (it is now 80x24)"}},
        {6, 30, {"Please make the window at", "least 80x25 (it is now 30x6)"}},
        {1, 12, {"Please make"}},
    };
    for (const auto &s : sizes) {
        term->resize(s.rows, s.cols);
        ASSERT_TRUE(term->settle());
        int top = (s.rows - int(s.lines.size())) / 2 + 1;
        if (top < 1)
            top = 1;
        for (size_t i = 0; i < s.lines.size(); i++) {
            const std::string &l = s.lines[i];
            int x = (s.cols - int(l.size())) / 2 + 1;
            EXPECT_EQ(term->text(x, top + int(i), int(l.size())), l)
                << s.rows << "x" << s.cols << "\n"
                << term->screen();
        }
        term->send("x\xc3\xa4" + BS);
        ASSERT_TRUE(term->settle());
    }
    term->resize(25, 80);
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(field(), field_of("/usr/local/bin", 14));
    EXPECT_EQ(term->cursor_x(), FIELD_X);
    EXPECT_EQ(term->cursor_y(), FIELD_Y);
    const std::string dest = dir.file("dest");
    ASSERT_NO_FATAL_FAILURE(install_to(clear_field() + dest));
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
}

// The terminal's input ending while the window is too small ends the run as
// it does anywhere: status 1, by no signal.
TEST_F(OnTerminal, InputEndingWhileTooSmallEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(start("C", 20, 60));
    ASSERT_TRUE(term->wait_text("Please make the window")) << term->screen();
    term->hangup();
    ASSERT_TRUE(term->wait_exit(3000)) << "the request for room goes on waiting";
    EXPECT_EQ(term->status(), 1);
    EXPECT_EQ(term->end_signal(), 0);
}

} // namespace
