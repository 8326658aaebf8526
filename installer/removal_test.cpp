// removal_test.cpp -- the record and what reads it, as an attacker and an
// unlucky user meet them, end to end with the real unpacker and the real
// install program: files, links and folders swapped while --uninstall
// works, records damaged or edited, one folder under two spellings, the
// largest archive the installer takes, a run killed at each of its renames,
// a full disk while the record is written anew, and --check against the
// installation on every archive the installation refuses.
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"
#include "record_kit.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

class Removal : public Recorded {
  protected:
    // An installation into dest that must succeed, its record checked by
    // sha256sum -c.
    void install_ok(const std::string &into) {
        auto r = install(into);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto c = check_record();
        ASSERT_EQ(c.status, 0) << c.out << c.err;
    }

    // --uninstall stopped once it has removed its first file, the record's
    // first line, language.fin (the tracer stops it at its first write, the
    // line that says so), with in_between run there. That file gone is what
    // tells this stop from the tracer's own at the start.
    ProcResult uninstall_stopped(const std::function<void()> &in_between, bool &held) {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home};
        const std::string first = q + "/language.fin";
        return run_stopped_at({install_path, "--uninstall"}, opt, "write", 1, in_between, held,
                              [&] { return !exists(first); });
    }
};

// Whatever is swapped while --uninstall works, between its look at a file
// and the removal, or before it runs, the worst that happens is a file
// kept: a reader replaced by a copy of its bytes or by a link to one is
// kept and said so; a destination folder moved away and a link or another
// folder put at its name removes the installed reader, which moved with
// its folder, never what now stands at the name. A link inside a recorded
// path keeps the file without following the link.
TEST_F(Removal, SwapsKeepWhatTheRecordDoesNotName) {
    if (!can_trace())
        GTEST_SKIP() << "strace can't trace here";
    const std::string reader = dest + "/qml", moved = dir.file("moved"),
                      elsewhere = dir.file("elsewhere");
    struct Case {
        const char *name;
        bool during; // while the uninstall stands still, else before it
        std::function<void()> swap;
        std::string line;    // what --uninstall says of the reader
        bool kept;           // the reader's line is a kept one
        bool installed_gone; // the installed reader is gone, wherever it went
    } cases[] = {
        {"the reader replaced by a copy", true,
         [&] {
             write_file(reader + ".copy", read_file(reader));
             ASSERT_EQ(rename((reader + ".copy").c_str(), reader.c_str()), 0);
         },
         "kept    " + reader + ": replaced while it was being removed", true, false},
        {"the reader replaced by a link to a copy", true,
         [&] {
             write_file(elsewhere + "/qml", read_file(reader));
             ASSERT_EQ(::unlink(reader.c_str()), 0);
             ASSERT_EQ(symlink((elsewhere + "/qml").c_str(), reader.c_str()), 0);
         },
         "kept    " + reader + ": replaced while it was being removed", true, false},
        {"the destination moved and a link put there", true,
         [&] {
             write_file(elsewhere + "/qml", read_file(reader));
             ASSERT_EQ(rename(dest.c_str(), moved.c_str()), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), dest.c_str()), 0);
         },
         "removed " + reader, false, true},
        {"the destination moved and another folder put there", true,
         [&] {
             ASSERT_EQ(rename(dest.c_str(), moved.c_str()), 0);
             mkdir(dest.c_str(), 0755);
             write_file(dest + "/qml", read_file(moved + "/qml"));
         },
         "removed " + reader, false, true},
        {"a link inside the path, to a copy", false,
         [&] {
             write_file(elsewhere + "/qml", read_file(reader));
             ASSERT_EQ(rename(dest.c_str(), moved.c_str()), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), dest.c_str()), 0);
         },
         "kept    " + reader + ": " + dest + " is a link", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_user();
        ASSERT_EQ(
            run_shell("rm -rf '" + moved + "' '" + elsewhere + "' && mkdir '" + elsewhere + "'")
                .status,
            0);
        ASSERT_NO_FATAL_FAILURE(install_ok(dest));
        const std::string reader_line = sums({reader});
        if (!c.during)
            c.swap();
        // What the record does not name: all of it must stay.
        std::map<std::string, std::string> others;
        bool held = true;
        ProcResult r;
        if (c.during) {
            r = uninstall_stopped(
                [&] {
                    c.swap();
                    others = snapshot(elsewhere);
                },
                held);
        } else {
            others = snapshot(elsewhere);
            r = run({"--uninstall"});
        }
        ASSERT_TRUE(held) << "the uninstall never stood still";
        EXPECT_EQ(r.status, c.kept ? 3 : 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(elsewhere), others);
        if (c.installed_gone) {
            EXPECT_FALSE(exists(moved + "/qml"));
        }
        if (c.kept) {
            EXPECT_EQ(last_line(r.out), "Removal incomplete: kept " + reader);
            EXPECT_EQ(masked(read_file(record)), head + installed + reader_line)
                << "the record lists the kept reader alone";
        }
    }
}

