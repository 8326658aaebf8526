// title_test.cpp -- the installer's start-up: the terminal database check,
// a terminal curses can't take, and the title screen cell for cell.
#include <gtest/gtest.h>

#include "install.h"
#include "proc.h"
#include "product.h"
#include "term.h"
#include "unpacker_kit.h"
#include "vars.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

// Hides the path in the private namespace: a tmpfs over the folder holding
// it, with everything else of that folder bound back in place. Busybox's
// static tools do the work, as the folder may be the one with the libraries.
const char hide_fn[] = R"sh(hide() {
  p=$(readlink -f "$1"); d=${p%/*}; n=${p##*/}; h=$($bb mktemp -d) &&
  $bb mount --bind "$d" "$h" && $bb mount -t tmpfs qmtest "$d" || return 1
  for e in "$h"/* "$h"/.[!.]*; do
    b=${e##*/}
    { [ -e "$e" ] || [ -L "$e" ]; } && [ "$b" != "$n" ] || continue
    if [ -L "$e" ]; then $bb ln -s "$($bb readlink "$e")" "$d/$b"
    elif [ -d "$e" ]; then $bb mkdir "$d/$b" && $bb mount --bind "$e" "$d/$b"
    else $bb touch "$d/$b" && $bb mount --bind "$e" "$d/$b"; fi || return 1
  done
}
bb=$(command -v busybox)
)sh";

// Runs the installer where curses finds no terminal descriptions: a private,
// empty /usr/share, /etc/terminfo and /lib/terminfo hidden, no ~/.terminfo,
// neither TERMINFO nor TERMINFO_DIRS. A copy of xterm's description waits in
// /usr/share/xterm-only for the shell snippet, which prepares
// /usr/share/terminfo.
std::unique_ptr<Term> start_without_descriptions(const std::string &prepare, const TempDir &home) {
    TermOptions opt;
    opt.argv = {
        "unshare",
        "-m",
        "sh",
        "-c",
        std::string(hide_fn) +
            "mount --make-rprivate / && for d in /etc/terminfo /lib/terminfo "
            "/usr/share/terminfo; do [ -e $d/x/xterm ] && cp -L $d/x/xterm /tmp/$$ && "
            "break; done && mount -t tmpfs qmtest /usr/share && "
            "mkdir -p /usr/share/xterm-only/x && mv /tmp/$$ /usr/share/xterm-only/x/xterm && "
            "hide /etc/terminfo && hide /lib/terminfo && " +
            prepare + " && exec \"$0\"",
        install_path};
    opt.env = {"HOME=" + home.path()};
    opt.unset = {"TERMINFO", "TERMINFO_DIRS"};
    return std::make_unique<Term>(opt);
}

TEST(Terminfo, MissingDirectoryPrintsAdviceAndTouchesNothing) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    TempDir home;
    auto t = start_without_descriptions("true", home);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->status(), 1);
    // Exactly the two lines, the terminal's own newline translation aside:
    // no escape sequence, so the terminal was not touched.
    EXPECT_EQ(t->output(), "\r\n/usr/share/terminfo does not exist - type:\r\n"
                           "ln -s /usr/lib/terminfo /usr/share/terminfo\r\n\r\n");
}

// A link passes and curses reads through it; a plain file passes the check
// too, and the installer then says that it found no description.
TEST(Terminfo, LinkOrPlainFileInItsPlacePasses) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    TempDir home;
    auto t = start_without_descriptions("ln -s /usr/share/xterm-only /usr/share/terminfo", home);
    ASSERT_TRUE(t->wait_text(product_name)) << t->output();
    EXPECT_EQ(t->output().find("does not exist"), std::string::npos);
    t = start_without_descriptions(": > /usr/share/terminfo", home);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->status(), 1);
    EXPECT_EQ(t->output(), "install: the terminal (TERM=xterm) has no description here; "
                           "install --batch installs without a screen\r\n");
}

// A terminal the installer can't know is refused in its own words, which
// name the terminal and point to the batch run; the terminal is not
// touched (nothing but the line reaches it).
TEST(Terminal, UnsetOrUnknownTermEndsWithStatusOne) {
    struct Case {
        const char *term, *line;
    } cases[] = {
        {"", "install: TERM is not set, so the terminal is not known; install --batch installs "
             "without a screen\r\n"},
        {"qm-no-such-terminal", "install: the terminal (TERM=qm-no-such-terminal) has no "
                                "description here; install --batch installs without a screen\r\n"},
    };
    for (const auto &c : cases) {
        TermOptions opt;
        opt.argv = {install_path};
        if (*c.term)
            opt.env = {std::string("TERM=") + c.term};
        else
            opt.unset = {"TERM"};
        Term t(opt);
        ASSERT_TRUE(t.wait_exit()) << c.term;
        EXPECT_EQ(t.status(), 1) << c.term;
        EXPECT_EQ(t.output(), c.line);
    }
}

class TitleScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        TermOptions opt;
        opt.argv = {install_path};
        opt.cwd = dir.path();
        opt.env = {"HOME=" + dir.path()};
        // The download is checked before the prompt: one is there.
        write_archive(dir.file("quillma.rar"));
        term = std::make_unique<Term>(opt);
        ASSERT_TRUE(term->wait_text(product_name));
        ASSERT_TRUE(term->settle());
    }
    // Checks a text written in one attribute from column x of row y.
    void expect_text(int x, int y, const std::string &text, unsigned char attr) {
        for (size_t i = 0; i < text.size(); i++)
            EXPECT_EQ(cell_differs(term->cell(x + int(i), y), (unsigned char)text[i], attr), "")
                << "column " << x + int(i) << " row " << y;
    }
    TempDir dir;
    std::unique_ptr<Term> term;
};

TEST_F(TitleScreen, TitleBarIsCentredOnLightCyanOnBlue) {
    const int x = centred_column(title_text), end = x + int(title_text.size());
    expect_text(1, 1, std::string(size_t(x - 1), ' '), 0x1B);
    expect_text(x, 1, title_text, 0x1B);
    expect_text(end, 1, std::string(size_t(81 - end), ' '), 0x1B);
}

TEST_F(TitleScreen, BackdropAndBannerBoxMatchCellForCell) {
    const int x1 = 5, y1 = 15, x2 = 76, y2 = 21;
    auto in_box = [&](int x, int y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; };
    auto in_shadow = [&](int x, int y) {
        return (y == y2 + 1 && x >= x1 + 2 && x <= x2 + 2) ||
               (x >= x2 + 1 && x <= x2 + 2 && y >= y1 + 1 && y <= y2);
    };
    // The installation box that follows covers rows 3 to 12 (and its shadow
    // row 13 and columns 78 and 79); the stipple stands everywhere else.
    auto in_installation_box = [](int x, int y) { return x >= 5 && x <= 79 && y >= 3 && y <= 13; };
    for (int y = 2; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            if (in_box(x, y) || in_installation_box(x, y))
                continue;
            // The stipple everywhere else; under the shadow too, only recoloured.
            EXPECT_EQ(cell_differs(term->cell(x, y), U_CKBOARD, 0x07), "")
                << "column " << x << " row " << y << (in_shadow(x, y) ? " (shadow)" : "");
        }
    EXPECT_EQ(cell_differs(term->cell(x1, y1), U_ULCORNER, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(x2, y1), U_URCORNER, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(x1, y2), U_LLCORNER, 0x19), "");
    EXPECT_EQ(cell_differs(term->cell(x2, y2), U_LRCORNER, 0x19), "");
    const std::string &title = title_text;
    const int tx = x1 + 1 + (x2 - x1 - int(title.size())) / 2;
    for (int x = x1 + 1; x < x2; x++) {
        if (x < tx || x >= tx + int(title.size())) {
            EXPECT_EQ(cell_differs(term->cell(x, y1), U_HLINE, 0x19), "") << "column " << x;
        }
        EXPECT_EQ(cell_differs(term->cell(x, y2), U_HLINE, 0x19), "") << "column " << x;
    }
    expect_text(tx, y1, title, 0x1F);
    for (int y = y1 + 1; y < y2; y++) {
        EXPECT_EQ(cell_differs(term->cell(x1, y), U_VLINE, 0x19), "") << "row " << y;
        EXPECT_EQ(cell_differs(term->cell(x2, y), U_VLINE, 0x19), "") << "row " << y;
    }
}

TEST_F(TitleScreen, BannerLinesStandCentredInTheirColours) {
    const std::string compat =
        "Blue Wave, QWK, OMEN, SOUP & Hippo v2 Compatible Offline Mail Reader";
    expect_text(7, 17, compat, 0x17);
    expect_text(6, 17, " ", 0x19);
    expect_text(75, 17, " ", 0x19);
    std::string credit = term->text(23, 19, 35);
    EXPECT_NE(credit.find("Quillmate"), std::string::npos) << credit;
    expect_text(23, 19, credit, 0x1F);
    expect_text(22, 19, " ", 0x19);
    expect_text(58, 19, " ", 0x19);
}

// A text is centred by the columns left beside it; one as wide as the
// screen or wider starts in the first column instead of at a column far
// off the screen.
TEST(Centre, TextsOfEveryWidthStartOnTheScreen) {
    const struct {
        size_t length;
        int column;
    } cases[] = {{0, 41}, {1, 40}, {24, 29}, {49, 16}, {78, 2},
                 {79, 1}, {80, 1}, {81, 1},  {300, 1}};
    const uint32_t width = scrwidth;
    scrwidth = 80;
    for (const auto &c : cases)
        EXPECT_EQ(centre(std::string(c.length, 'x').c_str()), c.column) << c.length;
    scrwidth = width;
}

} // namespace
