// install_test.cpp -- the whole installation, end to end: the real install
// program in a pseudo-terminal, a scratch home, a stand-in or the real
// unpacker, read back through the terminal emulator.
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "proc.h"
#include "product.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;
const char *const demo_archive = DEMO_ARCHIVE;

const std::string DELETE = "\x1b[3~";
const std::string DOWN = "\x1b[B";

// The field holds "/usr/local/bin" with the cursor on its first character.
std::string clear_field() {
    std::string s;
    for (int i = 0; i < 14; i++)
        s += DELETE;
    return s;
}

// A scratch installation: a home, a distribution folder holding the archive
// and its checksum file, as the distribution ships them, and, first on the
// search path, a stand-in unpacker that writes the three files and ends
// with the exit code in QM_UNRAR_EXIT.
class Install : public ScratchInstall {
  protected:
    void SetUp() override {
        ScratchInstall::SetUp();
        write_sum();
    }

    void start(std::vector<std::string> env = {}, std::vector<std::string> argv = {}) {
        term = std::make_unique<Term>(options(env, argv));
        ASSERT_TRUE(term->wait_text("Directory where to install Quillmate executable:"))
            << term->output();
        ASSERT_TRUE(term->settle());
    }

    // The program's terminal set-up: the scratch home, the stand-in unpacker first
    // on the search path, and the test's own variables.
    TermOptions options(std::vector<std::string> env, std::vector<std::string> argv) {
        TermOptions opt;
        opt.argv = argv.empty() ? std::vector<std::string>{install_path} : argv;
        opt.cwd = dist;
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "QM_UNRAR_LOG=" + dir.file("unrar.log"),
                   "SHELL=/bin/sh"};
        // "HOME=" in env stands for HOME unset.
        if (std::find(env.begin(), env.end(), "HOME=") != env.end())
            opt.unset = {"HOME"};
        else
            opt.env.push_back("HOME=" + home);
        // Later entries replace earlier ones of the same name.
        for (auto &e : env) {
            if (e == "HOME=")
                continue;
            std::string name = e.substr(0, e.find('='));
            std::erase_if(opt.env,
                          [&](const std::string &o) { return o.rfind(name + "=", 0) == 0; });
            opt.env.push_back(e);
        }
        return opt;
    }

    // Replaces the destination, accepts it, and waits for the unpacking prompt.
    void enter_destination(const std::string &dest) {
        term->send(clear_field() + dest + "\r");
        ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
        ASSERT_TRUE(term->settle());
    }

    // Starts the unpacking and waits until the program is done or asks again.
    void unpack() {
        term->send(" ");
        ASSERT_TRUE(term->wait_text("Language file to use?", 10000) || term->exited())
            << term->screen();
    }

    void expect_ended(int status, const std::string &report) {
        ASSERT_TRUE(term->wait_exit(10000)) << term->screen();
        EXPECT_EQ(term->status(), status);
        EXPECT_FALSE(term->on_altscreen());
        // The report line stands on the terminal's own screen after the hand-back.
        const std::string after = term->after_endwin();
        EXPECT_NE(after.find(report), std::string::npos) << after;
        if (!report.empty()) {
            EXPECT_NE(term->screen().find(report), std::string::npos) << term->screen();
        }
    }

    std::string quillmate(const std::string &name) const {
        return home + "/.quillmate/" + name;
    }

    // The log lines as they stand in the installation box, rows 4 to 11.
    std::vector<std::string> log_rows() const {
        std::vector<std::string> rows;
        for (int y = 4; y <= 11; y++) {
            std::string r = term->text(6, y, 69);
            r.erase(r.find_last_not_of(' ') + 1);
            rows.push_back(r);
        }
        return rows;
    }

    std::unique_ptr<Term> term;
};

TEST_F(Install, InstallationBoxAndPromptStandWhereTheyShould) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(term->cell(5, 3).ch, U_ULCORNER);
    EXPECT_EQ(term->cell(77, 12).ch, U_LRCORNER);
    EXPECT_EQ(term->text(30, 3, 24), " Quillmate Installation ");
    EXPECT_EQ(cell_differs(term->cell(31, 3), 'Q', 0x1F), "");
    EXPECT_EQ(term->text(17, 5, 48), "Directory where to install Quillmate executable:");
    EXPECT_EQ(cell_differs(term->cell(17, 5), 'D', 0x1B), "");
    EXPECT_EQ(term->text(7, 7, 14), "/usr/local/bin");
    EXPECT_EQ(cell_differs(term->cell(7, 7), '/', 0x1F), "");
    EXPECT_EQ(term->cursor_x(), 7);
    EXPECT_EQ(term->cursor_y(), 7);
}

// After the report line the full screen writes, on the terminal's own
// screen, where the reader and the record are, and when the reader's folder
// is not on the search path, how to start it; the batch log ends with the
// same lines before its last.
TEST_F(Install, LastLinesSayWhereTheReaderIs) {
    const std::string bin_dir = home + "/bin", record = quillmate("installed.sha256");
    const std::string reader = " * Quillmate's reader is " + bin_dir + "/qml",
                      recorded = " * What was installed is recorded in " + record,
                      not_on_path = " * ~/bin is not on your PATH: start Quillmate with ~/bin/qml, "
                                    "or add ~/bin to PATH";
    for (bool on_path : {false, true}) {
        SCOPED_TRACE(on_path ? "~/bin on PATH" : "~/bin not on PATH");
        run_shell("rm -rf '" + home + "/.quillmate' '" + bin_dir + "'");
        const std::string path =
            "PATH=" + (on_path ? bin_dir + ":" : std::string()) + bin + ":" + getenv("PATH");
        std::string lines = "Installation successful.\r\n" + reader + "\r\n" + recorded + "\r\n" +
                            (on_path ? "" : not_on_path + "\r\n");
        ASSERT_NO_FATAL_FAILURE(start({path}));
        ASSERT_NO_FATAL_FAILURE(enter_destination("~/bin"));
        ASSERT_NO_FATAL_FAILURE(unpack());
        term->send("\r");
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
        const std::string after = term->after_endwin();
        EXPECT_EQ(after.substr(after.find("Installation successful.")), lines);
        // The batch run, again over the first: the same lines, before its last.
        ProcOptions opt;
        opt.cwd = dist;
        opt.env = {path, "HOME=" + home, "QM_UNRAR_LOG=" + dir.file("unrar.log")};
        auto r = run_process({install_path, "--batch", "--dest=~/bin"}, opt);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> end = {reader, recorded};
        if (!on_path)
            end.push_back(not_on_path);
        end.push_back("Installation successful.");
        auto got = lines_of(r.out);
        ASSERT_GE(got.size(), end.size());
        EXPECT_EQ(std::vector<std::string>(got.end() - long(end.size()), got.end()), end);
    }
}

