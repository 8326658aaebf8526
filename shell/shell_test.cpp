// shell_test.cpp -- running commands and the user's shell with the terminal
// handed over: exit codes, quiet output, the bytes before a command, the
// interrupt key, and the screen and directory that come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyb_lnx.h"
#include "proc.h"
#include "scenario.h"
#include "screen.h"
#include "shell.h"

using namespace qmtest;

namespace {

// Writes an executable shell script.
void script(const std::string &path, const std::string &body) {
    write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Environment of a scenario: HOME and PATH lead into the scratch directory.
std::vector<std::string> env_in(const TempDir &dir) {
    return {"HOME=" + dir.path(), "PATH=" + dir.path() + ":" + getenv("PATH")};
}

// Waits for a key as the installer's dialogs do, and reports its code.
void report_key() {
    int k = sk_getch();
    if (k == 0)
        k = sk_getch();
    report("key %d", k);
}

} // namespace

// Runs the command of QM_PROG and QM_ARGS with QM_QUIET and reports its code.
QM_SCENARIO(swap_one) {
    InitScreen();
    gotoxy(atoi(getenv("QM_X")), atoi(getenv("QM_Y")));
    int r = swapexec(getenv("QM_PROG"), getenv("QM_ARGS"), atoi(getenv("QM_QUIET")));
    report("result %d", r);
    endwin();
}

TEST(Swapexec, ReturnsTheCommandsExitCode) {
    struct Case {
        const char *prog, *args;
        int code;
    } cases[] = {
        {"qmexit", "0", 0},
        {"qmexit", "1", 1},
        {"qmexit", "2", 2},
        {"qmexit", "255", 255},
        {"qm-no-such-cmd", "x", 127},
        {"qmsig", "TERM", 128 + SIGTERM},
        {"qmsig", "KILL", 128 + SIGKILL},
        // The shell that runs the command line ended by a signal itself, as
        // an interrupt ends it: 128 + the signal too, never the bare number.
        {"kill", "-INT $$", 128 + SIGINT},
        {"kill", "-TERM $$", 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        TempDir dir;
        script(dir.file("qmexit"), "exit $1\n");
        script(dir.file("qmsig"), "kill -$1 $$\n");
        auto env = env_in(dir);
        env.insert(env.end(), {std::string("QM_PROG=") + c.prog, std::string("QM_ARGS=") + c.args,
                               "QM_QUIET=1", "QM_X=1", "QM_Y=1"});
        auto t = start_scenario("swap_one", dir, env);
        ASSERT_TRUE(t->wait_exit()) << c.prog << " " << c.args;
        EXPECT_EQ(t->status(), 0);
        EXPECT_EQ(report_lines(dir), std::vector<std::string>{"result " + std::to_string(c.code)})
            << c.prog << " " << c.args;
    }
}

TEST(Swapexec, RunsProgramBlankArgumentsThroughTheShell) {
    TempDir dir;
    // The recorder writes each argument it got on a line of its own.
    script(dir.file("qmrec"), "for a in \"$@\"; do echo \"$a\"; done > \"$HOME/args\"\n");
    auto env = env_in(dir);
    env.insert(env.end(), {"QM_PROG=qmrec", "QM_ARGS=x quillma.rar ~/.quillmate 'a  b'",
                           "QM_QUIET=0", "QM_X=1", "QM_Y=1"});
    auto t = start_scenario("swap_one", dir, env);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"result 0"});
    EXPECT_EQ(read_file(dir.file("args")), "x\nquillma.rar\n" + dir.path() + "/.quillmate\na  b\n");
}

TEST(Swapexec, LongCommandLineRunsWhole) {
    TempDir dir;
    script(dir.file("qmrec"), "echo \"$#\" > \"$HOME/count\"\n");
    std::string args;
    for (int i = 0; i < 600; i++)
        args += "ab ";
    args += "last";
    auto env = env_in(dir);
    env.insert(env.end(), {"QM_PROG=qmrec", "QM_ARGS=" + args, "QM_QUIET=1", "QM_X=1", "QM_Y=1"});
    auto t = start_scenario("swap_one", dir, env);
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(read_file(dir.file("count")), "601\n");
}