// As root, in a destination whose parent folder another user owns: that
// user swaps the destination for a link to a folder of root's own holding
// a reader of the same bytes while the uninstall works. Root's reader
// there stays; the one installed, moved with its folder, goes.
TEST_F(Removal, AnotherUserCantSteerRootsRemoval) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (!can_trace())
        GTEST_SKIP() << "strace can't trace here";
    const std::string parent = dir.file("theirs"), into = parent + "/bin",
                      roots = dir.file("roots");
    ASSERT_EQ(run_shell("mkdir -p '" + into + "' '" + roots + "' && chmod 755 '" + dir.path() +
                        "' && chown 65534:65534 '" + parent + "' && chmod 700 '" + roots + "'")
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(install_ok(into));
    write_file(roots + "/qml", read_file(into + "/qml"));
    const auto before = snapshot(roots);
    bool held = false;
    auto r = uninstall_stopped(
        [&] {
            auto s =
                run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'mv \"" + into +
                          "\" \"" + parent + "/old\" && ln -s \"" + roots + "\" \"" + into + "\"'");
            EXPECT_EQ(s.status, 0) << s.out << s.err;
        },
        held);
    ASSERT_TRUE(held) << "the uninstall never stood still";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(snapshot(roots), before);
    EXPECT_FALSE(exists(parent + "/old/qml"));
}

// A record the installer did not write is refused whole by --verify, by
// --uninstall and by an installation, status 1, saying what is wrong; it
// stays byte for byte, and nothing it lists is removed. A record that is
// not safe to use (a link, writable by others) likewise.
TEST_F(Removal, DamagedRecordsAreRefusedAndKept) {
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    const std::string good = read_file(record);
    const std::string line = sums({dest + "/qml"});
    const std::string damaged = "The record " + record + " is damaged (";
    const std::string kept = "); it was left as it is: mend it or move it away";
    struct Case {
        const char *name;
        std::string text; // the record's text, or empty for the good one
        std::string why;  // the refusal, all of it
        std::function<void()> make = [] {};
    } cases[] = {
        {"empty", "", damaged + "it is empty" + kept},
        {"only its head", head, damaged + "it lists no file" + kept},
        {"no head", line, damaged + "it has no head" + kept},
        {"a relative path", head + std::string(64, 'a') + "  dest/qml\n",
         damaged + "line 3 names a relative path" + kept},
        {"a path in another spelling",
         head + std::string(64, 'a') + "  " + dir.path() + "/./dest/qml\n",
         damaged + "line 3 names a path not in one spelling" + kept},
        {"a comment of the user's", good + "# my own note\n",
         damaged + "line " + std::to_string(lines_of(good).size() + 1) +
             " is not a line install writes" + kept},
        {"a line it can't read", head + "not a checksum line\n" + line,
         damaged + "line 3 is not a line install writes" + kept},
        {"an earlier file not as a comment",
         good + earlier_head.substr(0, earlier_head.size()) + line,
         damaged + "line " + std::to_string(lines_of(good).size() + 2) +
             " is not a line install writes" + kept},
        {"a link to a good record", "", "Refusing to use the record " + record + ": it is a link",
         [&] {
             write_file(dir.file("copy"), good);
             ASSERT_EQ(::unlink(record.c_str()), 0);
             ASSERT_EQ(symlink(dir.file("copy").c_str(), record.c_str()), 0);
         }},
        {"writable by others", "",
         "Refusing to use the record " + record + ": it can be written by others",
         [&] { ASSERT_EQ(chmod(record.c_str(), 0622), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(record.c_str());
        write_file(record,
                   c.text.empty() && c.why.find("damaged") == std::string::npos ? good : c.text);
        chmod(record.c_str(), 0600);
        c.make();
        const auto was = snapshot(dir.path());
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"--verify"}, {"--uninstall"}, {"--batch", "--dest=" + dest}}) {
            SCOPED_TRACE(args[0]);
            auto r = run(args);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(last_line(r.out), c.why);
            EXPECT_EQ(snapshot(dir.path()), was);
        }
    }
}

