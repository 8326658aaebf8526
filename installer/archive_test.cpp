// archive_test.cpp -- the bytes the checks read are the bytes installed, end
// to end on both roads of unpacking: the real unrar-free, and the
// installer's own unpacker when the search path holds no unrar; on archives
// of mkrar and of the tests' own writer. An archive replaced after its
// checks, a member's damaged byte, checksum files that don't vouch for the
// archive, members under the names kept for the user, members deep in
// folders, and members that are no plain file at the top level.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "proc.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

const std::string success = "Installation successful.";
const std::string damaged_qml =
    "quillma.rar is damaged (qml: its CRC-32 does not match); download it again";

// The two roads of unpacking: unrar-free found on the search path, or none
// there and the installer's own unpacker.
enum class Road { unrar, builtin };

// The two writers of the tests' archives, written apart from each other.
enum class Writer { mkrar, rarwrite };
const Writer writers[] = {Writer::mkrar, Writer::rarwrite};

const char *name_of(Writer w) {
    return w == Writer::mkrar ? "mkrar" : "rarwrite";
}

// The archive's needed members as write_archive makes them, with files
// replaced or added, as the tests' own writer stores them.
std::vector<rar_entry> entries_of(const std::map<std::string, std::string> &files = {}) {
    std::map<std::string, std::string> all = {
        {"qml", "reader\n"}, {"language.eng", "english\n"}, {"language.fin", "finnish\n"}};
    for (const auto &[name, content] : files)
        all[name] = content;
    std::vector<rar_entry> entries;
    for (const auto &[name, content] : all)
        if (content != absent)
            entries.push_back(rar_file(name, content));
    return entries;
}

// Writes the archive of entries_of(files) with one writer.
void write_by(Writer w, const std::string &path,
              const std::map<std::string, std::string> &files = {}) {
    if (w == Writer::mkrar)
        write_archive(path, files);
    else
        write_rar(path, entries_of(files));
}

// Writes an archive whose qml holds reader with one byte inverted after
// its CRC-32 was taken: by the tests' writer's own damage, or in the bytes
// mkrar wrote, where a stored member's data stands as it is.
void write_flipped(Writer w, const std::string &path, const std::string &reader) {
    const long at = 5;
    if (w == Writer::rarwrite) {
        auto entries = entries_of({{"qml", reader}});
        for (auto &e : entries)
            if (e.name == "qml")
                e.flip = at;
        write_rar(path, entries);
        return;
    }
    write_archive(path, {{"qml", reader}});
    std::string bytes = read_file(path);
    size_t p = bytes.find(reader);
    ASSERT_NE(p, std::string::npos);
    ASSERT_EQ(bytes.find(reader, p + 1), std::string::npos);
    bytes[p + size_t(at)] = char(~bytes[p + size_t(at)]);
    write_file(path, bytes);
}

// The state letter of a process (R, S, T, t, ...), 0 when it is gone.
char proc_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The environment of a run under a tracer: the sanitizers' leak check
// can't run there.
std::string untraced_leaks() {
    const char *asan = getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
}

// unrar-free behind a wrapper of the same name, first on the search path.
// With QM_NEXT set, it first replaces the archive beside the installer and
// its checksum file (QM_DIST) with those in QM_NEXT, in place; with QM_SEEN
// set, it writes there how many files named deepfile the unpacking left.
const char wrapper_script[] =
    "#!/bin/sh\n"
    "if [ -n \"$QM_NEXT\" ]; then\n"
    "  cat \"$QM_NEXT/quillma.rar\" > \"$QM_DIST/quillma.rar\" || exit 99\n"
    "  cat \"$QM_NEXT/quillma.sha256\" > \"$QM_DIST/quillma.sha256\" || exit 99\n"
    "fi\n"
    "\"$QM_REAL_UNRAR\" \"$@\"\n"
    "s=$?\n"
    "[ -z \"$QM_SEEN\" ] || find \"$3\" -name deepfile -type f | wc -l > \"$QM_SEEN\"\n"
    "exit $s\n";

