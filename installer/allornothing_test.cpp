// allornothing_test.cpp -- the installer's promise, end to end with the real
// unpacker (unrar-free) on archives made by mkrar: status 0 only when the
// archive's reader is in the destination and ~/.quillmate holds its files;
// any failure before the last step leaves every file of the user's as it
// was; a failure in the last step says what failed and what was done.
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "proc.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

const std::string success = "Installation successful.";

// A scratch installation with the real unpacker, and a user who installed
// before: a stale colour file with an older backup, a stale language file
// with an older backup, the last release's language files, and a reader in
// the destination.
class Whole : public ScratchInstall {
  protected:
    void SetUp() override {
        ScratchInstall::SetUp();
        ::unlink((bin + "/unrar").c_str());
        ASSERT_EQ(run_shell("command -v unrar").status, 0)
            << "unrar (package unrar-free) is missing";
        dest = dir.file("dest");
        mkdir(dest.c_str(), 0755);
        q = home + "/.quillmate";
        mkdir(q.c_str(), 0700);
        write_earlier_installation(q, dest);
    }

    // Runs the installer in batch mode in the distribution folder, with no
    // terminal; prefix is a command that ends by running its arguments.
    ProcResult run(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                   const std::string &prefix = "") {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home, "SHELL=/bin/sh"};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        if (args.empty())
            args = {"--batch", "--dest=" + dest};
        std::vector<std::string> argv = {
            "sh", "-c", "exec " + prefix + "/usr/bin/setsid \"$0\" \"$@\" </dev/null",
            install_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, opt);
    }

    // The full-screen run in a pseudo-terminal.
    TermOptions screen_options() {
        TermOptions opt;
        opt.argv = {install_path};
        opt.cwd = dist;
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home, "SHELL=/bin/sh"};
        return opt;
    }

    // Replaces the field's "/usr/local/bin" with the destination and accepts it.
    void enter_destination(Term &term) {
        ASSERT_TRUE(qmtest::enter_destination(term, dest)) << term.screen();
    }

    // What the user had, to be found again after a failed run.
    void keep() {
        home_before = snapshot(home);
        dest_before = snapshot(dest);
    }

    void expect_unchanged() {
        EXPECT_EQ(snapshot(home), home_before) << "a file of the user's in the home changed";
        EXPECT_EQ(snapshot(dest), dest_before) << "the destination changed";
    }

    // The run went through: the archive's files in place, the stale ones
    // backed up, the chosen language file the archive's.
    void expect_installed(const std::string &reader, const std::string &english = "english\n") {
        EXPECT_EQ(read_file(dest + "/qml"), reader);
        EXPECT_EQ(mode_of(dest + "/qml"), 0755u);
        EXPECT_EQ(read_file(q + "/colors.bak"), counted_file(3));
        EXPECT_EQ(read_file(q + "/language.bak"), counted_file(5));
        EXPECT_EQ(read_file(q + "/language.dat"), english);
        EXPECT_EQ(names_in(q),
                  (std::vector<std::string>{"colors.bak", "installed.sha256", "language.bak",
                                            "language.dat", "language.fin"}));
    }

    std::string dest, q;
    std::map<std::string, std::string> home_before, dest_before;
};