// A record of another user's in the user's own ~/.quillmate (root's, say,
// left by a sudo -E run) is not used: --verify and --uninstall refuse it
// naming its owner, an installation refuses it as it refuses any file of
// another user's there; nothing is removed and the record stays.
TEST_F(Removal, RecordOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the record away";
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    ASSERT_EQ(lchown(record.c_str(), 65534, 65534), 0);
    const auto was = snapshot(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string last;
    } cases[] = {
        {{"--verify"},
         "Refusing to use the record " + record + ": it belongs to nobody, not to root"},
        {{"--uninstall"},
         "Refusing to use the record " + record + ": it belongs to nobody, not to root"},
        {{"--batch", "--dest=" + dest},
         "Refusing to install: " + record + " belongs to nobody, not to root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), c.last);
        EXPECT_EQ(snapshot(dir.path()), was);
    }
}

// Line ends that sha256sum -c takes (CR LF) are no damage: --verify finds
// every file, and --uninstall removes them and the record.
TEST_F(Removal, RecordWithCrLfIsRead) {
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    std::string text;
    for (const auto &l : lines_of(read_file(record)))
        text += l + "\r\n";
    write_file(record, text);
    auto c = check_record();
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    auto v = run({"--verify"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    auto u = run({"--uninstall"});
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_EQ(last_line(u.out), "Quillmate was removed.");
    EXPECT_FALSE(exists(record));
    EXPECT_FALSE(exists(dest + "/qml"));
}

// A record edited to name the user's backups, the record itself and a file
// outside with their very bytes: none of them is removed, whatever it says.
TEST_F(Removal, RecordNamingTheUsersFilesRemovesNone) {
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    const std::string notes = home + "/notes.txt";
    write_file(notes, "the user's notes\n");
    const std::vector<std::string> users = {q + "/colors.bak", q + "/language.bak", notes};
    write_file(record, read_file(record) + sums(users) + sums({record}));
    std::map<std::string, std::string> mine;
    for (const auto &p : users)
        mine[p] = read_file(p);
    auto r = run({"--uninstall"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    for (const auto &p : users) {
        EXPECT_NE(r.out.find("kept    " + p + ": not a file an installation puts in place\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(p), mine[p]);
    }
    EXPECT_NE(r.out.find("kept    " + record + ": not a file an installation puts in place\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dest + "/qml"));
}

// One folder under several spellings -- a HOME with a trailing or a double
// slash, a destination through "." or through a link -- is one folder: the
// record names each file once, as the kernel names it, and --uninstall
// takes each lock once and removes everything.
TEST_F(Removal, OneFolderUnderTwoSpellings) {
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(dest.c_str(), link.c_str()), 0);
    mkdir(dest.c_str(), 0755);
    const std::string eng = q + "/language.eng", fin = q + "/language.fin",
                      dat = q + "/language.dat", reader = dest + "/qml";
    bool first = true;
    for (const std::string &spelling : {dest, dir.path() + "/./dest", link, dest + "/"}) {
        for (const std::string &h : {home + "/", dir.path() + "//home"}) {
            SCOPED_TRACE(spelling + " with HOME " + h);
            auto r = run({"--batch", "--dest=" + spelling}, {"HOME=" + h});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            // The first installation chose the language; the others find
            // its language.dat current and put both language files there.
            EXPECT_EQ(masked(read_file(record)),
                      first ? head + installed + sums({fin, dat, reader})
                            : head + installed + sums({eng, fin, reader}) + earlier_head +
                                  installed + earlier_sums({dat}))
                << "each file once, in one spelling";
            first = false;
        }
    }
    auto u = run({"--uninstall"}, {"HOME=" + home + "/"});
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_EQ(last_line(u.out), "Quillmate was removed.");
    EXPECT_FALSE(exists(dest + "/qml"));
}

// --uninstall --dest removes a recorded reader in that folder alone: the
// files of ~/.quillmate are no reader in it.
TEST_F(Removal, DestinationOfTheHomeRemovesNoLanguageFile) {
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    const auto was = snapshot(dir.path());
    auto r = run({"--uninstall", "--dest=~/.quillmate"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "No reader is recorded in " + q + "\n");
    EXPECT_EQ(snapshot(dir.path()), was);
}

// The archive of the largest installation: the reader, its language files
// and so many more files, each name as long as a file name may be.
std::vector<rar_entry> largest(int files) {
    std::vector<rar_entry> entries = {rar_file("qml", "reader\n"),
                                      rar_file("language.eng", "english\n"),
                                      rar_file("language.fin", "finnish\n")};
    for (int i = 3; i < files; i++) {
        std::string n = std::to_string(i);
        entries.push_back(rar_file(std::string(255 - n.size(), 'm') + n, n + "\n"));
    }
    return entries;
}

// The largest archive the installer takes (1000 files, names of 255 bytes)
// installs, and its record reads back: sha256sum -c, --verify and
// --uninstall. One file more is refused before anything is made, by the
// installation and by --check alike.
TEST_F(Removal, LargestArchiveIsRecordedAndRemoved) {
    write_rar(dist + "/quillma.rar", largest(1000));
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    EXPECT_LE(read_file(record).size(), 1u << 20);
    auto v = run({"--verify"});
    EXPECT_EQ(v.status, 0) << v.out.substr(0, 2000) << v.err;
    EXPECT_EQ(lines_of(v.out).size(), 1u + 1000u);
    auto u = run({"--uninstall"});
    EXPECT_EQ(u.status, 0) << u.out.substr(0, 2000) << u.err;
    EXPECT_EQ(last_line(u.out), "Quillmate was removed.");
    EXPECT_FALSE(exists(record));
    fresh_user();
    write_rar(dist + "/quillma.rar", largest(1001));
    const auto was = snapshot(dir.path());
    for (const char *command : {"--check", "--batch"}) {
        SCOPED_TRACE(command);
        auto r = run({
            command,
        });
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), "quillma.rar holds more than 1000 files; it is not installed");
        EXPECT_EQ(snapshot(dir.path()), was);
    }
}

// A run killed (SIGKILL, which the tracer sends) at each of its renames, of
// a first installation and of one over it, leaves a record that --verify
// reads; --uninstall then removes every file as recorded, the earlier
// installation's too, and leaves the user's own; and the next installation
// completes it, its record checked by sha256sum -c.
TEST_F(Removal, KilledAtEachRenameLeavesARecordToActOn) {
    if (!can_trace())
        GTEST_SKIP() << "strace can't trace here";
    const std::string second = dir.file("second");
    for (bool over : {false, true}) {
        for (bool then_uninstall : {true, false}) {
            for (int n = 1;; n++) {
                SCOPED_TRACE(std::string(over ? "over an installation" : "a first installation") +
                             ", killed at rename " + std::to_string(n) +
                             (then_uninstall ? ", then --uninstall" : ", then installed again"));
                fresh_user();
                ASSERT_EQ(run_shell("rm -rf '" + second + "'").status, 0);
                write_release(1);
                if (over) {
                    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
                    write_release(2);
                }
                auto k = run({"--batch", "--dest=" + second}, {untraced_leaks()},
                             "strace -qq -o /dev/null -e trace=renameat -e "
                             "inject=renameat:signal=SIGKILL:when=" +
                                 std::to_string(n) + " ");
                if (k.status == 0)
                    break; // fewer renames than n: every one was made
                ASSERT_EQ(k.status, 128 + SIGKILL) << k.out << k.err;
                // Killed at the journal's own rename, a first installation
                // changed nothing and leaves no record.
                if (!over && n == 1) {
                    EXPECT_FALSE(exists(record));
                    EXPECT_FALSE(exists(second + "/qml"));
                    continue;
                }
                auto v = run({"--verify"});
                EXPECT_TRUE(v.status == 0 || v.status == 3) << v.out << v.err;
                if (then_uninstall) {
                    auto u = run({"--uninstall"});
                    EXPECT_TRUE(u.status == 0 || u.status == 3) << u.out << u.err;
                    // All it keeps is the user's own stale language file,
                    // when the run was killed before it was backed up.
                    for (const auto &l : lines_of(u.out)) {
                        if (l.rfind("kept", 0) != 0)
                            continue;
                        EXPECT_EQ(l,
                                  "kept    " + q + "/language.dat: changed since it was installed");
                        EXPECT_EQ(read_file(q + "/language.dat"), counted_file(5));
                    }
                    // Nothing of any release is left where one was put.
                    for (const std::string &p :
                         {q + "/language.eng", q + "/language.fin", q + "/language.dat",
                          dest + "/qml", second + "/qml"})
                        for (int release : {1, 2}) {
                            if (!exists(p))
                                continue;
                            for (const std::string &bytes :
                                 {"reader " + std::to_string(release) + "\n",
                                  language("english", release), language("finnish", release)}) {
                                EXPECT_NE(read_file(p), bytes) << p;
                            }
                        }
                    EXPECT_EQ(read_file(q + "/mail.db"), "the user's mail\n");
                } else {
                    ASSERT_NO_FATAL_FAILURE(install_ok(second));
                    auto again = run({"--verify"});
                    EXPECT_EQ(again.status, 0) << again.out << again.err;
                }
                ASSERT_LT(n, 20) << "the run never got past its renames";
            }
        }
    }
}

// A disk that is full when --uninstall writes the record anew (a file kept,
// so a record stays): status 3, the old record in place and true, nothing
// removed, and no line that says it was removed.
TEST_F(Removal, FullDiskWhileTheRecordIsWrittenAnew) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "needs private mount namespaces";
    ASSERT_NO_FATAL_FAILURE(install_ok(dest));
    write_file(q + "/language.fin", "the user's own finnish\n");
    const std::string seed = dir.file("seed"), after = dir.file("after");
    ASSERT_EQ(run_shell("cp -a '" + home + "' '" + seed + "'").status, 0);
    const std::string text = read_file(record);
    const auto dest_was = snapshot(dest);
    auto r = run({"--uninstall"}, {"QM_HOME=" + home, "QM_SEED=" + seed, "QM_AFTER=" + after},
                 "unshare -m sh -c 'mount --make-rprivate / && "
                 "mount -t tmpfs -o size=256k qmtest \"$QM_HOME\" && cp -a \"$QM_SEED/.\" "
                 "\"$QM_HOME/\" && { dd if=/dev/zero of=\"$QM_HOME/fill\" bs=4k 2>/dev/null; "
                 "true; } && \"$0\" \"$@\"; s=$?; cp -a \"$QM_HOME/.quillmate\" \"$QM_AFTER\"; "
                 "exit $s' ");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "Removal incomplete: the record could not be written anew: " +
                         std::string(strerror(ENOSPC)) + "; nothing was removed\n");
    EXPECT_EQ(read_file(after + "/installed.sha256"), text);
    EXPECT_EQ(read_file(after + "/language.dat"), read_file(q + "/language.dat"));
    EXPECT_EQ(snapshot(dest), dest_was);
}

// --check refuses every archive the installation refuses for the
// archive's own sake, with the installation's status and message; neither
// makes anything.
TEST_F(Removal, CheckRefusesWhatTheInstallationRefuses) {
    const std::string archive = dist + "/quillma.rar";
    auto members = [](std::vector<rar_entry> extra) {
        std::vector<rar_entry> e = {rar_file("qml", "reader\n"),
                                    rar_file("language.eng", "english\n"),
                                    rar_file("language.fin", "finnish\n")};
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };
    auto flipped = rar_file("qml", "reader\n");
    flipped.flip = 2;
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a member that does not match its CRC-32",
         [&] {
             write_rar(archive, {flipped, rar_file("language.eng", "english\n"),
                                 rar_file("language.fin", "finnish\n")});
         },
         "quillma.rar is damaged (qml: its CRC-32 does not match); download it again"},
        {"no end-of-archive block", [&] { write_rar(archive, members({}), false); },
         "quillma.rar is damaged (it is cut short: its end-of-archive block is missing); "
         "download it again"},
        {"no end-of-archive block, with a checksum file",
         [&] {
             write_rar(archive, members({}), false);
             write_sum();
         },
         "quillma.rar is damaged (it is cut short: its end-of-archive block is missing); "
         "download it again"},
        {"a name of 300 bytes",
         [&] { write_rar(archive, members({rar_file(std::string(300, 'n'), "x\n")})); },
         "quillma.rar holds a name longer than the 255 bytes a file name may have; it is not "
         "installed"},
        {"a language.dat", [&] { write_rar(archive, members({rar_file("language.dat", "x\n")})); },
         "quillma.rar holds language.dat, a name kept for your own files; it is not installed"},
        {"a name twice", [&] { write_rar(archive, members({rar_file("qml", "another\n")})); },
         "quillma.rar holds qml twice; download it again"},
        {"no language.eng",
         [&] {
             write_rar(archive, {rar_file("qml", "r\n"), rar_file("language.fin", "f\n")});
         },
         "quillma.rar holds no language.eng; download it again"},
        {"a reader that is a folder",
         [&] {
             write_rar(archive, {rar_dir("qml"), rar_file("language.eng", "e\n"),
                                 rar_file("language.fin", "f\n")});
         },
         "quillma.rar holds qml but not as a file; download it again"},
        {"cut in a member",
         [&] {
             write_rar(archive, members({}));
             std::string bytes = read_file(archive);
             write_file(archive, bytes.substr(0, bytes.size() - 20));
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_user();
        ::unlink((dist + "/quillma.sha256").c_str());
        c.make();
        const auto was = snapshot(dir.path());
        auto check = run({"--check"});
        auto inst = run({"--batch", "--dest=" + dest});
        EXPECT_EQ(check.status, 2) << check.out << check.err;
        EXPECT_EQ(inst.status, 2) << inst.out << inst.err;
        EXPECT_EQ(last_line(check.out), last_line(inst.out));
        if (!c.message.empty()) {
            EXPECT_EQ(last_line(check.out), c.message);
        }
        EXPECT_EQ(snapshot(dir.path()), was);
    }
}

} // namespace
