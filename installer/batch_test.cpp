// batch_test.cpp -- the installer's command line and its batch run, end to
// end: the real install program with no terminal, a scratch home, a stand-in
// or the real unpacker; and the batch log against the interactive one.
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "proc.h"
#include "product.h"
#include "term.h"
#include "signing_kit.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;
const char *const demo_archive = DEMO_ARCHIVE;

const std::string usage = "usage: install\n"
                          "       install --batch [--dest=DIR] [--language=english|finnish]\n"
                          "       install --check\n"
                          "       install --verify\n"
                          "       install --uninstall [--dest=DIR] [--purge]\n"
                          "       install --help\n"
                          "       install --version\n";

const std::string installing = " * Installing rest of Quillmate in ~/.quillmate/ directory";
const std::string analyzing = " * Analyzing directory";
const std::string unchecked = " * No quillma.sha256 found: only quillma.rar's own checks are made.";
// The lines of the stand-in unrar's unpacking.
const std::vector<std::string> by_unrar = {unpacking_with_unrar, running_unrar, unpacking_done};

// Lists joined, for the expected lines of a run.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::string success = "Installation successful.";

// The type bits of what path names (lstat), 0 when nothing is there.
mode_t file_type(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A scratch installation as in the interactive tests: a home, a folder with
// the archive's name in it and a stand-in unpacker first on the search path,
// which writes the three files and ends with the code in QM_UNRAR_EXIT.
class Batch : public ScratchInstall {
  protected:
    // Runs the installer with these arguments in the distribution folder,
    // detached from any terminal, standard input /dev/null and TERM unset;
    // prefix is a command that ends by running its arguments (a private
    // mount namespace). "HOME=" in env stands for HOME unset.
    ProcResult run(const std::vector<std::string> &args, std::vector<std::string> env = {},
                   const std::string &prefix = "") {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "QM_UNRAR_LOG=" + dir.file("unrar.log"),
                   "SHELL=/bin/sh", "HOME=" + home};
        for (const auto &e : env) {
            if (e == "HOME=") {
                opt.unset.push_back("HOME");
                std::erase_if(opt.env,
                              [](const std::string &o) { return o.rfind("HOME=", 0) == 0; });
            } else {
                opt.env.push_back(e);
            }
        }
        std::vector<std::string> argv = {
            "sh", "-c", "exec " + prefix + "setsid \"$0\" \"$@\" </dev/null", install_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, opt);
    }

    std::string quillmate(const std::string &name) const {
        return home + "/.quillmate/" + name;
    }

    std::string unrar_log() const {
        return read_file(dir.file("unrar.log"));
    }
};

TEST(CommandLine, HelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err_ends;
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, product_name + "\n", ""},
        {{"--batch", "--help"}, 0, usage, ""},
        {{"--bogus"}, 1, "", usage},
        {{"-x"}, 1, "", usage},
        {{"--batch", "extra"}, 1, "", "install: unexpected argument 'extra'\n" + usage},
        {{"--dest=/tmp"}, 1, "", "install: --dest and --language need --batch\n" + usage},
        {{"--batch", "--language=german"}, 1, "", "install: unknown language 'german'\n" + usage},
        {{"--batch", "--dest"}, 1, "", usage},
        // An empty one, as a script's unset variable gives, is not the root.
        {{"--batch", "--dest="}, 1, "", "install: --dest needs a directory\n" + usage},
        {{"--batch", "--dest", ""}, 1, "", "install: --dest needs a directory\n" + usage},
        // Options that make no sense together are refused before anything is done.
        {{"--uninstall", "--language=finnish"},
         1,
         "",
         "install: --language can't be combined with --uninstall\n" + usage},
        {{"--check", "--dest=/tmp"},
         1,
         "",
         "install: --dest can't be combined with --check\n" + usage},
        {{"--verify", "--uninstall"},
         1,
         "",
         "install: --uninstall can't be combined with --verify\n" + usage},
        {{"--batch", "--uninstall"},
         1,
         "",
         "install: --uninstall can't be combined with --batch\n" + usage},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        TempDir home;
        std::vector<std::string> argv = {install_path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcOptions opt;
        opt.env = {"HOME=" + home.path()};
        opt.cwd = home.path();
        auto r = run_process(argv, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err_ends.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(
                r.err.size() >= c.err_ends.size() &&
                r.err.compare(r.err.size() - c.err_ends.size(), std::string::npos, c.err_ends) == 0)
                << r.err;
        // Nothing was installed and no screen was started.
        EXPECT_FALSE(exists(home.file(".quillmate")));
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    }
}