// A scratch installation with the real unpacker or none, and a user who
// installed before: a stale colour file with an older backup, a stale
// language file with an older backup, the last release's language files,
// and a reader in the destination. The road is the test's parameter: the
// search path holds unrar-free, or only a folder without any unrar.
class Archive : public ScratchInstall, public ::testing::WithParamInterface<Road> {
  protected:
    void SetUp() override {
        ScratchInstall::SetUp();
        ::unlink((bin + "/unrar").c_str());
        nounrar = dir.file("nounrar");
        mkdir(nounrar.c_str(), 0755);
        dest = dir.file("dest");
        q = home + "/.quillmate";
        real_unrar = run_shell("command -v unrar").out;
        real_unrar.erase(real_unrar.find_last_not_of('\n') + 1);
        ProcOptions opt;
        opt.env = {"PATH=" + search_path()};
        ASSERT_EQ(run_shell("command -v unrar", opt).status == 0, GetParam() == Road::unrar)
            << (GetParam() == Road::unrar ? "unrar (package unrar-free) is missing"
                                          : "an unrar is found without the search path");
        fresh();
    }

    // The user's files as they were before this run, the archive as
    // write_archive makes it, no checksum file.
    void fresh() {
        ASSERT_EQ(run_shell("rm -rf '" + home + "' '" + dest + "' '" + dist + "' && mkdir -p '" +
                            q + "' '" + dest + "' '" + dist + "' && chmod 700 '" + q + "'")
                      .status,
                  0);
        write_earlier_installation(q, dest);
        write_archive(dist + "/quillma.rar");
    }

    std::string search_path() const {
        return GetParam() == Road::unrar ? bin + ":" + getenv("PATH") : nounrar;
    }

    // Puts the wrapper of unrar-free first on the search path of the road
    // that has unrar.
    void wrap_unrar() {
        write_file(bin + "/unrar", wrapper_script);
        chmod((bin + "/unrar").c_str(), 0755);
    }