// An archive that can't be installed is found out before anything of the
// user's changes: status 2, the reason, and every file as it was.
TEST_F(Whole, BadArchivesChangeNothing) {
    const std::string big = pattern(1 << 20, 7);
    write_archive(dir.file("big.rar"), {{"qml", big}});
    const std::string whole = read_file(dir.file("big.rar"));
    const std::string damaged = "quillma.rar is damaged (";
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string message; // the start of the last line
    } cases[] = {
        {"missing", [&] { ::unlink((dist + "/quillma.rar").c_str()); },
         archive_not_found(dist, install_path)},
        {"a directory",
         [&] {
             ::unlink((dist + "/quillma.rar").c_str());
             mkdir((dist + "/quillma.rar").c_str(), 0755);
         },
         "quillma.rar in " + dist + " is not a file"},
        {"empty", [&] { write_file(dist + "/quillma.rar", ""); }, damaged},
        {"garbage", [&] { write_file(dist + "/quillma.rar", "this is no archive\n"); }, damaged},
        {"cut short", [&] { write_file(dist + "/quillma.rar", whole.substr(0, whole.size() / 2)); },
         damaged},
        {"no language.eng",
         [&] {
             write_archive(dist + "/quillma.rar", {{"language.eng", absent}});
         },
         "quillma.rar holds no language.eng; download it again"},
        {"no qml",
         [&] {
             write_archive(dist + "/quillma.rar", {{"qml", absent}});
         },
         "quillma.rar holds no qml; download it again"},
        {"checksum differs",
         [&] { write_signed(dist + "/quillma.sha256", std::string(64, '0') + "  quillma.rar\n"); },
         "quillma.rar is damaged (its SHA-256 does not match); download it again"},
        // One digit off, the last: every byte of the digest counts.
        {"checksum differs in its last digit",
         [&] {
             std::string sum = run_shell("cd '" + dist + "' && sha256sum quillma.rar").out;
             sum[63] = sum[63] == '0' ? '1' : '0';
             write_signed(dist + "/quillma.sha256", sum);
         },
         "quillma.rar is damaged (its SHA-256 does not match); download it again"},
        {"checksum file without the archive",
         [&] { write_signed(dist + "/quillma.sha256", std::string(64, '0') + "  other.rar\n"); },
         "quillma.sha256 holds no SHA-256 of quillma.rar; download both again"},
    };
    keep();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_shell("rm -rf '" + dist + "/quillma.rar' '" + dist + "/quillma.sha256'");
        write_archive(dist + "/quillma.rar");
        c.make();
        auto r = run();
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(last_line(r.out).rfind(c.message, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(success), std::string::npos);
        expect_unchanged();
    }
}

// The unpacker that fails half way, as unrar-free does on a home that fills
// up: it ends with 1 and leaves a piece of the reader. The run says which
// member was cut short, and nothing of the user's changed. The home is a
// small file system of its own in a private mount namespace, with room for
// the archive's copy that unrar reads and not for all it unpacks.
TEST_F(Whole, FullHomeWhileUnpackingChangesNothing) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    write_archive(dist + "/quillma.rar", {{"qml", pattern(2 << 20, 8)}});
    const std::string seed = dir.file("seed"), seen = dir.file("seen");
    ASSERT_EQ(run_shell("cp -a '" + home + "' '" + seed + "'").status, 0);
    keep();
    auto r = run({}, {"QM_SEED=" + seed, "QM_SEEN=" + seen, "QM_HOME=" + home},
                 "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount -t tmpfs -o size=3m qmtest \"$QM_HOME\" && "
                 "cp -a \"$QM_SEED/.\" \"$QM_HOME\" || exit 99; "
                 "\"$0\" \"$@\"; s=$?; cp -a \"$QM_HOME\" \"$QM_SEEN\"; exit $s' ");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string last = last_line(r.out);
    EXPECT_TRUE(last.rfind("qml was cut short while unpacking (", 0) == 0 ||
                last.rfind("qml was not unpacked", 0) == 0)
        << r.out;
    EXPECT_EQ(snapshot(seen), home_before);
    expect_unchanged();
}