TEST(Swapexec, WithoutQuietResetsAttributesAndPlacesTheCursorFirst) {
    struct Case {
        int x, y;
        const char *expect;
    } cases[] = {{1, 1, "\x1b[0m\x1b[1;1HQMHELLO"}, {7, 12, "\x1b[0m\x1b[12;7HQMHELLO"}};
    for (const auto &c : cases) {
        TempDir dir;
        script(dir.file("qmsay"), "printf %s \"$1\"\n");
        auto env = env_in(dir);
        env.insert(env.end(), {"QM_PROG=qmsay", "QM_ARGS=QMHELLO", "QM_QUIET=0",
                               "QM_X=" + std::to_string(c.x), "QM_Y=" + std::to_string(c.y)});
        auto t = start_scenario("swap_one", dir, env);
        ASSERT_TRUE(t->wait_exit());
        // What follows the switch back from the program's screen, once the
        // rest of the terminal's own reset (as xterm's description gives it:
        // title restore, cursor keys and keypad back to normal) is taken off.
        const std::string &out = t->output();
        size_t hello = out.find("QMHELLO");
        ASSERT_NE(hello, std::string::npos);
        size_t back = out.rfind("\x1b[?1049l", hello);
        ASSERT_NE(back, std::string::npos);
        std::string between = out.substr(back + 8, hello + 7 - back - 8);
        for (bool more = true; more;) {
            more = false;
            for (const char *reset : {"\x1b[23;0;0t", "\x1b[?1l", "\x1b>", "\r"})
                if (between.rfind(reset, 0) == 0) {
                    between.erase(0, strlen(reset));
                    more = true;
                }
        }
        EXPECT_EQ(between, c.expect);
    }
}

// Runs a command before any screen was started, then once more quietly.
QM_SCENARIO(swap_no_screen) {
    int r = swapexec("qmsay", "QMHELLO", 0);
    int q = swapexec("qmsay", "QMQUIET", 1);
    report("result %d %d, screen %s", r, q, stdscr ? "started" : "not started");
}

TEST(Swapexec, BeforeAnyScreenTheTerminalIsLeftAlone) {
    TempDir dir;
    script(dir.file("qmsay"), "printf %s \"$1\"\n");
    auto t = start_scenario("swap_no_screen", dir, env_in(dir));
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"result 0 0, screen not started"});
    // The command's output alone: no screen switch, no reset, no cursor move.
    EXPECT_EQ(t->output(), "QMHELLO");
}

// Runs a noisy command quietly, then writes on its own output and error.
QM_SCENARIO(swap_quiet) {
    InitScreen();
    int r = swapexec("qmnoise", "", 1);
    endwin();
    printf("QMOWNOUT\n");
    fflush(stdout);
    fprintf(stderr, "QMOWNERR\n");
    report("result %d", r);
}

TEST(Swapexec, QuietKeepsTheCommandOffTheTerminalOnly) {
    TempDir dir;
    script(dir.file("qmnoise"), "echo QMCMDOUT; echo QMCMDERR >&2; exit 3\n");
    auto t = start_scenario("swap_quiet", dir, env_in(dir));
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(report_lines(dir), std::vector<std::string>{"result 3"});
    EXPECT_EQ(t->output().find("QMCMD"), std::string::npos) << t->output();
    EXPECT_NE(t->output().find("QMOWNOUT"), std::string::npos);
    EXPECT_NE(t->output().find("QMOWNERR"), std::string::npos);
}

// Optionally runs a command, then draws and waits for keys.
QM_SCENARIO(swap_then_keys) {
    InitScreen();
    tclrscr();
    if (getenv("QM_SWAP"))
        swapexec("true", "", 0);
    cwritexy(10, 5, "BACK", 0x1F);
    report("ready");
    report_key();
    endwin();
}

TEST(Swapexec, InterruptKeyNoLongerEndsTheProgramAndTheScreenIsBack) {
    for (bool swap : {false, true}) {
        TempDir dir;
        auto env = env_in(dir);
        if (swap)
            env.push_back("QM_SWAP=1");
        auto t = start_scenario("swap_then_keys", dir, env);
        ASSERT_TRUE(t->settle()) << swap;
        ASSERT_EQ(report_lines(dir), std::vector<std::string>{"ready"});
        EXPECT_TRUE(t->on_altscreen());
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(cell_differs(t->cell(10 + i, 5), (unsigned char)"BACK"[i], 0x1F), "");
        t->send("\x03");
        if (!swap) {
            // The control case: before any command the key still ends the
            // program (through the screen library's own handler).
            ASSERT_TRUE(t->wait_exit());
            EXPECT_NE(t->status(), 0);
            EXPECT_EQ(report_lines(dir), std::vector<std::string>{"ready"});
            continue;
        }
        ASSERT_TRUE(t->settle());
        t->send("q");
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(t->status(), 0);
        EXPECT_EQ(report_lines(dir), (std::vector<std::string>{"ready", "key 113"}));
    }
}

// A language record for the banner.
static lang_rec banner_rec;

// Draws a screen, opens the shell, and reports the directory afterwards.
QM_SCENARIO(shell_escape) {
    if (getenv("QM_NO_SHELL"))
        unsetenv("SHELL");
    if (getenv("QM_BANNER")) {
        strcpy(banner_rec.shell_banner, getenv("QM_BANNER"));
        lang = &banner_rec;
    }
    InitScreen();
    tbar(1, 1, 80, 25, 0x17);
    cwritexy(5, 3, "BEFORE", 0x1E);
    writechr(20, 8, ACS_ULCORNER, 0x4F);
    char before[PATH_MAX], after[PATH_MAX];
    if (!getcwd(before, sizeof before))
        before[0] = 0;
    shell_dos();
    if (!getcwd(after, sizeof after))
        after[0] = 0;
    report("same %d", strcmp(before, after) == 0);
    report_key();
    endwin();
}