    ProcOptions options(const std::vector<std::string> &env) const {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"PATH=" + search_path(), "HOME=" + home, "SHELL=/bin/sh",
                   "QM_REAL_UNRAR=" + real_unrar, "QM_DIST=" + dist};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        return opt;
    }

    // Runs the installer in batch mode in the distribution folder, with no
    // terminal; prefix is a command, by its absolute path, that ends by
    // running its arguments.
    ProcResult run(const std::string &prefix = "", const std::vector<std::string> &env = {}) {
        return run_process({"sh", "-c",
                            "exec " + prefix + "/usr/bin/setsid \"$0\" \"$@\" </dev/null",
                            install_path, "--batch", "--dest=" + dest},
                           options(env));
    }

    // Runs the installer in batch mode, stopped (SIGSTOP, which the tracer
    // sends) once it has made its private folder and before it makes the
    // files/ folder in it: after the archive's checks, before any
    // unpacking. While it stands there, in_between runs; then it goes on.
    // The tracer's child, which writes its process id and becomes the
    // installer, runs in the new session of the tracer. True when files/
    // was still not there once in_between had run: the run went on only
    // after it; else the tracer's log is in why.
    bool run_stopped(const std::function<void()> &in_between, ProcResult &r, std::string &why) {
        const std::string pid_file = dir.file("pid"), trace = dir.file("trace");
        ::unlink(pid_file.c_str());
        std::atomic<bool> done = false;
        std::thread t([&] {
            r = run_process(
                {"sh", "-c",
                 "exec /usr/bin/setsid -w /usr/bin/strace -qq -o \"$QM_TRACE\" -e trace=mkdir "
                 "-e inject=mkdir:signal=SIGSTOP:when=1 "
                 "/bin/sh -c 'echo $$ > \"$QM_PID\"; exec \"$0\" \"$@\"' \"$0\" \"$@\" </dev/null",
                 install_path, "--batch", "--dest=" + dest},
                options({"QM_PID=" + pid_file, "QM_TRACE=" + trace, untraced_leaks()}));
            done = true;
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // True at the first look that finds cond, which a second look may
        // no longer find: a traced call stops the installer for a moment.
        auto wait = [&](const std::function<bool()> &cond) {
            for (;;) {
                if (cond())
                    return true;
                if (done || std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        pid_t pid = 0;
        wait([&] {
            std::string text = read_file(pid_file);
            return !text.empty() && text.back() == '\n' && (pid = pid_t(atoi(text.c_str()))) > 0;
        });
        // The private folder without files/ in it.
        auto between = [&] {
            auto made = private_folders(q);
            return made.size() == 1 && !exists(q + "/" + made[0] + "/files");
        };
        bool held = pid > 0 && wait([&] {
                        char s = proc_state(pid);
                        return between() && (s == 't' || s == 'T');
                    });
        // What stands still is the installer itself.
        char exe[4096] = "";
        if (held) {
            ssize_t n =
                readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
            exe[n > 0 ? n : 0] = 0;
            in_between();
            held = between();
        }
        // SIGCONT again at each look: one that came in the moment before the
        // stop took hold is not lost.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!done && pid > 0)
            kill(pid, SIGKILL);
        t.join();
        if (held) {
            EXPECT_EQ(std::string(exe), install_path);
        }
        why = "the installer did not stand still between its private folder and files/ in it; "
              "the tracer's log:\n" +
              read_file(trace);
        return held;
    }

    // What the user had, to be found again after a failed run.
    void keep() {
        home_before = snapshot(home);
        dest_before = snapshot(dest);
        dist_before = snapshot(dist);
    }

    void expect_unchanged() {
        EXPECT_EQ(snapshot(home), home_before) << "a file of the user's in the home changed";
        EXPECT_EQ(snapshot(dest), dest_before) << "the destination changed";
        EXPECT_EQ(snapshot(dist), dist_before) << "the distribution folder changed";
    }

    // The run went through: the archive's files in place, the stale ones
    // backed up, the chosen language file the archive's, nothing else.
    void expect_installed() {
        EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
        EXPECT_EQ(names_in(dest), std::vector<std::string>{"qml"});
        EXPECT_EQ(read_file(q + "/colors.bak"), counted_file(3));
        EXPECT_EQ(read_file(q + "/language.bak"), counted_file(5));
        EXPECT_EQ(read_file(q + "/language.dat"), "english\n");
        EXPECT_EQ(read_file(q + "/language.fin"), "finnish\n");
        EXPECT_EQ(names_in(q),
                  (std::vector<std::string>{"colors.bak", "installed.sha256", "language.bak",
                                            "language.dat", "language.fin"}));
    }

    std::string nounrar, dest, q, real_unrar;
    std::map<std::string, std::string> home_before, dest_before, dist_before;
};

// The archive that replaces the one checked: its members as long as those
// of write_archive's, other bytes.
const std::map<std::string, std::string> another = {
    {"qml", "READER\n"}, {"language.eng", "ENGLISH\n"}, {"language.fin", "FINNISH\n"}};

// The archive and its checksum file replaced, in place, after the checks
// and before the unpacking (by unrar's wrapper as it starts; by the test
// while the installer stands stopped after making its private folder), or
// the archive cut short there: the run installs the archive it checked,
// from its own copy, though the pair in the distribution folder now
// matches and holds another reader, or is no archive any more.
TEST_P(Archive, ReplacedAfterTheChecksTheCheckedOneIsInstalled) {
    const std::string next = dir.file("next");
    for (Writer w : writers)
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(name_of(w)) + (cut ? ", cut short" : ", rewritten"));
            ASSERT_NO_FATAL_FAILURE(fresh());
            write_by(w, dist + "/quillma.rar");
            write_sum();
            ASSERT_EQ(run_shell("rm -rf '" + next + "' && mkdir '" + next + "'").status, 0);
            write_by(w, next + "/quillma.rar", another);
            if (cut)
                write_file(next + "/quillma.rar", read_file(next + "/quillma.rar").substr(0, 10));
            ASSERT_EQ(
                run_shell("cd '" + next + "' && sha256sum quillma.rar > quillma.sha256").status, 0);
            ProcResult r;
            if (GetParam() == Road::unrar) {
                wrap_unrar();
                r = run("", {"QM_NEXT=" + next});
            } else {
                const std::string replace = "cat '" + next + "/quillma.rar' > '" + dist +
                                            "/quillma.rar' && cat '" + next +
                                            "/quillma.sha256' > '" + dist + "/quillma.sha256'";
                std::string why;
                ASSERT_TRUE(run_stopped([&] { ASSERT_EQ(run_shell(replace).status, 0); }, r, why))
                    << why;
            }
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("\n * quillma.rar matches quillma.sha256.\n"), std::string::npos)
                << r.out;
            EXPECT_EQ(last_line(r.out), success);
            expect_installed();
            // The replacement did happen, and the new pair agrees with itself.
            EXPECT_EQ(read_file(dist + "/quillma.rar"), read_file(next + "/quillma.rar"));
            EXPECT_EQ(run_shell("cd '" + dist + "' && sha256sum -c quillma.sha256").status, 0);
            EXPECT_EQ(private_folders(q), std::vector<std::string>{});
        }
}

// The archive is read through a copy of the run's own, so the memory a run
// takes does not grow with the archive: under an address-space limit of
// 64 MB a 100 MB reader installs, and files of 256 MB (sparse) are refused,
// one for being no archive at all, one for being larger than the room left
// in ~/.quillmate (a small file system there); never "Cannot allocate
// memory", and nothing changes.
TEST_P(Archive, MemoryStaysBoundedWhateverTheArchivesSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    const std::string limit = "/usr/bin/prlimit --as=67108864 ";
    const std::string big = pattern(100 << 20, 3);
    write_archive(dist + "/quillma.rar", {{"qml", big}});
    write_sum();
    auto r = run(limit);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000) << r.err;
    EXPECT_EQ(read_file(dest + "/qml"), big);
    ASSERT_NO_FATAL_FAILURE(fresh());
    ::unlink((dist + "/quillma.sha256").c_str());
    write_file(dist + "/quillma.rar", "");
    ASSERT_EQ(truncate((dist + "/quillma.rar").c_str(), 256 << 20), 0);
    keep();
    r = run(limit);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(last_line(r.out),
              "quillma.rar is damaged (it is not a RAR archive); download it again");
    expect_unchanged();
    if (!can_unshare_mounts())
        return;
    // A RAR archive's first bytes, then nothing, on a ~/.quillmate with
    // 16 MB of room.
    write_file(dist + "/quillma.rar", std::string("Rar!\x1a\x07\x00", 7));
    ASSERT_EQ(truncate((dist + "/quillma.rar").c_str(), 256 << 20), 0);
    keep();
    r = run("/usr/bin/unshare -m /bin/sh -c '/usr/bin/mount --make-rprivate / && "
            "/usr/bin/mount -t tmpfs -o size=16m qmtest \"$QM_Q\" && exec \"$0\" \"$@\"' " +
                limit,
            {"QM_Q=" + q});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "quillma.rar (256 MB) is larger than the room left in " + q +
                                    " (16 MB); make room there and try again");
    expect_unchanged();
}