// An installer ended while unrar-free unpacks a large archive: by SIGTERM,
// its private folder goes with it; by SIGKILL, the folder stays and the next
// run removes it. Either way the next run installs the archive's reader,
// never the piece left behind.
TEST_F(Whole, InterruptedUnpackingThenRunAgain) {
    const std::string reader = pattern(48 << 20, 9);
    write_archive(dist + "/quillma.rar", {{"qml", reader}});
    keep();
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        ProcOptions opt;
        opt.cwd = dist;
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home};
        pid_t pid = start_process({"setsid", install_path, "--batch", "--dest=" + dest}, opt);
        // Waits until the unpacker has begun the reader in the private folder.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool begun = false;
        while (!begun && still_running(pid) && std::chrono::steady_clock::now() < deadline) {
            for (const auto &f : private_folders(q))
                begun = begun || exists(q + "/" + f + "/files/qml");
            if (!begun)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(begun) << "the unpacker never began";
        kill(pid, sig);
        EXPECT_EQ(end_process(pid), 128 + sig);
        // The unpacker, left alone in its session, is ended too.
        run_shell("pkill -KILL -s " + std::to_string(pid) + " ; true");
        // SIGTERM takes the private folder with it; after SIGKILL it stays
        // until the next run.
        EXPECT_EQ(private_folders(q).size(), sig == SIGTERM ? 0u : 1u);
        auto now = snapshot(home);
        std::erase_if(
            now, [](const auto &e) { return e.first.find("/.unpacking.") != std::string::npos; });
        EXPECT_EQ(now, home_before);
        EXPECT_EQ(snapshot(dest), dest_before);
    }
    auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(dest + "/qml") == reader) << "the reader installed is not the archive's";
    expect_installed(reader);
}

// A reader left in ~/.quillmate, by an earlier run or by anyone, is never
// what gets installed: unrar-free would not overwrite it.
TEST_F(Whole, AReaderAlreadyInQuillmateIsNotInstalled) {
    write_file(q + "/qml", "#!/bin/sh\necho someone else's program\n");
    auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
}

// An upgrade from one release's archive to the next replaces the language
// files of the archive too, though the user's language file is current.
TEST_F(Whole, UpgradeReplacesTheArchivesFiles) {
    write_file(q + "/language.dat", counted_file(323));
    write_archive(
        dist + "/quillma.rar",
        {{"qml", "reader 2\n"}, {"language.eng", "english 2\n"}, {"language.fin", "finnish 2\n"}});
    auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dest + "/qml"), "reader 2\n");
    EXPECT_EQ(read_file(q + "/language.eng"), "english 2\n");
    EXPECT_EQ(read_file(q + "/language.fin"), "finnish 2\n");
    EXPECT_EQ(read_file(q + "/language.dat"), counted_file(323));
}

// A step of putting in place that fails ends with status 3, names the file,
// the reason and what was done; the file it could not move is as it was.
TEST_F(Whole, FailedBackupInTheLastStepIsReported) {
    run_shell("rm -f '" + q + "/language.bak' && mkdir -p '" + q + "/language.bak/full'");
    auto r = run();
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(last_line(r.out),
              "Installation incomplete: ~/.quillmate/language.dat could not be renamed to "
              "language.bak: Is a directory; done: colors.cfg renamed to colors.bak");
    EXPECT_EQ(read_file(q + "/language.dat"), counted_file(5));
    EXPECT_EQ(read_file(dest + "/qml"), "the old reader\n");
    EXPECT_EQ(private_folders(q), std::vector<std::string>{});
}