// Without a checksum file, or with one but no signature, the full screen's
// log says so in yellow, and that only the archive's own checks are made;
// with a signed one it says nothing (the batch log alone names the key).
TEST_F(Install, LogSaysWhichChecksWereMade) {
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string line; // empty: no such line
    } cases[] = {
        {"no checksum file", [&] { ::unlink((dist + "/quillma.sha256").c_str()); },
         " * No quillma.sha256 found: only quillma.rar's own checks are made."},
        {"no signature", [&] { ::unlink((dist + "/quillma.sha256.sig").c_str()); },
         " * No quillma.sha256.sig: only quillma.rar's own checks are made."},
        {"signed", [] {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_sum();
        c.make();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(enter_destination(dir.file("dest")));
        const auto rows = log_rows();
        auto at = std::find(rows.begin(), rows.end(), c.line);
        if (c.line.empty()) {
            EXPECT_EQ(term->screen().find("only quillma.rar's own checks"), std::string::npos)
                << term->screen();
        } else {
            ASSERT_NE(at, rows.end()) << term->screen();
            EXPECT_EQ(cell_differs(term->cell(7, 4 + int(at - rows.begin())), '*', 0x1E), "");
        }
        term->send("\x03");
        ASSERT_TRUE(term->wait_exit(10000)) << term->screen();
    }
}

TEST_F(Install, NewNestedDestinationIsCreatedAndTheReaderCopied) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string dest = dir.file("opt/q/bin");
    ASSERT_NO_FATAL_FAILURE(enter_destination(dest + "/"));
    // The third line scrolled the whole log region, prompt and field too.
    EXPECT_EQ(
        log_rows(),
        (std::vector<std::string>{
            "           Directory where to install Quillmate executable:", "", " " + dest + "/", "",
            " * Installing rest of Quillmate in ~/.quillmate/ directory", " * Analyzing directory",
            " * Press any key to start unpacking files", ""}));
    EXPECT_EQ(cell_differs(term->cell(7, 8), '*', 0x1F), "");
    EXPECT_EQ(cell_differs(term->cell(74, 11), ' ', 0x10), "");
    ASSERT_NO_FATAL_FAILURE(unpack());
    // No language file was there: the question comes once everything is
    // unpacked, before anything is put in place.
    EXPECT_FALSE(exists(dest + "/qml"));
    const std::string called = "unrar x quillma.rar " + home + "/.quillmate/.unpacking.";
    const std::string log = read_file(dir.file("unrar.log"));
    EXPECT_TRUE(log.rfind(called, 0) == 0 && log.size() == called.size() + 13 &&
                log.substr(called.size() + 6) == "/files\n")
        << log;
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
    EXPECT_EQ(mode_of(dest + "/qml"), 0755u);
    EXPECT_FALSE(exists(quillmate("qml")));
    EXPECT_EQ(read_file(quillmate("language.dat")), "english\n");
    EXPECT_FALSE(exists(quillmate("language.eng")));
    EXPECT_TRUE(exists(quillmate("language.fin")));
}

TEST_F(Install, TheScreenAfterUnpackingIsTheOneSavedBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
    std::string before = term->screen();
    term->send(" ");
    ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
    // The chooser stands over rows 10 to 17; everything else is as before.
    std::string after = term->screen();
    auto lines = [](const std::string &s) {
        std::vector<std::string> v;
        size_t p = 0, q;
        while ((q = s.find('\n', p)) != std::string::npos) {
            v.push_back(s.substr(p, q - p));
            p = q + 1;
        }
        return v;
    };
    auto b = lines(before), a = lines(after);
    ASSERT_EQ(a.size(), 25u);
    // The log has moved up a row for the line that says which unpacker ran.
    for (int y = 1; y <= 3; y++)
        EXPECT_EQ(a[y - 1], b[y - 1]) << "row " << y;
    for (int y = 4; y <= 9; y++)
        EXPECT_EQ(a[y - 1], b[y]) << "row " << y;
    for (int y = 18; y <= 25; y++)
        EXPECT_EQ(a[y - 1], b[y - 1]) << "row " << y;
    EXPECT_NE(term->output().find("unpacking done"), std::string::npos);
    term->send(DOWN + "\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(quillmate("language.dat")), "finnish\n");
}

TEST_F(Install, DefaultDestinationAcceptedWithEnter) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    // /usr/local is a scratch folder of the test in the program's own namespace.
    const std::string usrlocal = dir.file("usrlocal");
    mkdir(usrlocal.c_str(), 0755);
    mkdir((usrlocal + "/bin").c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(
        start({}, {"unshare", "-m", "sh", "-c",
                   "mount --make-rprivate / && mount --bind \"$1\" /usr/local && exec \"$0\"",
                   install_path, usrlocal}));
    term->send("\r");
    ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(usrlocal + "/bin/qml"), "reader\n");
    EXPECT_EQ(mode_of(usrlocal + "/bin/qml"), 0755u);
}