TEST_F(Batch, FreshHomeNestedDestinationWithTrailingSlash) {
    const std::string dest = dir.file("opt/q/bin");
    auto r = run({"--batch", "--dest=" + dest + "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(masked_lines(r.out), (std::vector<std::string>{installing, unchecked, analyzing} +
                                    by_unrar + installed_lines(dest, home)));
    // The unpacker's folder is a private one inside ~/.quillmate, gone afterwards.
    const std::string called = "unrar x quillma.rar " + home + "/.quillmate/.unpacking.";
    EXPECT_EQ(unrar_log().rfind(called, 0), 0u) << unrar_log();
    EXPECT_EQ(unrar_log().size(), called.size() + 13) << unrar_log();
    EXPECT_EQ(unrar_log().substr(called.size() + 6), "/files\n") << unrar_log();
    EXPECT_EQ(names_in(home + "/.quillmate"),
              (std::vector<std::string>{"installed.sha256", "language.dat", "language.fin"}));
    EXPECT_EQ(mode_of(home + "/.quillmate"), 0700u);
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
    EXPECT_EQ(mode_of(dest + "/qml"), 0755u);
    EXPECT_FALSE(exists(quillmate("qml")));
    EXPECT_EQ(read_file(quillmate("language.dat")), "english\n");
    EXPECT_FALSE(exists(quillmate("language.eng")));
    EXPECT_TRUE(exists(quillmate("language.fin")));
}