// The destination may be ~/.quillmate itself.
TEST_F(Whole, DestinationIsQuillmateItself) {
    auto r = run({"--batch", "--dest=~/.quillmate"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(q + "/qml"), "reader\n");
    EXPECT_EQ(mode_of(q + "/qml"), 0770u);
}

// The files the analysis reads are opened only when they are regular files,
// never in a way that waits: a FIFO or a device counts as out of date.
TEST_F(Whole, FifoAndDeviceAreOutOfDateNotAHang) {
    ::unlink((q + "/colors.cfg").c_str());
    ::unlink((q + "/language.dat").c_str());
    ASSERT_EQ(mkfifo((q + "/colors.cfg").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (q + "/language.dat").c_str()), 0);
    auto r = run({}, {}, "timeout 60 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" * colors.cfg file out of date, renaming to colors.bak\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(" * language.dat file out of date, renaming to language.bak\n"),
              std::string::npos);
    struct stat st;
    EXPECT_TRUE(lstat((q + "/colors.bak").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    ASSERT_TRUE(lstat((q + "/language.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(q + "/language.dat"), "english\n");
}

// Two installations at once into one ~/.quillmate, or into one destination:
// the second says another is running and ends with status 1, touching nothing.
TEST_F(Whole, OneInstallationAtATime) {
    write_unpacker(bin); // the stand-in, which waits for a go
    const std::string go = dir.file("go");
    ProcOptions opt;
    opt.cwd = dist;
    opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home,
               "QM_UNRAR_LOG=" + dir.file("unrar.log"), "QM_UNRAR_GO=" + go};
    pid_t first = start_process({install_path, "--batch", "--dest=" + dest}, opt);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exists(dir.file("unrar.log")) && still_running(first) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(exists(dir.file("unrar.log"))) << "the first installation never unpacked";
    keep();
    const std::string other_home = dir.file("other");
    mkdir(other_home.c_str(), 0755);
    struct Case {
        std::string home, dest, where;
    } cases[] = {{home, dir.path(), home + "/.quillmate"}, {other_home, dest, dest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        auto r = run({"--batch", "--dest=" + c.dest}, {"HOME=" + c.home});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), "Another installation is running in " + c.where +
                                        "; try again when it has ended");
        EXPECT_FALSE(exists(dir.path() + "/qml"));
    }
    write_file(go, "");
    EXPECT_EQ(end_process(first), 0);
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
    EXPECT_EQ(private_folders(q), std::vector<std::string>{});
}

// A ~/.quillmate, or a file in it, that belongs to another user is refused,
// naming the owner; a ~/.quillmate that is a link to a folder of one's own
// works.
TEST_F(Whole, HomeOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    struct Case {
        const char *name;
        std::string owned, refused;
    } cases[] = {{"the folder", q, q}, {"a file in it", q + "/colors.cfg", q + "/colors.cfg"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lchown(c.owned.c_str(), 65534, 65534), 0);
        keep();
        auto r = run();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(last_line(r.out),
                  "Refusing to install: " + c.refused + " belongs to nobody, not to root");
        expect_unchanged();
        ASSERT_EQ(lchown(c.owned.c_str(), 0, 0), 0);
    }
    // Moved elsewhere and linked: the link is followed to a folder of one's own.
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(rename(q.c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), q.c_str()), 0);
    auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(elsewhere + "/language.dat"), "english\n");
    // A link to another user's folder is refused.
    ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
    r = run();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "Refusing to install: " + q + " belongs to nobody, not to root");
}

// Runs as the unprivileged user nobody: a home under a parent that can't be
// listed (mode 0711, as on shared hosts) installs; a new ~/.quillmate is made
// readable by its owner alone, whatever the umask; one that can't be written
// is refused with the reason.
TEST_F(Whole, UnprivilegedHomes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    TempDir t;
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    const std::string shared = t.file("shared"), alice = shared + "/alice";
    mkdir(shared.c_str(), 0711);
    mkdir(alice.c_str(), 0755);
    ASSERT_EQ(chmod(shared.c_str(), 0711), 0);
    ASSERT_EQ(chown(alice.c_str(), 65534, 65534), 0);
    const std::string udist = t.file("dist");
    ASSERT_EQ(
        run_shell("cp -a '" + dist + "' '" + udist + "' && chmod -R a+rX '" + udist + "'").status,
        0);
    auto as_nobody = [&](const std::string &args) {
        ProcOptions opt;
        opt.cwd = udist;
        opt.unset = {"TERM"};
        opt.env = {"HOME=" + alice};
        return run_shell("umask 0; exec setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                             std::string(install_path) + "' --batch " + args + " </dev/null",
                         opt);
    };
    auto r = as_nobody("--dest=~/bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(alice + "/bin/qml"), "reader\n");
    EXPECT_EQ(mode_of(alice + "/.quillmate"), 0700u);
    EXPECT_EQ(mode_of(alice + "/bin/qml"), 0770u);
    // An existing ~/.quillmate keeps its mode.
    ASSERT_EQ(chmod((alice + "/.quillmate").c_str(), 0755), 0);
    r = as_nobody("--dest=~/bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mode_of(alice + "/.quillmate"), 0755u);
    // One that can't be written in.
    ASSERT_EQ(chmod((alice + "/.quillmate").c_str(), 0555), 0);
    r = as_nobody("--dest=~/bin");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "Can't write in ~/.quillmate: Permission denied");
    chmod((alice + "/.quillmate").c_str(), 0755);
    // Someone else's home, here root's scratch one: refused, naming its owner.
    const std::string root_home = t.file("root-home");
    mkdir(root_home.c_str(), 0755);
    mkdir((root_home + "/.quillmate").c_str(), 0755);
    write_file(root_home + "/.quillmate/colors.cfg", "root's colours\n");
    ProcOptions opt;
    opt.cwd = udist;
    opt.env = {"HOME=" + root_home};
    r = run_shell("exec setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                      std::string(install_path) + "' --batch --dest=/tmp </dev/null",
                  opt);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "Refusing to install: HOME (" + root_home +
                                    ") belongs to root, not to nobody; run it with your own HOME");
    EXPECT_EQ(read_file(root_home + "/.quillmate/colors.cfg"), "root's colours\n");
}

// A home whose ~/.quillmate would be longer than the installer's limit is
// refused saying so, before anything is made.
TEST_F(Whole, HomeTooLongIsSaid) {
    const std::string long_home = dir.path() + "/" + std::string(251 - dir.path().size(), 'h');
    mkdir(long_home.c_str(), 0755);
    auto r = run({}, {"HOME=" + long_home});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(last_line(r.out),
              "Can't create directory ~/.quillmate: its path is longer than 251 characters");
    EXPECT_EQ(names_in(long_home), std::vector<std::string>{});
}

// '~user' in the destination is that user's home, as the shell has it.
TEST_F(Whole, TildeUserDestination) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string their = dir.file("theirs");
    mkdir(their.c_str(), 0755);
    write_file(dir.file("passwd"),
               read_file("/etc/passwd") + "qmtestuser:x:4242:4242::" + their + ":/bin/sh\n");
    auto r = run({"--batch", "--dest=~qmtestuser/bin/"}, {"QM_PASSWD=" + dir.file("passwd")},
                 "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount --bind \"$QM_PASSWD\" /etc/passwd && exec \"$0\" \"$@\"' ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(their + "/bin/qml"), "reader\n");
}

// With a signed checksum file beside it that matches, the archive is
// installed and the batch log says it was checked, and by which key.
TEST_F(Whole, MatchingChecksumIsSaid) {
    write_sum();
    auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n * quillma.rar matches quillma.sha256.\n * quillma.sha256 is signed by "
                         "the Quillmate release key "),
              std::string::npos)
        << r.out;
    expect_installed("reader\n");
}