// A copy that fails part way (the disk full at its second block, which the
// tracer makes so): status 2, the copy's own message, nothing changed.
TEST_P(Archive, CopyThatCantBeMadeChangesNothing) {
    if (run_shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace can't trace here";
    write_archive(dist + "/quillma.rar", {{"qml", pattern(3 << 20, 5)}});
    keep();
    // The first write is the log's first line, the second the copy's first block.
    auto r = run("/usr/bin/strace -qq -o /dev/null -e trace=write -e "
                 "inject=write:error=ENOSPC:when=3 ",
                 {untraced_leaks()});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(last_line(r.out),
              "quillma.rar could not be copied into " + q + ": " + strerror(ENOSPC));
    expect_unchanged();
}

// The full screen: the archive replaced while "Press any key" waits. The
// key installs the archive that was checked, though quillma.sha256 beside
// it now says FAILED of the one there.
TEST_P(Archive, ReplacedAtTheKeyTheCheckedOneIsInstalled) {
    for (Writer w : writers) {
        SCOPED_TRACE(name_of(w));
        ASSERT_NO_FATAL_FAILURE(fresh());
        write_by(w, dist + "/quillma.rar");
        write_sum();
        write_by(w, dir.file("next.rar"), another);
        TermOptions opt;
        opt.argv = {install_path};
        opt.cwd = dist;
        opt.env = {"PATH=" + search_path(), "HOME=" + home, "SHELL=/bin/sh"};
        Term term(opt);
        ASSERT_TRUE(enter_destination(term, dest)) << term.screen();
        ASSERT_TRUE(term.wait_text("Press any key to start unpacking files")) << term.screen();
        ASSERT_EQ(
            run_shell("cat '" + dir.file("next.rar") + "' > '" + dist + "/quillma.rar'").status, 0);
        term.send(" ");
        ASSERT_TRUE(term.wait_text("Language file to use?", 30000)) << term.screen();
        term.send("\r");
        ASSERT_TRUE(term.wait_exit(30000)) << term.screen();
        EXPECT_EQ(term.status(), 0);
        EXPECT_NE(term.after_endwin().find(success), std::string::npos) << term.after_endwin();
        expect_installed();
        auto sum = run_shell("cd '" + dist + "' && sha256sum -c quillma.sha256");
        EXPECT_EQ(sum.status, 1);
        EXPECT_EQ(sum.out, "quillma.rar: FAILED\n");
    }
}

// A byte of a member's data inverted, its CRC-32 left the original's: the
// archive is refused as damaged, naming the member, whether or not a
// checksum file (made of the damaged archive, so it matches) lies beside
// it; every file is as it was and no private folder is left.
TEST_P(Archive, DamagedMemberIsRefusedWithNothingChanged) {
    for (Writer w : writers)
        for (bool sum : {false, true}) {
            SCOPED_TRACE(std::string(name_of(w)) + (sum ? ", with quillma.sha256" : ", alone"));
            ASSERT_NO_FATAL_FAILURE(fresh());
            ASSERT_NO_FATAL_FAILURE(write_flipped(w, dist + "/quillma.rar", "the reader here\n"));
            if (sum)
                write_sum();
            keep();
            auto r = run();
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(last_line(r.out), damaged_qml) << r.out;
            EXPECT_EQ(r.out.find(" * quillma.rar matches quillma.sha256.") != std::string::npos,
                      sum)
                << r.out;
            expect_unchanged();
        }
}

// A checksum file that holds the archive's right digest on one line and
// another's on a second line (in both orders), as sha256sum -c says, or one
// that is a FIFO, which is refused at once rather than waited on: status 2,
// the reason, and every file as it was.
TEST_P(Archive, ChecksumFileThatDoesNotVouchForTheArchive) {
    const std::string mismatch =
        "quillma.rar is damaged (its SHA-256 does not match); download it again";
    for (Writer w : writers) {
        write_by(w, dir.file("older.rar"), {{"qml", "an older reader\n"}});
        std::string wrong = run_shell("sha256sum '" + dir.file("older.rar") + "'").out;
        wrong = wrong.substr(0, 64) + "  quillma.rar\n";
        struct Case {
            const char *name;
            std::function<void(const std::string &right)> make;
            std::string message;
        } cases[] = {
            {"right, then wrong",
             [&](const std::string &right) {
                 write_signed(dist + "/quillma.sha256", right + wrong);
             },
             mismatch},
            {"wrong, then right",
             [&](const std::string &right) {
                 write_signed(dist + "/quillma.sha256", wrong + right);
             },
             mismatch},
            {"a FIFO",
             [&](const std::string &) {
                 ASSERT_EQ(mkfifo((dist + "/quillma.sha256").c_str(), 0644), 0);
             },
             "quillma.sha256 in " + dist + " is not a file"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name_of(w)) + ", " + c.name);
            ASSERT_NO_FATAL_FAILURE(fresh());
            write_by(w, dist + "/quillma.rar");
            ASSERT_NO_FATAL_FAILURE(
                c.make(run_shell("cd '" + dist + "' && sha256sum quillma.rar").out));
            keep();
            auto r = run("/usr/bin/timeout 20 ");
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(last_line(r.out), c.message) << r.out;
            expect_unchanged();
            if (c.message == mismatch) {
                auto sum = run_shell("cd '" + dist + "' && sha256sum -c quillma.sha256");
                EXPECT_EQ(sum.status, 1);
                EXPECT_NE(sum.out.find("quillma.rar: FAILED\n"), std::string::npos) << sum.out;
            }
        }
    }
}