TEST_F(Batch, LanguageOptionPicksTheFileWhereTheQuestionWouldBeAsked) {
    struct Case {
        std::vector<std::string> args;
        const char *dat, *kept; // language.dat afterwards; the archive file left beside it
    } cases[] = {
        {{}, "english\n", "language.fin"},
        {{"--language=english"}, "english\n", "language.fin"},
        {{"--language=finnish"}, "finnish\n", "language.eng"},
        {{"--language", "finnish"}, "finnish\n", "language.eng"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no option" : c.args.back());
        run_shell("rm -rf '" + home + "/.quillmate'");
        std::vector<std::string> args = {"--batch", "--dest=" + dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(quillmate("language.dat")), c.dat);
        EXPECT_TRUE(exists(quillmate(c.kept)));
        EXPECT_FALSE(exists(
            quillmate(std::string(c.kept) == "language.fin" ? "language.eng" : "language.fin")));
    }
}

struct FileCase {
    const char *name;
    int colors, language; // counted lines of the files there before; -1: none
    std::vector<std::string> log;
    const char *dat; // language.dat afterwards, "" for the file there before
};

std::ostream &operator<<(std::ostream &o, const FileCase &c) {
    return o << c.name;
}

const std::string colors_ok = " * colors.cfg file ok.";
const std::string colors_stale = " * colors.cfg file out of date, renaming to colors.bak";
const std::string language_ok = " * language.dat file ok.";
const std::string language_stale = " * language.dat file out of date, renaming to language.bak";

const FileCase file_cases[] = {
    {"both_current", 126, 323, {colors_ok, language_ok}, ""},
    {"both_stale", 125, 324, {colors_stale, language_stale}, "finnish\n"},
    {"colors_only_current", 126, -1, {colors_ok}, "finnish\n"},
    {"language_only_stale", -1, 0, {language_stale}, "finnish\n"},
};

class BatchFiles : public Batch, public ::testing::WithParamInterface<FileCase> {};

TEST_P(BatchFiles, CurrentFilesStayStaleOnesBecomeBackups) {
    const FileCase &c = GetParam();
    mkdir((home + "/.quillmate").c_str(), 0755);
    if (c.colors >= 0) {
        write_file(quillmate("colors.cfg"), counted_file(c.colors));
        write_file(quillmate("colors.bak"), "an older backup\n");
    }
    if (c.language >= 0) {
        write_file(quillmate("language.dat"), counted_file(c.language));
        write_file(quillmate("language.bak"), "an older backup\n");
    }
    auto r = run({"--batch", "--dest=" + dir.path(), "--language=finnish"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_lines(r.out), (std::vector<std::string>{installing, unchecked, analyzing} +
                                    c.log + by_unrar + installed_lines(dir.path(), home)));
    auto check = [&](const char *file, const char *backup, int lines, bool current) {
        if (lines < 0)
            return;
        if (current) {
            EXPECT_EQ(read_file(quillmate(file)), counted_file(lines)) << file;
            EXPECT_EQ(read_file(quillmate(backup)), "an older backup\n") << backup;
        } else {
            EXPECT_EQ(read_file(quillmate(backup)), counted_file(lines)) << backup;
        }
    };
    check("colors.cfg", "colors.bak", c.colors, c.colors == 126);
    check("language.dat", "language.bak", c.language, c.language == 323);
    if (*c.dat) {
        EXPECT_EQ(read_file(quillmate("language.dat")), c.dat);
    } else {
        // Not asked: both of the archive's language files stay.
        EXPECT_TRUE(exists(quillmate("language.eng")));
        EXPECT_TRUE(exists(quillmate("language.fin")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BatchFiles, ::testing::ValuesIn(file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Batch, UnpackerExitCodes) {
    for (int code : {0, 1, 2, 3}) {
        SCOPED_TRACE("exit code " + std::to_string(code));
        run_shell("rm -rf '" + home + "/.quillmate' '" + dir.file("dest") + "'");
        auto r = run({"--batch", "--dest=" + dir.file("dest")},
                     {"QM_UNRAR_EXIT=" + std::to_string(code)});
        std::vector<std::string> end =
            code <= 1
                ? installed_lines(dir.file("dest"), home)
                : std::vector<std::string>{"Packer returned errorlevel " + std::to_string(code)};
        EXPECT_EQ(r.status, code <= 1 ? 0 : 2);
        EXPECT_EQ(masked_lines(r.out),
                  (std::vector<std::string>{installing, unchecked, analyzing} + by_unrar + end));
        EXPECT_EQ(exists(dir.file("dest/qml")), code <= 1);
        EXPECT_EQ(exists(quillmate("language.dat")), code <= 1);
    }
}

TEST_F(Batch, HomeUnsetEndsWithStatusOne) {
    auto r = run({"--batch", "--dest=" + dir.path()}, {"HOME="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, installing + "\n" + unchecked +
                         "\nCan't create directory ~/.quillmate: HOME is not set\n");
    EXPECT_FALSE(exists(dir.file("unrar.log")));
}

TEST_F(Batch, UnmakeableDestinationEndsWithStatusOne) {
    write_file(dir.file("plain"), "not a directory\n");
    // The longest destination is 251 characters once its names are expanded.
    const std::string at_limit = dir.path() + "/" + std::string(250 - dir.path().size(), 'd');
    const std::string too_long = at_limit + "d",
                      far_too_long = dir.path() + "/" + std::string(300, 'd');
    const std::string long_home = "~/" + std::string(251 - home.size(), 'h');
    ASSERT_EQ(at_limit.size(), 251u);
    const std::string limit = ": path longer than 251 characters";
    struct Case {
        std::string dest, why;
    } cases[] = {{dir.file("plain/sub/"), ""},
                 {too_long, limit},
                 {too_long + "/", limit},
                 {far_too_long, limit},
                 {long_home, limit},
                 // A user no one knows: '~name' is a name that can't be made.
                 {"~no-such-user-qm/bin", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dest);
        auto r = run({"--batch", "--dest=" + c.dest});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "install: could not create directory " + c.dest + c.why + "\n");
        EXPECT_FALSE(exists(home + "/.quillmate"));
        EXPECT_FALSE(exists(dir.file("unrar.log")));
    }
}

TEST_F(Batch, HomeRelativeDestination) {
    auto r = run({"--batch", "--dest=~/bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(home + "/bin/qml"), "reader\n");
    EXPECT_EQ(mode_of(home + "/bin/qml"), 0770u);
    EXPECT_FALSE(exists(dist + "/~"));
}

TEST_F(Batch, DefaultDestinationIsUsrLocalBin) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    // /usr/local is a scratch folder of the test in the program's own namespace.
    const std::string usrlocal = dir.file("usrlocal");
    mkdir(usrlocal.c_str(), 0755);
    auto r = run({"--batch"}, {"QM_USRLOCAL=" + usrlocal},
                 "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount --bind \"$QM_USRLOCAL\" /usr/local && exec \"$0\" \"$@\"' ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), success);
    EXPECT_EQ(read_file(usrlocal + "/bin/qml"), "reader\n");
    // Outside the user's home the reader is for everyone to run, and written
    // by no one but its owner.
    EXPECT_EQ(mode_of(usrlocal + "/bin/qml"), 0755u);
}

// The line that ends a run whose executable could not be written into dest:
// that is found before anything is put in place.
std::string incomplete(const std::string &dest, const std::string &reason) {
    return "Installation incomplete: the executable could not be copied to " + dest + ": " +
           reason + "; nothing was changed";
}

const std::string cant_copy = " * Can't copy Quillmate executable to destination directory!";

// A destination whose qml is a folder can't take the reader: that is found
// before anything else happens, as for a destination that can't be made.
TEST_F(Batch, DestinationWhoseQmlIsAFolderIsRefusedAtOnce) {
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    mkdir((dest + "/qml").c_str(), 0755); // a directory where the reader should go
    auto r = run({"--batch", "--dest=" + dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "install: can't install into directory " + dest + ": its qml is a directory\n");
    EXPECT_FALSE(exists(home + "/.quillmate"));
    EXPECT_FALSE(exists(dir.file("unrar.log")));
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
    EXPECT_TRUE(S_ISDIR(file_type(dest + "/qml")));
}

// An upgrade while the old reader runs: the new one is in place at once, the
// running one goes on from its old file, and no temporary file is left.
TEST_F(Batch, UpgradeWhileTheOldReaderRuns) {
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    const std::string qml = dest + "/qml";
    pid_t reader = start_old_reader(qml);
    ASSERT_GT(reader, 0);
    auto r = run({"--batch", "--dest=" + dest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out).back(), success);
    EXPECT_EQ(read_file(qml), "reader\n");
    EXPECT_EQ(mode_of(qml), 0755u);
    EXPECT_FALSE(exists(quillmate("qml")));
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
    EXPECT_TRUE(still_running(reader));
    kill(reader, SIGKILL);
    EXPECT_EQ(end_process(reader), 128 + SIGKILL);
}

// A destination on a full file system (a small tmpfs in a private mount
// namespace): the copy fails half way, before anything is put in place; the
// old reader stays byte for byte, nothing else is left there, and the
// ~/.quillmate the run made is gone again.
TEST_F(Batch, FullFileSystemKeepsTheOldReader) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string dest = dir.file("dest"), seen = dir.file("seen");
    mkdir(dest.c_str(), 0755);
    mkdir(seen.c_str(), 0755);
    const std::string old_reader = pattern(64 * 1024, 1), new_reader = pattern(4 << 20, 2);
    write_file(dir.file("old"), old_reader);
    write_archive(dist + "/quillma.rar", {{"qml", new_reader}});
    // After the run, what the tmpfs holds is copied out before it goes.
    auto r = run({"--batch", "--dest=" + dest},
                 {"QM_DEST=" + dest, "QM_SEEN=" + seen, "QM_OLD=" + dir.file("old")},
                 "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount -t tmpfs -o size=1m qmtest \"$QM_DEST\" && "
                 "cp \"$QM_OLD\" \"$QM_DEST/qml\" && chmod 755 \"$QM_DEST/qml\" || exit 99; "
                 "\"$0\" \"$@\"; s=$?; ls -A \"$QM_DEST\" > \"$QM_SEEN/list\"; "
                 "cp -p \"$QM_DEST/qml\" \"$QM_SEEN/qml\"; exit $s' ");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], cant_copy);
    EXPECT_EQ(lines.back(), incomplete(dest, strerror(ENOSPC)));
    EXPECT_EQ(r.out.find(success), std::string::npos);
    EXPECT_EQ(read_file(seen + "/list"), "qml\n");
    EXPECT_TRUE(read_file(seen + "/qml") == old_reader) << "the old reader was damaged";
    EXPECT_EQ(mode_of(seen + "/qml"), 0755u);
    EXPECT_FALSE(exists(home + "/.quillmate"));
}

// A kill -9 while the executable is being copied leaves the old reader or
// the new one, whole, never a part. The new one is written as a file with
// no name in the destination (its descriptor shows "DEST/#INODE (deleted)"),
// so a kill then leaves nothing there; the next run removes a temporary
// name that a kill at the last moment left. The installer is stopped once
// the copy is seen in flight, looked at, then killed; this is repeated until
// a stop lands while the new file has no name yet.
TEST_F(Batch, KillDuringTheCopyLeavesTheOldOrTheNewReader) {
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    const std::string old_reader = pattern(64 * 1024, 3), new_reader = pattern(16 << 20, 4);
    write_archive(dist + "/quillma.rar", {{"qml", new_reader}});
    ProcOptions opt;
    opt.cwd = dist;
    opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "QM_UNRAR_LOG=" + dir.file("unrar.log"),
               "HOME=" + home};
    auto anonymous_open = [&](pid_t pid) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto &fd : names_in(fds)) {
            char target[4096];
            ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, size_t(n)).rfind(dest + "/#", 0) == 0)
                return true;
        }
        return false;
    };
    bool caught = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rounds = 0;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        rounds++;
        write_file(dest + "/qml", old_reader);
        pid_t pid = start_process({install_path, "--batch", "--dest=" + dest}, opt);
        while (still_running(pid) && !anonymous_open(pid))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(pid, SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
        bool nameless = info.si_code == CLD_STOPPED && anonymous_open(pid) &&
                        names_in(dest) == std::vector<std::string>{"qml"};
        kill(pid, SIGKILL);
        int status = end_process(pid);
        const std::string now = read_file(dest + "/qml");
        ASSERT_TRUE(now == old_reader || now == new_reader)
            << "round " << rounds << ": a reader of " << now.size() << " bytes";
        caught = status == 128 + SIGKILL && nameless;
        if (caught) {
            EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"}) << "the kill left a file";
        }
    }
    ASSERT_TRUE(caught) << "no stop landed during the copy in " << rounds << " rounds";
    write_file(dest + "/.qml.installing.Ab12Cd", "left by a kill at the last moment");
    write_file(dest + "/.qml.backup", "the user's own");
    auto r = run({"--batch", "--dest=" + dest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(dest + "/qml") == new_reader);
    EXPECT_EQ(names_in(dest), (std::vector<std::string>{".qml.backup", "qml"}));
}

// The checksum file as sha256sum writes it in the distribution folder, in
// each of the forms `sha256sum -c` reads: the text or the binary mark, "./"
// before the name, lines ended with CR LF (a download from another system),
// the digest in capitals, the archive's line after another file's, the tag
// form, one blank. Each is taken, and the log says the archive was checked.
// A line that names another file (the name with its folder seen from
// elsewhere, another name) or is of no form (a digit short, not hex) holds
// no digest of the archive: status 2 with the message, nothing installed
// and no ~/.quillmate made.
TEST_F(Batch, ChecksumFileInTheFormsOfSha256sum) {
    // An archive whose digest has an f, so that its capitals have an F.
    std::string reader, digest;
    for (int i = 0; digest.find('f') == std::string::npos && i < 100; i++) {
        reader = "reader " + std::to_string(i) + "\n";
        write_archive(dist + "/quillma.rar", {{"qml", reader}});
        digest = run_shell("cd '" + dist + "' && sha256sum quillma.rar").out.substr(0, 64);
    }
    ASSERT_NE(digest.find('f'), std::string::npos) << digest;
    const std::string no_sum =
        "quillma.sha256 holds no SHA-256 of quillma.rar; download both again";
    const std::string matches = " * quillma.rar matches quillma.sha256.";
    const std::string signed_by =
        " * quillma.sha256 is signed by the Quillmate release key " + build_key_number() + ".";
    struct Case {
        const char *name, *command; // run in the distribution folder
        std::string refusal;        // empty: the checksum is taken
    } cases[] = {
        {"text_mark", "sha256sum quillma.rar", ""},
        {"binary_mark", "sha256sum -b quillma.rar", ""},
        {"dot_slash", "sha256sum ./quillma.rar", ""},
        {"crlf", "sha256sum quillma.rar | sed 's/$/\\r/'", ""},
        {"binary_dot_slash_crlf", "sha256sum -b ./quillma.rar | sed 's/$/\\r/'", ""},
        {"capitals", "sha256sum quillma.rar | awk '{ print toupper($1) \"  \" $2 }'", ""},
        {"after_another_file", "sha256sum ../bin/unrar quillma.rar", ""},
        {"tag_form", "sha256sum --tag quillma.rar", ""},
        {"one_blank", "sha256sum quillma.rar | sed 's/  / /'", ""},
        {"name_with_its_folder", "cd .. && sha256sum dist/quillma.rar", no_sum},
        {"another_name", "sha256sum quillma.rar | sed 's/quillma.rar$/quillma.rar.1/'", no_sum},
        {"a_digit_short", "sha256sum quillma.rar | cut -c2-", no_sum},
        {"not_hex", "sha256sum quillma.rar | sed 's/^./g/'", no_sum},
        {"another_files_digest", "sha256sum ../bin/unrar | sed 's|../bin/unrar|quillma.rar|'",
         "quillma.rar is damaged (its SHA-256 does not match); download it again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_shell("rm -rf '" + home + "/.quillmate' '" + dir.file("dest") + "' '" +
                  dir.file("unrar.log") + "'");
        ASSERT_EQ(
            run_shell("cd '" + dist + "' && { " + c.command + "; } > '" + dist + "/quillma.sha256'")
                .status,
            0);
        sign_file(dist + "/quillma.sha256");
        auto r = run({"--batch", "--dest=" + dir.file("dest")});
        EXPECT_EQ(r.err, "");
        // What sha256sum -c says of the same file, beside the installer.
        EXPECT_EQ(run_shell("cd '" + dist + "' && sha256sum -c --status quillma.sha256").status ==
                      0,
                  c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(masked_lines(r.out),
                      (std::vector<std::string>{installing, matches, signed_by, analyzing} +
                       by_unrar + installed_lines(dir.file("dest"), home)));
            EXPECT_EQ(read_file(dir.file("dest/qml")), reader);
        } else {
            EXPECT_EQ(r.status, 2);
            // Refused before anything is asked or logged.
            EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{c.refusal}));
            EXPECT_FALSE(exists(dir.file("dest/qml")));
            EXPECT_FALSE(exists(home + "/.quillmate"));
            EXPECT_FALSE(exists(dir.file("unrar.log")));
        }
    }
}