// The full screen: a key at "Press any key" is the last moment to leave
// with nothing changed; Ctrl-C there leaves every file as it was.
TEST_F(Whole, CtrlCBeforeUnpackingChangesNothing) {
    keep();
    Term term(screen_options());
    ASSERT_NO_FATAL_FAILURE(enter_destination(term));
    ASSERT_TRUE(term.wait_text("Press any key to start unpacking files"));
    term.send("\x03");
    ASSERT_TRUE(term.wait_exit(10000)) << term.screen();
    EXPECT_EQ(term.status(), 128 + SIGINT);
    expect_unchanged();
}

// The full screen: a damaged archive shows its reason in the error box, on
// the title screen before anything is asked, and again as the report line
// once the terminal is given back.
TEST_F(Whole, FullScreenSaysWhyTheArchiveIsRefused) {
    write_file(dist + "/quillma.rar", "this is no archive\n");
    keep();
    Term term(screen_options());
    const std::string message =
        "quillma.rar is damaged (it is not a RAR archive); download it again";
    ASSERT_TRUE(term.wait_text(message)) << term.screen();
    EXPECT_NE(term.row(10).find(" Error! "), std::string::npos);
    EXPECT_EQ(term.output().find("Directory where to install"), std::string::npos);
    term.send("\r");
    ASSERT_TRUE(term.wait_exit(10000)) << term.screen();
    EXPECT_EQ(term.status(), 2);
    EXPECT_NE(term.after_endwin().find(message + "\r\n"), std::string::npos) << term.after_endwin();
    expect_unchanged();
}