// A member under a name the installation keeps for the user's own files
// (the backups, the record) is refused before anything changes: the user's
// stale colors.cfg and older colors.bak stay byte for byte.
TEST_P(Archive, MemberUnderAReservedNameIsRefused) {
    for (Writer w : writers)
        for (const char *name : {"colors.bak", "language.bak", "installed.sha256"}) {
            SCOPED_TRACE(std::string(name_of(w)) + ", " + name);
            ASSERT_NO_FATAL_FAILURE(fresh());
            write_file(q + "/installed.sha256", "# the record of an earlier installation\n");
            write_by(w, dist + "/quillma.rar",
                     {{name, "the archive's " + std::string(name) + "\n"}});
            keep();
            auto r = run();
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(last_line(r.out),
                      "quillma.rar holds " + std::string(name) +
                          ", a name kept for your own files; it is not installed");
            EXPECT_EQ(read_file(q + "/colors.bak"), "older colours\n");
            EXPECT_EQ(read_file(q + "/colors.cfg"), counted_file(3));
            expect_unchanged();
        }
}

// A member 70 folders deep, and one 1,000 deep: unrar-free unpacks them
// into the private folder, which goes whole at the end; the installer's
// own unpacker does not write them. The run ends, installed, and so does a
// second one.
TEST_P(Archive, DeepMembersGoWithThePrivateFolder) {
    const std::string seen = dir.file("seen");
    wrap_unrar();
    for (int depth : {70, 1000}) {
        SCOPED_TRACE(std::to_string(depth) + " folders deep");
        ASSERT_NO_FATAL_FAILURE(fresh());
        auto entries = entries_of();
        entries.push_back(rar_deep(depth, "deepfile", "deep\n"));
        write_rar(dist + "/quillma.rar", entries);
        for (int run_no : {1, 2}) {
            SCOPED_TRACE("run " + std::to_string(run_no));
            ::unlink(seen.c_str());
            auto r = run("/usr/bin/timeout 60 ", {"QM_SEEN=" + seen});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(last_line(r.out), success);
            if (GetParam() == Road::unrar) {
                EXPECT_EQ(read_file(seen), "1\n") << "unrar-free did not unpack the deep member";
            }
            EXPECT_EQ(private_folders(q), std::vector<std::string>{});
            EXPECT_EQ(read_file(dest + "/qml"), "reader\n");
        }
    }
}