// "/" and the empty entry both name the root: the reader goes to /qml. The
// program runs in a scratch root of its own (a private mount namespace and a
// chroot), so that its / is a folder of the test.
TEST_F(Install, RootAndEmptyEntryInstallToSlashQml) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string script =
        "set -e\n"
        "mount --make-rprivate /\n"
        "R=$QM_ROOT\n"
        "for d in usr etc dev proc bin sbin lib lib32 lib64 libx32; do\n"
        "  if [ -L /$d ]; then ln -s \"$(readlink /$d)\" $R/$d\n"
        "  elif [ -d /$d ]; then mkdir -p $R/$d; mount --rbind /$d $R/$d; fi\n"
        "done\n"
        // The source tree (the sanitizers' suppressions) and the program's
        // own folder stand at their paths inside, wherever the build is.
        "for t in \"$QM_TREE\" \"$(dirname \"$QM_INSTALL\")\"; do\n"
        "  mkdir -p \"$R$t\" && mount --bind \"$t\" \"$R$t\"\n"
        "done\n"
        "exec /usr/sbin/chroot $R /bin/sh -c 'cd /dist && exec \"$0\"' \"$QM_INSTALL\"\n";
    for (const std::string entry : {"/", ""}) {
        SCOPED_TRACE("entry \"" + entry + "\"");
        TempDir scratch;
        const std::string root = scratch.file("root");
        for (const char *d : {"", "/dist", "/home", "/stand"})
            mkdir((root + d).c_str(), 0755);
        write_file(root + "/stand/unrar", read_file(bin + "/unrar"));
        write_file(root + "/dist/quillma.rar", read_file(dist + "/quillma.rar"));
        write_file(root + "/dist/quillma.sha256", read_file(dist + "/quillma.sha256"));
        write_file(root + "/dist/quillma.sha256.sig", read_file(dist + "/quillma.sha256.sig"));
        chmod((root + "/stand/unrar").c_str(), 0755);
        ASSERT_NO_FATAL_FAILURE(start({"QM_ROOT=" + root, "QM_TREE=" + std::string(SOURCE_TREE),
                                       "QM_INSTALL=" + std::string(install_path), "HOME=/home",
                                       "PATH=/stand:/usr/bin:/bin", "QM_UNRAR_LOG=/unrar.log"},
                                      {"unshare", "-m", "sh", "-c", script}));
        term->send(clear_field() + entry + "\r");
        ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
        ASSERT_NO_FATAL_FAILURE(unpack());
        term->send("\r");
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
        EXPECT_EQ(read_file(root + "/qml"), "reader\n");
        EXPECT_EQ(mode_of(root + "/qml"), 0755u);
        const std::string called = "unrar x quillma.rar /home/.quillmate/.unpacking.";
        const std::string log = read_file(root + "/unrar.log");
        EXPECT_TRUE(log.rfind(called, 0) == 0 && log.size() == called.size() + 13) << log;
    }
}

TEST_F(Install, HomeRelativeDestinationGetsTheExecuteBits) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination("~/bin"));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(home + "/bin/qml"), "reader\n");
    EXPECT_EQ(mode_of(home + "/bin/qml"), 0770u);
    EXPECT_FALSE(exists(dist + "/~"));
}

// Every cell of the installation box in its palette colour: the frame and
// the inside, the title, the prompt, the field with its text and its empty
// cells, the arrows beside a destination longer than the field, and the
// text once it is accepted, still there when the log has moved it up.
TEST_F(Install, EveryElementOfTheInstallationBoxInItsColour) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int x1 = 5, y1 = 3, x2 = 77, y2 = 12;
    const std::string title = " Quillmate Installation ",
                      prompt = "Directory where to install Quillmate executable:";
    // The box as it stands, row by row: the field's row from the caller.
    auto expect_box = [&](const std::function<void(int x, uint32_t &, unsigned char &)> &field_row,
                          int field_y) {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++) {
                uint32_t ch = ' ';
                unsigned char attr = 0x19;
                if ((x == x1 || x == x2) && (y == y1 || y == y2))
                    ch = y == y1 ? (x == x1 ? U_ULCORNER : U_URCORNER)
                                 : (x == x1 ? U_LLCORNER : U_LRCORNER);
                else if (y == y1 && x >= 30 && x < 30 + int(title.size()))
                    ch = (unsigned char)title[size_t(x - 30)], attr = 0x1F;
                else if (y == y1 || y == y2)
                    ch = U_HLINE;
                else if (x == x1 || x == x2)
                    ch = U_VLINE;
                else if (y == field_y - 2 && x >= 17 && x < 17 + int(prompt.size()))
                    ch = (unsigned char)prompt[size_t(x - 17)], attr = 0x1B;
                else if (y == field_y)
                    field_row(x, ch, attr);
                EXPECT_EQ(cell_differs(term->cell(x, y), ch, attr), "")
                    << "column " << x << " row " << y;
            }
    };
    // The field holds text from its first cell on, in attr; empty cells after
    // it; the arrow cells beside it as given (0: a blank).
    auto field_of = [](const std::string &text, unsigned char attr, uint32_t left, uint32_t right,
                       uint32_t empty) {
        return [=](int x, uint32_t &ch, unsigned char &a) {
            if (x == 6 || x == 75) {
                uint32_t arrow = x == 6 ? left : right;
                ch = arrow ? arrow : ' ';
                a = arrow ? 0x1A : 0x19;
            } else if (x >= 7 && x <= 74) {
                size_t i = size_t(x - 7);
                ch = i < text.size() ? (unsigned char)text[i] : empty;
                a = i < text.size() ? attr : 0x17;
            }
        };
    };
    // The terminal description's stand-ins for the PC's shade and arrows.
    const uint32_t board = '#', larrow = '<', rarrow = '>';
    expect_box(field_of("/usr/local/bin", 0x1F, 0, 0, board), 7);
    // The shadow on the stipple of the title screen.
    for (int x = x1 + 2; x <= x2 + 2; x++)
        EXPECT_EQ(cell_differs(term->cell(x, y2 + 1), U_CKBOARD, 0x07), "") << "column " << x;
    for (int y = y1 + 1; y <= y2; y++)
        for (int x = x2 + 1; x <= x2 + 2; x++)
            EXPECT_EQ(cell_differs(term->cell(x, y), U_CKBOARD, 0x07), "")
                << "column " << x << " row " << y;

    // A destination of 90 characters: at its end the field shows its last
    // 67 and the left arrow; at its start its first 68 and the right arrow.
    std::string dest = dir.file("long-");
    for (int i = 0; dest.size() < 90; i++)
        dest += char('a' + i % 26);
    term->send(clear_field() + dest);
    ASSERT_TRUE(term->settle());
    expect_box(field_of(dest.substr(90 - 67), 0x1F, larrow, 0, board), 7);
    term->send("\x1b[1~");
    ASSERT_TRUE(term->settle());
    expect_box(field_of(dest.substr(0, 68), 0x1F, 0, rarrow, board), 7);
    // Accepted, the text stays in the field's grey; the three log lines have
    // moved the region up a row.
    term->send("\r");
    ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
    ASSERT_TRUE(term->settle());
    for (int x = 6; x <= 74; x++) {
        uint32_t ch = ' ';
        unsigned char attr = 0x19;
        field_of(dest.substr(0, 68), 0x17, 0, 0, ' ')(x, ch, attr);
        EXPECT_EQ(cell_differs(term->cell(x, 6), ch, attr), "") << "column " << x;
    }
    EXPECT_EQ(term->text(17, 4, int(prompt.size())), prompt);
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
}