// The files and folders an installation makes have the modes it asks for,
// whatever the umask: the destination's new folders 0755, a new
// ~/.quillmate 0700, the reader 0770. A temporary name of ours that
// belongs to another user is not the installer's to remove.
TEST_F(Whole, ModesUnderAnEmptyUmask) {
    run_shell("rm -rf '" + q + "'");
    const std::string made = dir.file("made/new/bin");
    const std::string foreign = dir.file("made/new/bin/.qml.installing.Zz9Yy8");
    run_shell("mkdir -p '" + made + "'");
    write_file(foreign, "another user's\n");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    auto r =
        run({"--batch", "--dest=" + made + "/sub/"}, {}, "sh -c 'umask 0; exec \"$0\" \"$@\"' ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mode_of(made + "/sub"), 0755u);
    EXPECT_EQ(mode_of(q), 0700u);
    EXPECT_EQ(mode_of(made + "/sub/qml"), 0755u);
    // Into the folder that holds the other user's temporary file.
    r = run({"--batch", "--dest=" + made});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(names_in(made), (std::vector<std::string>{".qml.installing.Zz9Yy8", "qml", "sub"}));
}

// The order of the durable steps, seen in the system calls the installer
// makes (strace): the new reader is synced before it takes the name qml,
// and the folder is synced after, so that a power cut never leaves an empty
// or a missing reader.
TEST_F(Whole, NewReaderIsSyncedBeforeItIsRenamedIntoPlace) {
    if (run_shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace can't trace here";
    const std::string trace = dir.file("trace");
    // The sanitizers' leak check can't run under a tracer: it is off for
    // the traced installer alone.
    const char *asan = getenv("ASAN_OPTIONS");
    auto r = run({}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"},
                 "strace -qq -o '" + trace +
                     "' -e trace=openat,close,fsync,fdatasync,linkat,renameat,renameat2,rename ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto calls = lines_of(read_file(trace));
    // The rename that gives the reader its name, and the file it names.
    int renamed = -1;
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].rfind("renameat", 0) == 0 &&
            calls[i].find(", \"qml\")") != std::string::npos &&
            calls[i].find("= 0") != std::string::npos)
            renamed = int(i);
    ASSERT_GE(renamed, 0) << read_file(trace);
    // The temporary name the rename takes, "renameat(D, \"TEMP\", D, \"qml\")",
    // and where the new file got it: the link of an anonymous file
    // ("linkat(FD, \"\", D, \"TEMP\", ...") or its opening by that name.
    const std::string &moved = calls[size_t(renamed)];
    const size_t q1 = moved.find('"'), q2 = moved.find('"', q1 + 1);
    const std::string temp = moved.substr(q1, q2 - q1 + 1);
    int named = -1;
    std::string fd;
    for (int i = 0; i < renamed; i++) {
        const std::string &c = calls[size_t(i)];
        if (c.rfind("linkat(", 0) == 0 && c.find(temp) != std::string::npos) {
            named = i;
            fd = c.substr(7, c.find(',') - 7);
        } else if (c.rfind("openat(", 0) == 0 && c.find(temp) != std::string::npos) {
            named = i;
            fd = c.substr(c.rfind("= ") + 2);
        }
    }
    ASSERT_GE(named, 0) << temp << "\n" << read_file(trace);
    // The opening of that descriptor, the last before it was named.
    int opened = named;
    for (int i = named; i >= 0; i--)
        if (calls[size_t(i)].rfind("openat(", 0) == 0 &&
            calls[size_t(i)].substr(calls[size_t(i)].rfind("= ") + 2) == fd) {
            opened = i;
            break;
        }
    // It was synced while the descriptor was that file: after its opening,
    // before it was closed (the number may then name another file).
    bool synced = false;
    for (int i = opened; i < renamed && calls[size_t(i)].rfind("close(" + fd + ")", 0) != 0; i++)
        synced = synced || calls[size_t(i)].rfind("fsync(" + fd + ")", 0) == 0;
    EXPECT_TRUE(synced) << "the reader was renamed into place unsynced:\n" << read_file(trace);
    // The folder: the descriptor the rename names it by, "renameat(FD, ...".
    const std::string &rename = calls[size_t(renamed)];
    const size_t open = rename.find('('), comma = rename.find(',');
    const std::string folder = rename.substr(open + 1, comma - open - 1);
    bool folder_synced = false;
    for (size_t i = size_t(renamed) + 1; i < calls.size(); i++)
        folder_synced = folder_synced || calls[i].rfind("fsync(" + folder + ")", 0) == 0;
    EXPECT_TRUE(folder_synced) << "the destination's new entry was not synced:\n"
                               << read_file(trace);
    EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
}

// An ending signal in the moment the new reader gets its temporary name
// (the tracer sends it as the link is made) leaves the old reader and no
// piece of the new one: the name is held for removal in the same moment it
// is made.
TEST_F(Whole, SignalAsTheNewReaderIsNamedLeavesNoTemporaryName) {
    if (run_shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace can't trace here";
    // The installer's own unpacker (no unrar on the search path), so that
    // the first link made is the new reader's: unrar's road links the
    // archive's copy into the private folder before.
    const std::string nounrar = dir.file("nounrar");
    mkdir(nounrar.c_str(), 0755);
    const char *asan = getenv("ASAN_OPTIONS");
    auto r = run(
        {},
        {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0", "PATH=" + nounrar},
        "/usr/bin/strace -qq -o /dev/null -e trace=linkat -e inject=linkat:signal=SIGTERM ");
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_NE(r.out.find(" * Unpacking with the installer's own unpacker"), std::string::npos)
        << "the run did not come as far as the new reader: " << r.out;
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
    EXPECT_EQ(read_file(dest + "/qml"), "the old reader\n");
    EXPECT_EQ(private_folders(q), std::vector<std::string>{});
}

// An ending signal at the first of the renames that put things in place
// (the tracer sends it there) waits until they are all made: the run ends
// installed, with its own status, not half way through the renames.
TEST_F(Whole, SignalAmongTheRenamesWaitsForTheirEnd) {
    if (run_shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace can't trace here";
    const char *asan = getenv("ASAN_OPTIONS");
    auto r = run({}, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"},
                 "strace -qq -o /dev/null -e trace=rename,renameat,renameat2 "
                 "-e inject=rename,renameat,renameat2:signal=SIGTERM:when=1 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), success);
    expect_installed("reader\n");
    EXPECT_EQ(private_folders(q), std::vector<std::string>{});
}

// An archive that lists one name twice at its top level is refused before
// anything changes: which of the two would be installed is not to be guessed.
TEST_F(Whole, ArchiveWithANameTwiceIsRefused) {
    write_rar(dist + "/quillma.rar",
              {rar_file("qml", "reader\n"), rar_file("language.eng", "english\n"),
               rar_file("language.fin", "finnish\n"), rar_file("qml", "another reader\n")});
    keep();
    auto r = run();
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "quillma.rar holds qml twice; download it again");
    expect_unchanged();
}

// A terminal that can't move its cursor is refused at the start, pointing
// to the batch run; the terminal is left as it was.
TEST(Start, TerminalWithoutCursorMovesIsRefused) {
    TempDir t;
    TermOptions opt;
    opt.argv = {"sh", "-c", "exec \"$0\" 2>\"$QM_ERR\"", install_path};
    opt.cwd = t.path();
    opt.env = {"TERM=dumb", "HOME=" + t.path(), "QM_ERR=" + t.file("err")};
    Term term(opt);
    ASSERT_TRUE(term.wait_exit(10000)) << term.screen();
    EXPECT_EQ(term.status(), 1);
    EXPECT_EQ(read_file(t.file("err")),
              "install: the terminal (TERM=dumb) can't move its cursor; install --batch installs "
              "without a screen\n");
    EXPECT_EQ(term.output(), "");
}

} // namespace