// ~/.quillmate may be 251 characters long, no more: a home that makes it 250
// or 251 installs; one that makes it 252 is refused, saying why, before
// anything is made in it.
TEST_F(Batch, QuillmatePathUpToTheLimit) {
    const std::string quillmate = "/.quillmate";
    for (size_t length : {250, 251, 252}) {
        SCOPED_TRACE("~/.quillmate of " + std::to_string(length) + " characters");
        std::string long_home = dir.file("h" + std::to_string(length));
        long_home += std::string(length - quillmate.size() - long_home.size(), 'h');
        ASSERT_EQ(mkdir(long_home.c_str(), 0755), 0);
        auto r = run({"--batch", "--dest=" + dir.file("dest")}, {"HOME=" + long_home});
        if (length <= 251) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(lines_of(r.out).back(), success);
            EXPECT_EQ(read_file(long_home + quillmate + "/language.dat"), "english\n");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(lines_of(r.out),
                      (std::vector<std::string>{installing, unchecked,
                                                "Can't create directory ~/.quillmate: its path is "
                                                "longer than 251 characters"}));
            EXPECT_EQ(names_in(long_home), std::vector<std::string>{});
        }
    }
}

// A ~/.quillmate that is not a folder is refused with the reason, and left
// as it is.
TEST_F(Batch, QuillmateThatIsNotAFolder) {
    write_file(dir.file("a file"), "the user's own\n");
    struct Case {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"a file", [&] { write_file(home + "/.quillmate", "the user's own\n"); }},
        {"a link to a file",
         [&] {
             ASSERT_EQ(symlink(dir.file("a file").c_str(), (home + "/.quillmate").c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_shell("rm -rf '" + home + "/.quillmate'");
        c.make();
        auto r = run({"--batch", "--dest=" + dir.file("dest")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                       installing, unchecked,
                                       "Can't create directory ~/.quillmate: Not a directory"}));
        EXPECT_EQ(read_file(home + "/.quillmate"), "the user's own\n");
        EXPECT_FALSE(exists(dir.file("unrar.log")));
        EXPECT_FALSE(exists(dir.file("dest/qml")));
    }
}

// An unpacker that ends well but leaves a member other than the archive
// holds it: a link, a folder, a piece of it, or nothing. The run names the
// member and what is wrong with it, ends with status 2 and installs nothing;
// the old reader stays and the private folder goes.
TEST_F(Batch, UnpackerThatLeavesAMemberWrong) {
    write_file(bin + "/unrar", "#!/bin/sh\n"
                               "mkdir -p \"$3\" && bsdtar -xf quillma.rar -C \"$3\" || exit 8\n"
                               "case $QM_LEAVE in\n"
                               "link) rm \"$3/qml\" && ln -s \"$QM_OTHER\" \"$3/qml\" ;;\n"
                               "folder) rm \"$3/qml\" && mkdir \"$3/qml\" ;;\n"
                               "piece) printf re > \"$3/qml\" ;;\n"
                               "other) cat \"$QM_OTHER\" > \"$3/qml\" ;;\n"
                               "nothing) rm \"$3/language.fin\" ;;\n"
                               "esac\n"
                               "exit $QM_UNRAR_EXIT\n");
    // Another program as long as the archive's reader, "reader\n".
    write_file(dir.file("other"), "other!\n");
    const std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    write_file(dest + "/qml", "the old reader\n");
    struct Case {
        const char *leave;
        int code;
        std::string message;
    } cases[] = {
        {"link", 0, "qml was not unpacked as a file"},
        {"link", 1, "qml was not unpacked as a file (the unpacker returned 1)"},
        {"folder", 0, "qml was not unpacked as a file"},
        {"piece", 0, "qml was cut short while unpacking (2 of 7 bytes)"},
        // As long as the archive's reader, and other bytes.
        {"other", 0, "qml was not unpacked as quillma.rar holds it"},
        {"other", 1, "qml was not unpacked as quillma.rar holds it (the unpacker returned 1)"},
        {"nothing", 1, "language.fin was not unpacked (the unpacker returned 1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.leave) + ", exit code " + std::to_string(c.code));
        auto r = run({"--batch", "--dest=" + dest},
                     {std::string("QM_LEAVE=") + c.leave, "QM_OTHER=" + dir.file("other"),
                      "QM_UNRAR_EXIT=" + std::to_string(c.code)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(masked_lines(r.out),
                  (std::vector<std::string>{installing, unchecked, analyzing, unpacking_with_unrar,
                                            running_unrar, c.message}));
        EXPECT_EQ(read_file(dest + "/qml"), "the old reader\n");
        EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
        EXPECT_EQ(names_in(home + "/.quillmate"), std::vector<std::string>{});
    }
}

// An archive that brings a colour file of its own: it goes in where the
// user has none or a stale one (moved to colors.bak), and never over the
// user's current one.
TEST_F(Batch, ArchivesColourFileNeverReplacesACurrentOne) {
    const std::string release = "; the release's colours\n" + counted_file(126),
                      mine = "; my own colours\n" + counted_file(126), stale = counted_file(125);
    write_archive(dist + "/quillma.rar", {{"colors.cfg", release}});
    struct Case {
        const char *name;
        const char *before; // colors.cfg there before, or null
        std::vector<std::string> log;
        std::string after, backup; // colors.cfg and colors.bak afterwards
    } cases[] = {
        {"none", nullptr, {}, release, "an older backup\n"},
        {"current", mine.c_str(), {colors_ok}, mine, "an older backup\n"},
        {"stale", stale.c_str(), {colors_stale}, release, stale},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_shell("rm -rf '" + home + "/.quillmate'");
        mkdir((home + "/.quillmate").c_str(), 0755);
        write_file(quillmate("colors.bak"), "an older backup\n");
        if (c.before)
            write_file(quillmate("colors.cfg"), c.before);
        auto r = run({"--batch", "--dest=" + dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(masked_lines(r.out), (std::vector<std::string>{installing, unchecked, analyzing} +
                                        c.log + by_unrar + installed_lines(dir.path(), home)));
        EXPECT_TRUE(read_file(quillmate("colors.cfg")) == c.after) << "colors.cfg";
        EXPECT_TRUE(read_file(quillmate("colors.bak")) == c.backup) << "colors.bak";
    }
}

// With no unrar on the search path of the command interpreter, the installer
// unpacks the archive itself, from the same reading, and says so.
TEST_F(Batch, WithoutUnrarTheInstallerUnpacksItself) {
    ::unlink((bin + "/unrar").c_str());
    ProcOptions opt;
    opt.cwd = dist;
    opt.env = {"PATH=" + bin, "HOME=" + home};
    auto r = run_process({install_path, "--batch", "--dest=" + dir.file("dest")}, opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{installing, unchecked, analyzing, builtin_unpacking} +
               installed_lines(dir.file("dest"), home)));
    EXPECT_EQ(read_file(dir.file("dest/qml")), "reader\n");
    EXPECT_EQ(read_file(quillmate("language.dat")), "english\n");
    EXPECT_EQ(read_file(quillmate("language.fin")), "finnish\n");
}

// The real unpacker on the demo archive, twice: a fresh home, then the same
// home again, whose language file is now current. No terminal at all: no
// controlling terminal, TERM unset, standard input /dev/null, and no
// /usr/share/terminfo (a private, empty /usr/share) where the mounts allow.
TEST_F(Batch, RealUnpackerWithoutAnyTerminal) {
    ASSERT_EQ(run_shell("cp '" + std::string(demo_archive) + "' '" + dist + "/quillma.rar'").status,
              0);
    ::unlink((bin + "/unrar").c_str());
    ASSERT_EQ(run_shell("command -v unrar").status, 0) << "unrar (package unrar-free) is missing";
    std::string prefix;
    if (can_unshare_mounts())
        prefix = "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount -t tmpfs qmtest /usr/share && exec \"$0\" \"$@\"' ";
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto r = run({"--batch", "--dest=" + dir.file("bin2"), "--language=finnish"}, {}, prefix);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // No screen was started. The unpacker's own lines are left out: over
        // files that are there already, unrar-free names each one with bytes
        // from memory it never set, an escape among them now and then.
        for (const auto &l : lines_of(r.out)) {
            if (l.rfind("Extracting  ", 0) != 0) {
                EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
            }
        }
        // The log lines, with the unpacker's own output between them.
        std::vector<std::string> log;
        for (const auto &l : lines_of(r.out))
            if (l.rfind(" * ", 0) == 0)
                log.push_back(l);
        std::vector<std::string> want = {installing, unchecked, analyzing};
        if (round == 2)
            want.push_back(language_ok);
        want.push_back(unpacking_with_unrar);
        auto end = installed_lines(dir.file("bin2"), home);
        want.insert(want.end(), end.begin(), end.end() - 1);
        EXPECT_EQ(log, want);
        EXPECT_NE(r.out.find("Extracting  qml"), std::string::npos) << r.out;
        EXPECT_EQ(lines_of(r.out).back(), success);
        EXPECT_EQ(mode_of(dir.file("bin2/qml")), 0755u);
        auto reader = run_process({dir.file("bin2/qml")});
        EXPECT_EQ(reader.status, 0);
        EXPECT_NE(reader.out.find("Quillmate"), std::string::npos) << reader.out;
        EXPECT_EQ(read_file(quillmate("language.dat")),
                  read_file(std::string(DEMO_SOURCE) + "/language.fin"));
    }
}

// The batch log holds the very lines the interactive log shows, in order.
TEST_F(Batch, LogLinesAreThoseOfTheInteractiveRun) {
    auto prepare = [&] {
        run_shell("rm -rf '" + home + "/.quillmate'");
        mkdir((home + "/.quillmate").c_str(), 0755);
        write_file(quillmate("colors.cfg"), counted_file(3));
        write_file(quillmate("language.dat"), counted_file(323));
    };
    prepare();
    TermOptions opt;
    opt.argv = {install_path};
    opt.cwd = dist;
    opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "QM_UNRAR_LOG=" + dir.file("unrar.log"),
               "HOME=" + home, "SHELL=/bin/sh"};
    Term term(opt);
    ASSERT_TRUE(term.wait_text("Directory where to install Quillmate executable:"));
    ASSERT_TRUE(term.settle());
    std::string keys;
    for (int i = 0; i < 14; i++)
        keys += "\x1b[3~";
    term.send(keys + dir.path() + "\r");
    ASSERT_TRUE(term.wait_text("Press any key to start unpacking files"));
    ASSERT_TRUE(term.settle());
    std::vector<std::string> shown;
    for (int y = 4; y <= 11; y++) {
        std::string row = term.text(6, y, 69);
        row.erase(row.find_last_not_of(' ') + 1);
        if (row.rfind(" * ", 0) == 0)
            shown.push_back(row);
    }
    term.send(" ");
    ASSERT_TRUE(term.wait_exit(10000)) << term.screen();
    EXPECT_EQ(term.status(), 0);
    ASSERT_EQ(shown,
              (std::vector<std::string>{installing, unchecked, analyzing, colors_stale, language_ok,
                                        " * Press any key to start unpacking files"}));

    prepare();
    auto r = run({"--batch", "--dest=" + dir.path()});
    EXPECT_EQ(r.status, 0);
    // The same lines, less the one that waits for a key, and then those of
    // the unpacking and the end.
    shown.pop_back();
    EXPECT_EQ(masked_lines(r.out), shown + by_unrar + installed_lines(dir.path(), home));
}

} // namespace

namespace {

// The command line's names one below, at and one above the edges of the
// buffers they go into: a destination of 255 characters is the longest the
// destination's buffer holds, yet 254, 255 and 256 are all longer than a
// destination may be once expanded, and each is named whole; an
// uninstall's destination of 1023 characters is the longest its buffer
// holds (1022 and 1023 name no recorded reader), one of 1024 is refused as
// too long. Nothing is made or removed in any case.
TEST_F(Batch, CommandLineNamesAtTheEdgesOfTheirBuffers) {
    auto name_of = [&](size_t length) {
        std::string d = dir.path() + "/";
        return d + std::string(length - d.size(), 'd');
    };
    for (size_t length : {254, 255, 256}) {
        SCOPED_TRACE("--dest of " + std::to_string(length) + " characters");
        const std::string dest = name_of(length);
        auto r = run({"--batch", "--dest=" + dest});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "install: could not create directory " + dest +
                             ": path longer than 251 characters\n");
        EXPECT_FALSE(exists(home + "/.quillmate"));
    }
    ASSERT_EQ(run({"--batch", "--dest=" + dir.file("dest")}).status, 0);
    const std::string record = read_file(quillmate("installed.sha256"));
    for (size_t length : {1022, 1023, 1024}) {
        SCOPED_TRACE("--uninstall --dest of " + std::to_string(length) + " characters");
        // Names of 200 characters, as a file system takes them.
        std::string dest = "/" + std::string(length - 1, 'u');
        for (size_t p = 201; p < length - 1; p += 201)
            dest[p] = '/';
        auto r = run({"--uninstall", "--dest=" + dest});
        EXPECT_EQ(r.status, 1);
        if (length < 1024) {
            EXPECT_EQ(r.out, "No reader is recorded in " + dest + "\n") << r.err;
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "install: no such directory " + dest + ": its path is too long\n");
        }
        EXPECT_EQ(read_file(quillmate("installed.sha256")), record);
        EXPECT_EQ(read_file(dir.file("dest/qml")), "reader\n");
    }
}

} // namespace