// A failure message is shown whole while its error box fits the screen with
// the box's shadow, up to 73 characters; a longer one is cut to 70 and
// "...". The report line afterwards has it whole either way. A missing
// archive is said before anything is asked.
TEST_F(Install, ErrorBoxCutsOnlyAMessageTooWideForTheScreen) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string found_in = "quillma.rar not found in ";
    for (size_t length : {72, 73, 74, 75}) {
        SCOPED_TRACE("a message of " + std::to_string(length) + " characters");
        // A folder to run in holding a copy of the installer alone, its path
        // making the message this long.
        std::string where = std::string(real) + "/" + std::to_string(length);
        where += std::string(length - found_in.size() - where.size(), 'm');
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        ASSERT_EQ(
            run_shell(std::string("cp '") + install_path + "' '" + where + "/install'").status, 0);
        const std::string message = found_in + where;
        ASSERT_EQ(message.size(), length);
        TermOptions opt = options({}, {where + "/install"});
        opt.cwd = where;
        term = std::make_unique<Term>(opt);
        ASSERT_TRUE(term->wait_text(" Error! ")) << term->screen();
        EXPECT_EQ(term->output().find("Directory where to install"), std::string::npos);
        ASSERT_TRUE(term->settle());
        const std::string shown = length <= 73 ? message : message.substr(0, 70) + "...";
        const int n = int(shown.size()), column = (80 - n) / 2 + 1;
        EXPECT_EQ(term->text(column - 1, 12, n + 2), " " + shown + " ");
        EXPECT_EQ(term->cell(40 - n / 2 - 2, 10).ch, U_ULCORNER);
        EXPECT_EQ(term->cell(40 + n / 2 + 2, 14).ch, U_LRCORNER);
        EXPECT_EQ(term->text(37, 10, 8), " Error! ");
        term->send("\r");
        ASSERT_NO_FATAL_FAILURE(expect_ended(2, message));
        EXPECT_NE(term->after_endwin().find(message + "\r\n"), std::string::npos);
    }
}

TEST_F(Install, UnusableDestinationBringsThePopUpAndTheFieldBack) {
    write_file(dir.file("plain"), "not a directory\n");
    // The longest destination is 251 characters; the pop-up names the limit.
    const std::string long_dest = dir.path() + "/" + std::string(251 - dir.path().size(), 'd');
    const std::string unusable = "Could not create directory! Try again.";
    const std::string too_long = "Path longer than 251 characters! Try again.";
    struct Case {
        std::string dest, text;
        int column;
    } cases[] = {{dir.file("plain/sub/"), unusable, 22},
                 {long_dest, too_long, 19},
                 {"~/" + std::string(251 - home.size(), 'h'), too_long, 19}};
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto &c : cases) {
        const std::string &bad = c.dest;
        term->send(clear_field() + bad + "\r");
        ASSERT_TRUE(term->wait_text(c.text)) << bad << term->screen();
        ASSERT_TRUE(term->settle());
        EXPECT_EQ(term->text(c.column, 12, int(c.text.size())), c.text);
        EXPECT_EQ(cell_differs(term->cell(c.column, 12), c.text[0], 0x4F), "");
        EXPECT_EQ(cell_differs(term->cell(15, 10), U_ULCORNER, 0x4C), "");
        EXPECT_EQ(cell_differs(term->cell(65, 14), U_LRCORNER, 0x4C), "");
        EXPECT_EQ(cell_differs(term->cell(16, 11), ' ', 0x4C), "");
        term->send(DOWN);
        ASSERT_TRUE(term->settle());
        EXPECT_EQ(term->screen().find("Could not create"), std::string::npos);
        // The field shows the entry again, without its trailing '/'.
        std::string shown = bad.size() > 68 ? bad.substr(0, 68) : bad;
        if (shown.back() == '/')
            shown.pop_back();
        EXPECT_EQ(term->text(7, 7, int(shown.size())), shown);
        EXPECT_FALSE(exists(dir.file("plain/sub")));
        // Clear what stands in the field.
        std::string erase = "\x1b[1~";
        for (int i = 0; i < 256; i++)
            erase += DELETE;
        term->send(erase);
        ASSERT_TRUE(term->settle());
        term->send(std::string(14, 'x') + "\x1b[1~");
        ASSERT_TRUE(term->settle());
    }
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.file("good")));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_TRUE(exists(dir.file("good/qml")));
}

struct CountCase {
    const char *name;
    const char *file, *backup;
    int lines;
    const char *log;
    bool renamed;
};

std::ostream &operator<<(std::ostream &o, const CountCase &c) {
    return o << c.name;
}