// A private folder an earlier run left behind with a tree 1,000 folders
// deep is removed whole by the next run, which installs.
TEST_P(Archive, AbandonedDeepPrivateFolderIsRemoved) {
    const std::string left = q + "/.unpacking.Ab12Cd";
    ASSERT_EQ(run_shell("cd '" + q + "' && p=.unpacking.Ab12Cd/files; for i in $(seq 1000); do " +
                        "p=$p/d; done; mkdir -p $p && echo deep > $p/deepfile")
                  .status,
              0);
    auto r = run("/usr/bin/timeout 60 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), success);
    EXPECT_FALSE(exists(left));
    expect_installed();
}

// Run as the unprivileged user nobody, with a private folder left behind
// that holds a folder of root's with a file in it: the run says which entry
// could not be removed, and why, and goes on to install.
TEST_P(Archive, AbandonedFolderThatCantBeRemovedIsNamed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    TempDir t;
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    const std::string alice = t.file("alice"), left = alice + "/.quillmate/.unpacking.Zz9Yy8",
                      udist = t.file("dist");
    ASSERT_EQ(run_shell("mkdir -p '" + left + "/files' && chown -R 65534:65534 '" + alice +
                        "' && mkdir '" + left + "/files/roots' && echo x > '" + left +
                        "/files/roots/stuck' && cp -a '" + dist + "' '" + udist +
                        "' && chmod -R a+rX '" + udist + "'")
                  .status,
              0);
    ProcOptions opt = options({"HOME=" + alice});
    opt.cwd = udist;
    auto r = run_shell("exec /usr/bin/timeout 60 /usr/bin/setpriv --reuid=65534 --regid=65534 "
                       "--clear-groups '" +
                           std::string(install_path) + "' --batch --dest=~/bin </dev/null",
                       opt);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n * " + left + " could not be removed (stuck: Permission denied)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(last_line(r.out), success);
    EXPECT_EQ(read_file(alice + "/bin/qml"), "reader\n");
    EXPECT_TRUE(exists(left + "/files/roots/stuck"));
}

// Members that are no plain file at the archive's top level (a link, names
// with "../" that climb out of the private folder, an absolute name, a
// folder and the files in folders) are written nowhere outside the private
// folder: the run installs the needed members, and no x turns up anywhere.
// The reader as a link, though, is refused.
TEST_P(Archive, MembersOutsideThePlainTopLevelAreNotWritten) {
    auto entries = entries_of();
    entries.push_back(rar_link("lnk", "../../../../x"));
    entries.push_back(rar_link("x", dir.file("x")));
    entries.push_back(rar_file("../x", "one up\n"));
    entries.push_back(rar_file("../../x", "two up\n"));
    entries.push_back(rar_file("../../../../x", "out of the home\n"));
    entries.push_back(rar_file(dir.file("x"), "absolute\n"));
    entries.push_back(rar_dir("folder"));
    entries.push_back(rar_file("folder/x", "in a folder\n"));
    entries.push_back(rar_file("a/b", "in a folder not listed\n"));
    write_rar(dist + "/quillma.rar", entries);
    keep();
    auto r = run("/usr/bin/timeout 60 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), success);
    expect_installed();
    EXPECT_EQ(snapshot(dist), dist_before);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"bin", "dest", "dist", "home", "nounrar"}));
    EXPECT_EQ(names_in(home), std::vector<std::string>{".quillmate"});
    EXPECT_EQ(run_shell("find '" + dir.path() + "' -name x").out, "");

    ASSERT_NO_FATAL_FAILURE(fresh());
    entries = entries_of({{"qml", absent}});
    entries.insert(entries.begin(), rar_link("qml", "/bin/sh"));
    write_rar(dist + "/quillma.rar", entries);
    keep();
    r = run();
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "quillma.rar holds qml but not as a file; download it again");
    expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Roads, Archive, ::testing::Values(Road::unrar, Road::builtin),
                         [](const auto &info) {
                             return info.param == Road::unrar ? "WithUnrar" : "WithoutUnrar";
                         });

} // namespace