TEST(ShellDos, RunsTheShellAndBringsBackScreenAndDirectory) {
    struct Case {
        bool unset;
        const char *banner;
    } cases[] = {{false, nullptr}, {true, nullptr}, {false, "QM SHELL BANNER"}};
    for (const auto &c : cases) {
        TempDir dir;
        mkdir(dir.file("sub").c_str(), 0755);
        // Either shell moves elsewhere and leaves its name in a marker there.
        script(dir.file("qmshell"), "cd sub && echo qmshell > marker\n");
        script(dir.file("bash"), "cd sub && echo bash > marker\n");
        auto env = env_in(dir);
        env.push_back("SHELL=" + dir.file("qmshell"));
        if (c.unset)
            env.push_back("QM_NO_SHELL=1");
        if (c.banner)
            env.push_back(std::string("QM_BANNER=") + c.banner);
        auto t = start_scenario("shell_escape", dir, env);
        ASSERT_TRUE(t->settle()) << c.unset;
        EXPECT_EQ(read_file(dir.file("sub/marker")), c.unset ? "bash\n" : "qmshell\n");
        EXPECT_EQ(report_lines(dir), std::vector<std::string>{"same 1"});
        EXPECT_TRUE(t->on_altscreen());
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(cell_differs(t->cell(5 + i, 3), (unsigned char)"BEFORE"[i], 0x1E), "");
        EXPECT_EQ(cell_differs(t->cell(20, 8), U_ULCORNER, 0x4F), "");
        EXPECT_EQ(cell_differs(t->cell(1, 1), ' ', 0x17), "");
        EXPECT_EQ(cell_differs(t->cell(80, 25), ' ', 0x17), "");
        // The banner is on the terminal before the shell starts; without a
        // language record there is none, and nothing breaks.
        EXPECT_EQ(t->output().find("QM SHELL BANNER") != std::string::npos, c.banner != nullptr);
        t->send("q");
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(t->status(), 0);
    }
}

// Loads a banner of QM_BANNER's length, the record's whole field when it is
// as long, opens the shell on a screen drawn first, and waits for a key after.
QM_SCENARIO(shell_console) {
    const char *text = getenv("QM_BANNER");
    memset(banner_rec.shell_banner, 0, sizeof banner_rec.shell_banner);
    memcpy(banner_rec.shell_banner, text, std::min(strlen(text), sizeof banner_rec.shell_banner));
    lang = &banner_rec;
    InitScreen();
    tbar(1, 1, 80, 25, 0x17);
    cwritexy(5, 3, "BEFORE", 0x1E);
    shell_dos();
    report("back");
    report_key();
    endwin();
}

// On a console without a second screen (TERM=linux) the banner stays on the
// top row while the shell runs: every one of its characters, yellow on black
// (0x0E), up to the record's whole field of 80 when no zero ends it sooner.
TEST(ShellDos, BannerStaysOnTopOfAConsoleWhileTheShellRuns) {
    std::string full;
    for (int i = 0; i < 80; i++)
        full += char('A' + i % 26);
    for (const std::string &banner : {full, full.substr(0, 79), std::string("QM SHELL BANNER")}) {
        SCOPED_TRACE(banner.size());
        TempDir dir;
        script(dir.file("qmshell"), "printf QMPROMPT; read line\n");
        auto env = env_in(dir);
        env.insert(env.end(),
                   {"SHELL=" + dir.file("qmshell"), "QM_BANNER=" + banner, "TERM=linux"});
        auto t = start_scenario("shell_console", dir, env);
        ASSERT_TRUE(t->wait_shown("QMPROMPT"));
        EXPECT_FALSE(t->on_altscreen());
        for (int x = 1; x <= 80; x++) {
            size_t i = size_t(x - 1);
            unsigned char ch = i < banner.size() ? (unsigned char)banner[i] : ' ';
            unsigned char attr = i < banner.size() ? 0x0E : 0x07;
            EXPECT_EQ(cell_differs(t->cell(x, 1), ch, attr), "") << "column " << x;
        }
        // The screen under the banner was cleared for the shell.
        EXPECT_EQ(cell_differs(t->cell(5, 3), ' ', 0x07), "");
        t->send("\r");
        ASSERT_TRUE(t->settle());
        EXPECT_EQ(report_lines(dir), std::vector<std::string>{"back"});
        EXPECT_EQ(cell_differs(t->cell(5, 3), 'B', 0x1E), "");
        t->send("q");
        ASSERT_TRUE(t->wait_exit());
        EXPECT_EQ(t->status(), 0);
    }
}