const CountCase count_cases[] = {
    {"colors_current", "colors.cfg", "colors.bak", 126, " * colors.cfg file ok.", false},
    {"colors_one_less", "colors.cfg", "colors.bak", 125,
     " * colors.cfg file out of date, renaming to colors.bak", true},
    {"colors_one_more", "colors.cfg", "colors.bak", 127,
     " * colors.cfg file out of date, renaming to colors.bak", true},
    {"colors_empty", "colors.cfg", "colors.bak", 0,
     " * colors.cfg file out of date, renaming to colors.bak", true},
    {"language_current", "language.dat", "language.bak", 323, " * language.dat file ok.", false},
    {"language_one_less", "language.dat", "language.bak", 322,
     " * language.dat file out of date, renaming to language.bak", true},
    {"language_one_more", "language.dat", "language.bak", 324,
     " * language.dat file out of date, renaming to language.bak", true},
};

class InstallCount : public Install, public ::testing::WithParamInterface<CountCase> {};

TEST_P(InstallCount, CountedLinesDecideWhetherTheFileStays) {
    const CountCase &c = GetParam();
    mkdir((home + "/.quillmate").c_str(), 0755);
    const std::string content = counted_file(c.lines);
    write_file(quillmate(c.file), content);
    write_file(quillmate(c.backup), "an older backup\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
    auto rows = log_rows();
    // Four lines from row 9: the last two scrolled the region twice.
    EXPECT_EQ(
        rows,
        (std::vector<std::string>{
            "", " " + dir.path(), "", " * Installing rest of Quillmate in ~/.quillmate/ directory",
            " * Analyzing directory", c.log, " * Press any key to start unpacking files", ""}));
    unsigned char colour = c.renamed ? 0x1C : 0x1A;
    EXPECT_EQ(cell_differs(term->cell(7, 9), '*', colour), "");
    term->send(" ");
    bool asks = std::string(c.file) == "colors.cfg" || c.renamed;
    if (asks) {
        ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
        term->send("\r");
    }
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    if (c.renamed) {
        EXPECT_FALSE(exists(quillmate(c.file)) && read_file(quillmate(c.file)) == content);
        EXPECT_EQ(read_file(quillmate(c.backup)), content);
    } else {
        EXPECT_EQ(read_file(quillmate(c.file)), content);
        EXPECT_EQ(read_file(quillmate(c.backup)), "an older backup\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallCount, ::testing::ValuesIn(count_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Install, CurrentLanguageFileMeansNoQuestion) {
    mkdir((home + "/.quillmate").c_str(), 0755);
    write_file(quillmate("language.dat"), counted_file(323));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
    term->send(" ");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(term->output().find("Language file to use?"), std::string::npos);
    EXPECT_EQ(read_file(quillmate("language.dat")), counted_file(323));
    EXPECT_TRUE(exists(quillmate("language.eng")));
    EXPECT_TRUE(exists(quillmate("language.fin")));
}

TEST_F(Install, UnpackerExitCodes) {
    for (int code : {0, 1, 2, 3}) {
        SCOPED_TRACE("exit code " + std::to_string(code));
        ASSERT_NO_FATAL_FAILURE(start({"QM_UNRAR_EXIT=" + std::to_string(code)}));
        ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
        term->send(" ");
        if (code <= 1) {
            ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
            term->send("\r");
            ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
            continue;
        }
        const std::string text = "Packer returned errorlevel " + std::to_string(code);
        ASSERT_TRUE(term->wait_text(text, 10000));
        ASSERT_TRUE(term->settle());
        // Centred on row 12, in a box titled "Error!".
        EXPECT_EQ(term->text(27, 12, 28), text);
        EXPECT_NE(term->row(10).find(" Error! "), std::string::npos);
        term->send("\r");
        // The message stays as the report line once the terminal is given back.
        ASSERT_NO_FATAL_FAILURE(expect_ended(2, text));
        EXPECT_EQ(term->after_endwin().find("Installation successful."), std::string::npos);
    }
}

TEST_F(Install, HomeUnsetEndsWithStatusOne) {
    ASSERT_NO_FATAL_FAILURE(start({"HOME="}));
    term->send(clear_field() + dir.path() + "\r");
    ASSERT_NO_FATAL_FAILURE(
        expect_ended(1, "Can't create directory ~/.quillmate: HOME is not set"));
    EXPECT_FALSE(exists(dir.file("unrar.log")));
}

// A destination whose qml is a folder can't take the reader: the pop-up
// says so, in its own words, and the field comes back.
TEST_F(Install, DestinationWhoseQmlIsAFolderBringsThePopUp) {
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    mkdir((dest + "/qml").c_str(), 0755); // a directory where the reader should go
    ASSERT_NO_FATAL_FAILURE(start());
    term->send(clear_field() + dest + "\r");
    const std::string text = "Its qml is a directory! Try again.";
    ASSERT_TRUE(term->wait_text(text)) << term->screen();
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(term->text(centred_column(text), 12, int(text.size())), text);
    EXPECT_EQ(cell_differs(term->cell(15, 10), U_ULCORNER, 0x4C), "");
    term->send(" ");
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(term->screen().find(text), std::string::npos);
    EXPECT_FALSE(exists(home + "/.quillmate"));
    std::string erase = "\x1b[1~";
    for (int i = 0; i < 64; i++)
        erase += DELETE;
    term->send(erase + dir.file("good") + "\r");
    ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
    ASSERT_TRUE(term->settle());
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(dir.file("good/qml")), "reader\n");
    struct stat st;
    EXPECT_TRUE(lstat((dest + "/qml").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
}

// A destination that fills up while the new reader is written (a small
// tmpfs in a private mount namespace): that is found before anything is put
// in place. Once the language is chosen the chooser goes, and the log reads
// clean to its last line; the run ends with status 3, nothing changed, and
// the ~/.quillmate it made is gone again.
TEST_F(Install, FullDestinationEndsTheRunBeforeAnythingChanges) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    write_archive(dist + "/quillma.rar", {{"qml", pattern(4 << 20, 2)}});
    write_sum();
    ASSERT_NO_FATAL_FAILURE(
        start({"QM_DEST=" + dest}, {"unshare", "-m", "sh", "-c",
                                    "mount --make-rprivate / && mount -t tmpfs -o size=1m qmtest "
                                    "\"$QM_DEST\" && exec \"$0\"",
                                    install_path}));
    ASSERT_NO_FATAL_FAILURE(enter_destination(dest));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    const std::string line = " * Can't copy Quillmate executable to destination directory!";
    ASSERT_TRUE(term->wait_text(line, 10000)) << term->screen();
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(term->screen().find("Language file to use?"), std::string::npos) << term->screen();
    EXPECT_EQ(term->screen().find("Finnish/Suomi"), std::string::npos) << term->screen();
    int row = 0;
    for (int y = 4; y <= 11; y++)
        if (term->text(6, y, int(line.size())) == line)
            row = y;
    ASSERT_GT(row, 0) << term->screen();
    EXPECT_EQ(cell_differs(term->cell(7, row), '*', 0x1C), "");
    // The rows below the log are the installation box's frame and the
    // stipple: nothing of the chooser is left.
    EXPECT_EQ(term->cell(5, 12).ch, U_LLCORNER);
    EXPECT_EQ(term->cell(40, 14).ch, U_CKBOARD);
    term->send("k");
    ASSERT_TRUE(term->wait_exit(10000)) << term->screen();
    EXPECT_EQ(term->status(), 3);
    EXPECT_NE(term->after_endwin().find("Installation incomplete: the executable could not be "
                                        "copied to " +
                                        dest + ": " + strerror(ENOSPC) +
                                        "; nothing was changed\r\n"),
              std::string::npos)
        << term->after_endwin();
    EXPECT_FALSE(exists(home + "/.quillmate"));
}

// An upgrade while the old reader runs: the new one is in place at once and
// the running one goes on from its old file.
TEST_F(Install, UpgradeWhileTheOldReaderRuns) {
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    const std::string qml = dest + "/qml";
    pid_t reader = start_old_reader(qml);
    ASSERT_GT(reader, 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination(dest));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(term->output().find("Can't copy"), std::string::npos);
    EXPECT_EQ(read_file(qml), "reader\n");
    EXPECT_EQ(mode_of(qml), 0755u);
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
    EXPECT_TRUE(still_running(reader));
    kill(reader, SIGKILL);
    EXPECT_EQ(end_process(reader), 128 + SIGKILL);
}

// With no unrar on the search path the installer unpacks the archive
// itself: the log says so, and the next row shows the share of the bytes
// unpacked, drawn in place, until it stands as a line of the log at 100 %
// (scrolled up a row by it, under the chooser now, whose box leaves its
// first sixteen columns to be seen).
TEST_F(Install, WithoutUnrarTheUnpackingShowsItsProgressInTheLog) {
    ::unlink((bin + "/unrar").c_str());
    write_archive(dist + "/quillma.rar", {{"qml", pattern(48 << 20, 5)}});
    write_sum();
    ASSERT_NO_FATAL_FAILURE(start({"PATH=" + bin}));
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
    term->send(" ");
    ASSERT_TRUE(term->wait_text("Language file to use?", 30000)) << term->screen();
    ASSERT_TRUE(term->settle());
    const std::vector<std::string> rows = log_rows();
    EXPECT_EQ(rows[5], " * Unpacking with the installer's own unpacker (no unrar found)");
    EXPECT_EQ(term->text(6, 10, 16), " * Unpacking: 10") << term->screen();
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_TRUE(read_file(dir.file("qml")) == pattern(48 << 20, 5));
}

TEST_F(Install, RealUnpackerOnTheDemoArchive) {
    std::string copy = "cp '" + std::string(demo_archive) + "' '" + dist + "/quillma.rar'";
    ASSERT_EQ(run_shell(copy).status, 0);
    write_sum();
    ::unlink((bin + "/unrar").c_str());
    ASSERT_EQ(run_shell("command -v unrar").status, 0) << "unrar (package unrar-free) is missing";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enter_destination(dir.file("bin2")));
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(mode_of(dir.file("bin2/qml")), 0755u);
    auto run = run_process({dir.file("bin2/qml")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Quillmate"), std::string::npos) << run.out;
    EXPECT_TRUE(exists(quillmate("language.dat")));
    EXPECT_TRUE(exists(quillmate("language.fin")));
}

TEST_F(Install, InputEndingAtThePromptGivesTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    term->hangup();
    ASSERT_TRUE(term->wait_exit(3000));
    EXPECT_EQ(term->status(), 1);
}

// ---- real terminals ----

// The PC's light shade, which it shows in the field's empty cells.
const uint32_t U_BOARD = 0x2591;

// In a UTF-8 terminal the title screen and the field show the PC's
// characters, and a typed "ä" (C3 A4) takes one cell, as itself, without
// moving the box border; the path keeps the bytes typed.
TEST_F(Install, Utf8TerminalShowsThePcScreenAndKeepsTheBytesTyped) {
    ASSERT_NO_FATAL_FAILURE(start({"LANG=C.UTF-8"}));
    EXPECT_EQ(cell_differs(term->cell(1, 25), U_CKBOARD, 0x07), "");
    EXPECT_EQ(cell_differs(term->cell(80, 14), U_CKBOARD, 0x07), "");
    EXPECT_EQ(term->cell(5, 3).ch, U_ULCORNER);
    EXPECT_EQ(term->cell(77, 7).ch, U_VLINE);
    for (int x = 21; x <= 74; x++)
        EXPECT_EQ(cell_differs(term->cell(x, 7), U_BOARD, 0x17), "") << "column " << x;
    term->send(clear_field() + "~/bin/\xc3\xa4");
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(term->text(7, 7, 7), "~/bin/ä");
    EXPECT_EQ(cell_differs(term->cell(13, 7), 0x00E4, 0x1F), "");
    EXPECT_EQ(cell_differs(term->cell(14, 7), U_BOARD, 0x17), "");
    EXPECT_EQ(cell_differs(term->cell(74, 7), U_BOARD, 0x17), "");
    EXPECT_EQ(term->cell(77, 7).ch, U_VLINE);
    term->send("\r");
    ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
    ASSERT_TRUE(term->settle());
    ASSERT_NO_FATAL_FAILURE(unpack());
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(home + "/bin/\xc3\xa4/qml"), "reader\n");
}

struct TermCase {
    const char *term, *lang;
    bool colours;
};

std::ostream &operator<<(std::ostream &o, const TermCase &c) {
    return o << c.term << " " << c.lang;
}

// The Linux console (8 colours, bright backgrounds through blink) and a
// terminal without colours, in the C locale and in UTF-8.
const TermCase term_cases[] = {
    {"linux", "C", true},
    {"linux", "C.UTF-8", true},
    {"vt100", "C", false},
    {"vt100", "C.UTF-8", false},
};

class InstallOnTerminal : public Install, public ::testing::WithParamInterface<TermCase> {
  protected:
    // On a colour terminal the cell shows the attribute's colours; without
    // colours, bold for a bright foreground and reverse video for a light
    // background, in the terminal's own colours.
    void expect_cell(int x, int y, uint32_t ch, unsigned char attr) {
        TermCell c = term->cell(x, y);
        if (GetParam().colours) {
            EXPECT_EQ(cell_differs(c, ch, attr), "") << "(" << x << "," << y << ")";
            return;
        }
        EXPECT_EQ(c.ch, ch) << "(" << x << "," << y << ")";
        EXPECT_EQ(c.bold, bool(attr & 0x08)) << "(" << x << "," << y << ")";
        EXPECT_EQ(c.reverse, attr == 0x70) << "(" << x << "," << y << ")";
        EXPECT_EQ(c.fg, -1);
        EXPECT_EQ(c.bg, -1);
    }
};

TEST_P(InstallOnTerminal, TitleFieldAndChooserReadableAndTheInstallationCompletes) {
    const TermCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({std::string("TERM=") + c.term, std::string("LANG=") + c.lang}));
    const int title_x = centred_column(title_text);
    EXPECT_EQ(term->text(title_x, 1, int(title_text.size())), title_text);
    expect_cell(title_x + 1, 1, 'Q', 0x1B);
    EXPECT_EQ(term->text(17, 5, 48), "Directory where to install Quillmate executable:");
    EXPECT_EQ(term->text(7, 7, 14), "/usr/local/bin");
    expect_cell(7, 7, '/', 0x1F);
    if (std::string(c.lang) == "C.UTF-8") {
        EXPECT_EQ(term->cell(5, 3).ch, U_ULCORNER);
        EXPECT_EQ(term->cell(21, 7).ch, U_BOARD);
    }
    ASSERT_NO_FATAL_FAILURE(enter_destination("~/bin"));
    ASSERT_NO_FATAL_FAILURE(unpack());
    ASSERT_TRUE(term->settle());
    EXPECT_EQ(term->text(37, 13, 7), "English");
    for (int x = 26; x <= 54; x++)
        expect_cell(x, 13, term->cell(x, 13).ch, 0x70);
    expect_cell(34, 14, 'F', 0x1B);
    term->send(DOWN);
    ASSERT_TRUE(term->settle());
    expect_cell(37, 13, 'E', 0x1B);
    expect_cell(34, 14, 'F', 0x70);
    term->send("\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(home + "/bin/qml"), "reader\n");
    EXPECT_EQ(read_file(quillmate("language.dat")), "finnish\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, InstallOnTerminal, ::testing::ValuesIn(term_cases),
                         [](const auto &info) {
                             std::string n = std::string(info.param.term) + "_" + info.param.lang;
                             std::replace_if(
                                 n.begin(), n.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return n;
                         });

// The report line goes to standard output once the terminal is given back;
// when it can't be written the run says so, and what the line was, on
// standard error, and the status stays that of the installation: the reader
// is in place. A reader that went away before kills the program with SIGPIPE
// at its first output, unless SIGPIPE is ignored, and then nothing has
// changed. With standard output off the terminal curses leaves the
// terminal's modes alone: keys arrive a line at a time.
TEST_F(Install, ReportLineThatCannotBeWrittenLeavesTheStatus) {
    struct Case {
        const char *name;
        bool pipe, ignore_sigpipe;
        int status, error;
    };
    const Case cases[] = {
        {"dev_full", false, false, 0, ENOSPC},
        {"closed_pipe_sigpipe_ignored", true, true, 0, EPIPE},
        {"closed_pipe", true, false, 128 + SIGPIPE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = dir.file(std::string("dest_") + c.name);
        const std::string errfile = dir.file(std::string("err_") + c.name);
        int p[2] = {-1, -1};
        std::string redirect = ">/dev/full";
        if (c.pipe) {
            // The writing end goes to the program; the reading end is closed first.
            ASSERT_EQ(pipe(p), 0);
            close(p[0]);
            redirect = ">&" + std::to_string(p[1]);
        }
        std::string script = std::string(c.ignore_sigpipe ? "trap '' PIPE; " : "") +
                             "exec \"$0\" 2>\"$1\" " + redirect;
        term = std::make_unique<Term>(options({}, {"sh", "-c", script, install_path, errfile}));
        if (c.pipe)
            close(p[1]);
        term->send(clear_field() + dest + "\r");
        term->settle();
        term->send("\r"); // any key starts the unpacking
        term->settle(10000);
        term->send("\r"); // the first language
        ASSERT_TRUE(term->wait_exit(10000));
        EXPECT_EQ(term->status(), c.status);
        const std::string err = read_file(errfile);
        if (c.status != 0) {
            EXPECT_FALSE(exists(dest + "/qml"));
            continue;
        }
        EXPECT_NE(err.find("install: error writing output: " + std::string(strerror(c.error)) +
                           "; the report was: Installation successful.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
    }
}

// The cells of the screen as the terminal shows them, and the cursor.
struct Shown {
    std::vector<TermCell> cells;
    int x = 0, y = 0;
};

Shown shown(const Term &t) {
    Shown s;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            s.cells.push_back(t.cell(x, y));
    s.x = t.cursor_x();
    s.y = t.cursor_y();
    return s;
}

// The cells where two screens differ, at most ten.
std::string differences(const Shown &a, const Shown &b) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < a.cells.size(); i++) {
        const TermCell &p = a.cells[i], &q = b.cells[i];
        if ((p.ch != q.ch || p.fg != q.fg || p.bg != q.bg || p.bold != q.bold ||
             p.blink != q.blink) &&
            n++ < 10)
            out += "(" + std::to_string(i % 80 + 1) + "," + std::to_string(i / 80 + 1) + ")\n";
    }
    if (a.x != b.x || a.y != b.y)
        out += "cursor (" + std::to_string(a.x) + "," + std::to_string(a.y) + ") became (" +
               std::to_string(b.x) + "," + std::to_string(b.y) + ")\n";
    return out;
}

// A resize to 40x10 and back, at the destination prompt and in the language
// question: nothing is typed, and the screen comes back cell for cell with
// the cursor where it was.
TEST_F(Install, ResizeTypesNothingAndTheScreenComesBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string dest = dir.file("dest");
    term->send(clear_field() + dest);
    ASSERT_TRUE(term->settle());
    for (int round = 0; round < 2; round++) {
        Shown before = shown(*term);
        term->resize(10, 40);
        ASSERT_TRUE(term->settle());
        term->resize(25, 80);
        ASSERT_TRUE(term->settle());
        EXPECT_EQ(differences(before, shown(*term)), "") << term->screen();
        if (round == 0) {
            term->send("\r");
            ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"));
            term->send(" ");
            ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
            ASSERT_TRUE(term->settle());
        }
    }
    term->send(DOWN + "\r");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
    EXPECT_FALSE(exists(dest + "\x9a"));
    EXPECT_FALSE(exists(dest + "\x9a\x9a"));
    EXPECT_EQ(read_file(quillmate("language.dat")), "finnish\n");
}

// The terminal as curses found it: its own modes and its own screen.
void expect_terminal_given_back(const Term &t) {
    EXPECT_FALSE(t.on_altscreen());
    struct termios m = t.modes();
    EXPECT_TRUE(m.c_lflag & ICANON);
    EXPECT_TRUE(m.c_lflag & ECHO);
    EXPECT_TRUE(m.c_lflag & ISIG);
    EXPECT_TRUE(m.c_iflag & ICRNL);
    EXPECT_TRUE(m.c_oflag & OPOST);
    EXPECT_TRUE(m.c_oflag & ONLCR);
}

struct SignalCase {
    const char *name;
    bool in_question; // in the language question, after the unpacker ran; else at the prompt
    int sig;
    const char *key; // the key that makes the terminal send the signal, or null for kill()
    bool ends;       // false: the signal is ignored and the installation goes on
};

std::ostream &operator<<(std::ostream &o, const SignalCase &c) {
    return o << c.name;
}

const SignalCase signal_cases[] = {
    {"quit_key_at_prompt", false, SIGQUIT, "\x1c", true},
    {"quit_at_prompt", false, SIGQUIT, nullptr, true},
    {"term_at_prompt", false, SIGTERM, nullptr, true},
    {"int_key_at_prompt", false, SIGINT, "\x03", true},
    {"int_at_prompt", false, SIGINT, nullptr, true},
    {"hup_with_the_terminal_still_there", false, SIGHUP, nullptr, true},
    {"usr1_at_prompt", false, SIGUSR1, nullptr, true},
    {"quit_key_in_question", true, SIGQUIT, "\x1c", true},
    {"term_in_question", true, SIGTERM, nullptr, true},
    {"hup_in_question", true, SIGHUP, nullptr, true},
    // From the first run of an external program on, the interrupt is ignored.
    {"int_in_question_is_ignored", true, SIGINT, nullptr, false},
    {"int_key_in_question_is_ignored", true, SIGINT, "\x03", false},
};

class InstallSignal : public Install, public ::testing::WithParamInterface<SignalCase> {};

// A signal that ends the program gives the terminal back first and still
// ends the program by that signal.
TEST_P(InstallSignal, EndsWithTheTerminalGivenBack) {
    const SignalCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    if (c.in_question) {
        ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
        term->send(" ");
        ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
        ASSERT_TRUE(term->settle());
    }
    if (c.key)
        term->send(c.key);
    else
        ASSERT_EQ(kill(term->pid(), c.sig), 0);
    if (!c.ends) {
        ASSERT_TRUE(term->settle()) << "the program ended";
        term->send("\r");
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
        return;
    }
    ASSERT_TRUE(term->wait_exit()) << term->screen();
    EXPECT_EQ(term->end_signal(), c.sig);
    EXPECT_EQ(term->status(), 128 + c.sig);
    expect_terminal_given_back(*term);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallSignal, ::testing::ValuesIn(signal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// While the unpacker has the terminal, the installer is out of curses: a
// signal that ends it leaves the terminal in the unpacker's hands, as the
// unpacker keeps it; the interrupt and quit signals are the unpacker's alone.
TEST_F(Install, SignalsWhileTheUnpackerRuns) {
    for (int sig : {SIGQUIT, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string go = dir.file("go_" + std::to_string(sig));
        ASSERT_NO_FATAL_FAILURE(start({"QM_UNRAR_GO=" + go}));
        ASSERT_NO_FATAL_FAILURE(enter_destination(dir.path()));
        term->send(" ");
        ASSERT_TRUE(term->wait_shown("unpacker waiting"));
        ASSERT_EQ(kill(term->pid(), sig), 0);
        if (sig == SIGTERM) {
            // The installer leads the terminal's session here, so the kernel
            // hangs up the unpacker with it.
            ASSERT_TRUE(term->wait_exit());
            EXPECT_EQ(term->end_signal(), SIGTERM);
            expect_terminal_given_back(*term);
            continue;
        }
        write_file(go, "");
        for (int i = 0; i < 1500 && !exists(go + ".done"); i++)
            term->pause(10);
        ASSERT_TRUE(exists(go + ".done"));
        ASSERT_TRUE(term->wait_text("Language file to use?", 10000));
        term->send("\r");
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, "Installation successful."));
    }
}

} // namespace
