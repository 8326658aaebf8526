// record_test.cpp -- the record of what an installation put in place, end to
// end with the real unpacker (unrar-free) and the real install program: the
// record checked by sha256sum -c and by install --verify, an installation
// after another, install --uninstall removing what is as it was installed
// and keeping everything else, and install --check reading the archive
// without installing anything.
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
#include "record_kit.h"
#include "signing_kit.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

// An installation records each file it put in place, as sha256sum writes
// it: the language files in ~/.quillmate and the reader by its absolute
// path; the user's current colour file, the backups and the mail reader's
// own files are not listed. The record is the owner's alone, whatever the
// umask. sha256sum -c and --verify find every file as installed, and the
// log says where the reader and the record are.
TEST_F(Recorded, InstallationRecordsWhatItPutInPlace) {
    auto r = run({"--batch", "--dest=" + dest}, {}, "sh -c 'umask 0; exec \"$0\" \"$@\"' ");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), installed_lines(dest, home));
    const std::vector<std::string> files = {q + "/language.fin", q + "/language.dat",
                                            dest + "/qml"};
    EXPECT_EQ(masked(read_file(record)), head + installed + sums(files));
    EXPECT_EQ(mode_of(record), 0600u);
    EXPECT_EQ(names_in(q), (std::vector<std::string>{"colors.bak", "colors.cfg", "folders",
                                                     "installed.sha256", "language.bak",
                                                     "language.dat", "language.fin", "mail.db"}));
    auto c = check_record();
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out, files[0] + ": OK\n" + files[1] + ": OK\n" + files[2] + ": OK\n");
    auto v = run({"--verify"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(masked(v.out), verify_lines("OK", files));
    EXPECT_EQ(v.err, "");
}

// Each installation writes a new record whole and renames it over the one
// before (a hard link to the old one keeps the old text), 0600 though the
// user had opened it up. The files of an earlier installation that this one
// did not put there follow under the comment line, as long as they are
// still there: the first reader and its language file, until the user
// removes the reader.
TEST_F(Recorded, EachInstallationReplacesTheRecordWhole) {
    ASSERT_EQ(install(dest).status, 0);
    const std::string first = read_file(record);
    const std::string kept = dir.file("first-record");
    ASSERT_EQ(link(record.c_str(), kept.c_str()), 0);
    ASSERT_EQ(chmod(record.c_str(), 0644), 0);
    // The language file is current now: the second installation keeps it
    // and puts both of the archive's language files in place.
    write_release(2);
    const std::string dest2 = home + "/bin";
    mkdir(dest2.c_str(), 0755);
    auto r = install(dest2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(kept), first);
    EXPECT_EQ(masked(read_file(record)),
              head + installed + sums({q + "/language.eng", q + "/language.fin", dest2 + "/qml"}) +
                  earlier_head + installed + earlier_sums({q + "/language.dat", dest + "/qml"}));
    EXPECT_EQ(mode_of(record), 0600u);
    auto c = check_record();
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(lines_of(c.out).size(), 3u) << c.out;
    // The first reader removed by hand is no longer carried.
    ASSERT_EQ(::unlink((dest + "/qml").c_str()), 0);
    r = install(dest2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(masked(read_file(record)),
              head + installed + sums({q + "/language.eng", q + "/language.fin", dest2 + "/qml"}) +
                  earlier_head + installed + earlier_sums({q + "/language.dat"}));
}

// The full-screen run ends with the screen given back, the report line on
// it and after it the batch log's lines on where things went, and writes
// the record a batch run writes for the same installation.
TEST_F(Recorded, FullScreenRunWritesTheSameRecord) {
    const std::string seed = dir.file("seed");
    ASSERT_EQ(run_shell("cp -a '" + home + "' '" + seed + "'").status, 0);
    TermOptions opt;
    opt.argv = {install_path};
    opt.cwd = dist;
    opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home, "SHELL=/bin/sh"};
    Term term(opt);
    ASSERT_TRUE(enter_destination(term, dest)) << term.screen();
    ASSERT_TRUE(term.wait_text("Press any key to start unpacking files")) << term.screen();
    ASSERT_TRUE(term.settle());
    term.send(" ");
    ASSERT_TRUE(term.wait_text("Language file to use?", 30000)) << term.screen();
    ASSERT_TRUE(term.settle());
    term.send("\r");
    ASSERT_TRUE(term.wait_exit(30000)) << term.screen();
    EXPECT_EQ(term.status(), 0);
    EXPECT_FALSE(term.on_altscreen());
    // The report line, then the lines a batch run ends its log with, on the
    // terminal's own screen.
    std::string end = "Installation successful.\r\n";
    for (const auto &l : where_lines(dest, home))
        end += l + "\r\n";
    EXPECT_NE(term.after_endwin().find(end), std::string::npos) << term.after_endwin();
    EXPECT_NE(term.screen().find("Installation successful."), std::string::npos) << term.screen();
    const std::string by_screen = masked(read_file(record));
    EXPECT_EQ(mode_of(record), 0600u);
    // The same installation again, by the batch run.
    ASSERT_EQ(run_shell("rm -rf '" + home + "' '" + dest + "' && cp -a '" + seed + "' '" + home +
                        "' && mkdir '" + dest + "'")
                  .status,
              0);
    auto r = run({"--batch", "--dest=" + dest, "--language=english"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(masked(read_file(record)), by_screen);
    EXPECT_EQ(by_screen,
              head + installed + sums({q + "/language.fin", q + "/language.dat", dest + "/qml"}));
}

// An upgrade into another destination, then --uninstall: both readers go,
// the old one from the record's comment section, with every file the
// installations put in place and then the record; everything else stays,
// the backups, the user's colour file, the mail reader's own files and the
// destination folders. ~/.quillmate, not empty, stays too.
TEST_F(Recorded, UninstallAfterAnUpgradeRemovesBothReaders) {
    ASSERT_EQ(install(dest).status, 0);
    write_release(2);
    const std::string dest2 = dir.file("dest2");
    mkdir(dest2.c_str(), 0755);
    ASSERT_EQ(install(dest2).status, 0);
    const std::vector<std::string> now = {q + "/language.eng", q + "/language.fin", dest2 + "/qml"},
                                   before = {q + "/language.dat", dest + "/qml"};
    EXPECT_EQ(masked(read_file(record)),
              head + installed + sums(now) + earlier_head + installed + earlier_sums(before));
    // --verify looks at the files of both installations, each under its own heading.
    auto v = run({"--verify"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(masked(v.out), verify_lines("OK", now) + verify_lines("OK", before, earlier_heading));
    const auto was = snapshot(dir.path());
    auto r = run({"--uninstall"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, removed_lines(now) + removed_lines(before) + "removed " + record +
                         "\nQuillmate was removed.\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> gone = {key(record)};
    for (const auto &p : now)
        gone.push_back(key(p));
    for (const auto &p : before)
        gone.push_back(key(p));
    EXPECT_EQ(snapshot(dir.path()), without(was, gone));
    EXPECT_EQ(names_in(q), (std::vector<std::string>{"colors.bak", "colors.cfg", "folders",
                                                     "language.bak", "mail.db"}));
    v = run({"--verify"});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "No installation is recorded: " + record + " is not there\n");
}

// An installation then --uninstall gives the home back as it was: for a
// user whose files are all current (nothing was backed up), and for a
// first installation, whose ~/.quillmate goes too once it is empty.
TEST_F(Recorded, UninstallGivesTheHomeBack) {
    struct Case {
        const char *name;
        std::function<void()> make;
        std::vector<std::string> recorded;
        std::string end; // the lines after the record's
    } cases[] = {
        {"a user whose files are current",
         [&] { write_file(q + "/language.dat", language("user's", 0)); },
         {q + "/language.eng", q + "/language.fin", dest + "/qml"},
         ""},
        {"a first installation",
         [&] { ASSERT_EQ(run_shell("rm -rf '" + q + "'").status, 0); },
         {q + "/language.fin", q + "/language.dat", dest + "/qml"},
         "removed " + q + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_user();
        c.make();
        const auto was = snapshot(home);
        ASSERT_EQ(install(dest).status, 0);
        EXPECT_EQ(masked(read_file(record)), head + installed + sums(c.recorded));
        auto r = run({"--uninstall"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, removed_lines(c.recorded) + "removed " + record + "\n" + c.end +
                             "Quillmate was removed.\n");
        EXPECT_EQ(snapshot(home), was);
        EXPECT_EQ(names_in(dest), std::vector<std::string>{});
    }
}

// A recorded file that is no longer as it was installed is kept, named in
// the last line, status 3, and stays listed in the record; --uninstall
// again keeps it again. Only the content counts: a reader made read-only
// is removed, one that became a link to the very same bytes is not.
// sha256sum -c and --verify say how each file stands, before and after.
TEST_F(Recorded, UninstallKeepsWhatChanged) {
    const std::string reader = dest + "/qml", fin = q + "/language.fin", dat = q + "/language.dat",
                      notes = home + "/notes.txt";
    const std::string changed = "changed since it was installed", not_file = "no longer a file";
    struct Case {
        const char *name;
        std::string path;
        std::function<void()> change;
        std::string sha256sum; // sha256sum -c's verdict on the file
        std::string verify;    // --verify's word for it
        std::string line;      // what --uninstall says of it
        int status;
        bool root = false; // the case needs root
    } cases[] = {
        {"a reader the user changed", reader, [&] { write_file(reader, "patched reader\n"); },
         "FAILED", "changed", "kept    " + reader + ": " + changed, 3},
        {"a language.dat the user replaced", dat,
         [&] {
             write_file(dat + ".new", language("user's", 0));
             ASSERT_EQ(rename((dat + ".new").c_str(), dat.c_str()), 0);
         },
         "FAILED", "changed", "kept    " + dat + ": " + changed, 3},
        {"a reader that became a link to the same bytes", reader,
         [&] {
             ASSERT_EQ(rename(reader.c_str(), dir.file("moved-qml").c_str()), 0);
             ASSERT_EQ(symlink(dir.file("moved-qml").c_str(), reader.c_str()), 0);
         },
         "OK", "changed", "kept    " + reader + ": " + not_file, 3},
        {"a language file that became a folder", fin,
         [&] {
             ASSERT_EQ(::unlink(fin.c_str()), 0);
             mkdir(fin.c_str(), 0700);
             write_file(fin + "/inside", "the user's\n");
         },
         "FAILED open or read", "changed", "kept    " + fin + ": " + not_file, 3},
        {"a reader of another user", reader,
         [&] { ASSERT_EQ(lchown(reader.c_str(), 65534, 65534), 0); }, "OK", "changed",
         "kept    " + reader + ": belongs to nobody, not to root", 3, true},
        {"a line the user added for a file of his own", notes,
         [&] {
             write_file(notes, "the user's notes\n");
             write_file(record, read_file(record) + sums({notes}));
         },
         "OK", "OK", "kept    " + notes + ": not a file an installation puts in place", 3},
        {"a reader made read-only", reader, [&] { ASSERT_EQ(chmod(reader.c_str(), 0500), 0); },
         "OK", "OK", "removed " + reader, 0},
        {"a language file the user removed", fin, [&] { ASSERT_EQ(::unlink(fin.c_str()), 0); },
         "FAILED open or read", "missing", "missing " + fin, 0},
    };
    for (const auto &c : cases) {
        if (c.root && geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fresh_user();
        ASSERT_EQ(install(dest).status, 0);
        c.change();
        std::vector<std::string> recorded = {fin, dat, reader};
        if (c.path == notes)
            recorded.push_back(notes);
        // The record's line of the file, as the installation wrote it.
        std::string line;
        for (const auto &l : lines_of(read_file(record)))
            if (l.size() > 66 && l.substr(66) == c.path)
                line = l + "\n";
        ASSERT_FALSE(line.empty()) << read_file(record);
        auto s = check_record();
        EXPECT_EQ(s.status, c.sha256sum == "OK" ? 0 : 1) << s.out << s.err;
        EXPECT_NE(s.out.find(c.path + ": " + c.sha256sum + "\n"), std::string::npos) << s.out;
        std::vector<std::pair<std::string, std::string>> words;
        std::string out;
        for (const auto &p : recorded) {
            words.push_back({p == c.path ? c.verify : "OK", p});
            out += p == c.path ? c.line + "\n" : "removed " + p + "\n";
        }
        auto v = run({"--verify"});
        EXPECT_EQ(v.status, c.verify == "OK" ? 0 : 3) << v.out << v.err;
        EXPECT_EQ(masked(v.out), verify_lines(words));
        const auto was = snapshot(dir.path());
        auto r = run({"--uninstall"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> gone = {key(record)};
        for (const auto &p : recorded)
            if (p != c.path || c.status == 0)
                gone.push_back(key(p));
        EXPECT_EQ(without(snapshot(dir.path()), {key(record)}), without(was, gone));
        if (c.status == 0) {
            EXPECT_EQ(r.out, out + "removed " + record + "\nQuillmate was removed.\n");
            EXPECT_FALSE(exists(record));
            continue;
        }
        EXPECT_EQ(r.out, out + "Removal incomplete: kept " + c.path + "\n");
        EXPECT_EQ(masked(read_file(record)), head + installed + line);
        EXPECT_EQ(mode_of(record), 0600u);
        v = run({"--verify"});
        EXPECT_EQ(v.status, c.verify == "OK" ? 0 : 3) << v.out << v.err;
        EXPECT_EQ(masked(v.out), verify_lines({{c.verify, c.path}}));
        r = run({"--uninstall"});
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_EQ(r.out, c.line + "\nRemoval incomplete: kept " + c.path + "\n");
        EXPECT_EQ(masked(read_file(record)), head + installed + line);
    }
}

// --uninstall --dest removes the reader in that folder alone ('~' and a
// trailing '/' as for an installation) and leaves the rest recorded; a
// folder with no recorded reader removes nothing and says so.
TEST_F(Recorded, UninstallOfOneDestination) {
    ASSERT_EQ(install(dest).status, 0);
    write_release(2);
    const std::string bin2 = home + "/bin";
    mkdir(bin2.c_str(), 0755);
    ASSERT_EQ(install("~/bin").status, 0);
    const std::vector<std::string> languages = {q + "/language.eng", q + "/language.fin"};
    auto r = run({"--uninstall", "--dest=" + dest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "removed " + dest + "/qml\nThe reader was removed.\n");
    EXPECT_FALSE(exists(dest + "/qml"));
    EXPECT_EQ(masked(read_file(record)),
              head + installed + sums({languages[0], languages[1], bin2 + "/qml"}) + earlier_head +
                  installed + earlier_sums({q + "/language.dat"}));
    r = run({"--uninstall", "--dest=" + dest});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "No reader is recorded in " + dest + "\n");
    r = run({"--uninstall", "--dest=~/bin/"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "removed " + bin2 + "/qml\nThe reader was removed.\n");
    EXPECT_EQ(masked(read_file(record)), head + installed + sums(languages) + earlier_head +
                                             installed + earlier_sums({q + "/language.dat"}));
    r = run({"--uninstall"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, removed_lines({languages[0], languages[1], q + "/language.dat", record}) +
                         "Quillmate was removed.\n");
}

// An uninstall while an installation runs, in the same ~/.quillmate or into
// the folder of a recorded reader, is refused by that installation's lock,
// touching nothing; once it has ended, the uninstall goes through.
TEST_F(Recorded, UninstallWhileAnInstallationRunsIsRefused) {
    ASSERT_EQ(install(dest).status, 0);
    write_unpacker(bin); // the stand-in, which waits for a go
    const std::string other_home = dir.file("other");
    mkdir(other_home.c_str(), 0755);
    struct Case {
        std::string home, dest, where;
    } cases[] = {{home, dir.file("dest3"), q}, {other_home, dest, dest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const std::string go = dir.file("go"), log = dir.file("held.log");
        ::unlink(go.c_str());
        ::unlink(log.c_str());
        ProcOptions opt;
        opt.cwd = dist;
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + c.home, "QM_UNRAR_LOG=" + log,
                   "QM_UNRAR_GO=" + go};
        pid_t held = start_process({install_path, "--batch", "--dest=" + c.dest}, opt);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The unpacker's line in its log, written whole, says it runs.
        auto begun = [&] {
            const std::string l = exists(log) ? read_file(log) : "";
            return !l.empty() && l.back() == '\n';
        };
        while (!begun() && still_running(held) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(begun()) << "the installation never began to unpack";
        // The held installation's private folder is its own; the rest must stay.
        auto outside = [](std::map<std::string, std::string> s) {
            std::erase_if(
                s, [](const auto &e) { return e.first.find("/.unpacking.") != std::string::npos; });
            return s;
        };
        const auto was = outside(snapshot(dir.path()));
        auto r = run({"--uninstall"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "Another installation is running in " + c.where +
                             "; try again when it has ended\n");
        EXPECT_EQ(outside(snapshot(dir.path())), was);
        write_file(go, "");
        EXPECT_EQ(end_process(held), 0);
    }
    auto r = run({"--uninstall"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "Quillmate was removed.");
    EXPECT_FALSE(exists(dest + "/qml"));
    EXPECT_FALSE(exists(dir.file("dest3/qml")));
}

// Root with a user's HOME (sudo -E) is refused an uninstall as it is an
// installation, naming the owner; so is a ~/.quillmate of another user.
// Nothing is removed.
TEST_F(Recorded, UninstallOfAnotherUsersHomeIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    ASSERT_EQ(install(dest).status, 0);
    struct Case {
        std::string owned;
        std::vector<std::string> args;
        std::string last;
    } cases[] = {
        {home,
         {"--uninstall"},
         "Refusing to uninstall: HOME (" + home +
             ") belongs to nobody, not to root; run it as nobody, or as root with sudo -H"},
        {home,
         {"--batch", "--dest=" + dest},
         "Refusing to install: HOME (" + home +
             ") belongs to nobody, not to root; run it as nobody, or as root with sudo -H"},
        {q, {"--uninstall"}, "Refusing to uninstall: " + q + " belongs to nobody, not to root"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last);
        ASSERT_EQ(chown(c.owned.c_str(), 65534, 65534), 0);
        const auto was = snapshot(dir.path());
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), c.last);
        EXPECT_EQ(snapshot(dir.path()), was);
        ASSERT_EQ(chown(c.owned.c_str(), 0, 0), 0);
    }
    auto r = run({"--uninstall"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// With no record, --verify and --uninstall say so with status 1, whether
// or not there is a ~/.quillmate, and make or remove nothing.
TEST_F(Recorded, NoRecordIsSaid) {
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "~/.quillmate without a record" : "no ~/.quillmate");
        if (!folder)
            ASSERT_EQ(run_shell("rm -rf '" + q + "'").status, 0);
        else
            make_user();
        const auto was = snapshot(dir.path());
        for (const char *command : {"--verify", "--uninstall"}) {
            auto r = run({command});
            EXPECT_EQ(r.status, 1) << command << r.out << r.err;
            EXPECT_EQ(r.out, "No installation is recorded: " + record + " is not there\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(snapshot(dir.path()), was);
        }
    }
}

// Options that don't go together are refused before anything is done:
// every installed file stays, and the record still checks.
TEST_F(Recorded, CombinationsRemoveNothing) {
    ASSERT_EQ(install(dest).status, 0);
    const auto was = snapshot(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--uninstall", "--language=finnish"},
         "install: --language can't be combined with --uninstall"},
        {{"--verify", "--dest=" + dest}, "install: --dest can't be combined with --verify"},
        {{"--uninstall", "--verify"}, "install: --verify can't be combined with --uninstall"},
        {{"--uninstall", "--check"}, "install: --check can't be combined with --uninstall"},
        {{"--uninstall", "--batch"}, "install: --batch can't be combined with --uninstall"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message + "\nusage: install\n", 0), 0u) << r.err;
        EXPECT_EQ(snapshot(dir.path()), was);
    }
    EXPECT_EQ(check_record().status, 0);
}

// --check reads the archive as an installation does and installs nothing:
// a whole archive from either writer, with or without its checksum file,
// is OK; a damaged one, one the checksum file doesn't match and a missing
// one are refused with status 2. No ~/.quillmate is made, nothing is left
// in the distribution folder.
TEST_F(Recorded, CheckInstallsNothing) {
    ASSERT_EQ(run_shell("rm -rf '" + q + "'").status, 0);
    const std::string archive = dist + "/quillma.rar", sum = dist + "/quillma.sha256";
    auto second_writer = [&](long flip) {
        rar_entry reader = rar_file("qml", "reader 1\n");
        reader.flip = flip;
        write_rar(archive, {reader, rar_file("language.eng", language("english", 1)),
                            rar_file("language.fin", language("finnish", 1))});
    };
    const std::string unchecked =
        " * No quillma.sha256 found: only quillma.rar's own checks are made.\n";
    struct Case {
        const char *name;
        std::function<void()> make;
        int status;
        std::string out;
    } cases[] = {
        {"a whole archive", [&] { write_release(1); }, 0, unchecked + "quillma.rar: OK\n"},
        {"a whole archive and its checksum file",
         [&] {
             write_release(1);
             write_sum();
         },
         0,
         " * quillma.rar matches quillma.sha256.\n * quillma.sha256 is signed by the Quillmate "
         "release key " +
             build_key_number() + ".\nquillma.rar: OK\n"},
        {"a whole archive of the second writer", [&] { second_writer(-1); }, 0,
         unchecked + "quillma.rar: OK\n"},
        {"a byte of the reader flipped", [&] { second_writer(3); }, 2,
         "quillma.rar is damaged (qml: its CRC-32 does not match); download it again\n"},
        {"a checksum file that doesn't match",
         [&] {
             write_release(1);
             write_signed(sum, std::string(64, '0') + "  quillma.rar\n");
         },
         2, "quillma.rar is damaged (its SHA-256 does not match); download it again\n"},
        {"no archive", [&] { ::unlink(archive.c_str()); }, 2,
         archive_not_found(dist, install_path) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(sum.c_str());
        c.make();
        const auto was = snapshot(dir.path());
        auto r = run({"--check"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), was);
        EXPECT_FALSE(exists(q));
    }
}

// Destinations whose names sha256sum escapes in its lines (a space is
// not, a backslash, a line feed and a carriage return are): the record's
// line is sha256sum's own, the line of the folder made is escaped the same
// way, sha256sum -c and --verify find the reader as installed, and
// --uninstall removes it and the folder.
TEST_F(Recorded, DestinationNamesThatSha256sumEscapes) {
    for (const std::string name : {"my bin", "back\\slash", "line\nfeed", "carriage\rreturn"}) {
        SCOPED_TRACE(name);
        fresh_user();
        const std::string into = home + "/" + name, reader = into + "/qml";
        auto r = install("~/" + name);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string end;
        for (const auto &l : installed_lines(into, home))
            end += l + "\n";
        EXPECT_TRUE(r.out.size() > end.size() && r.out.substr(r.out.size() - end.size()) == end)
            << r.out;
        const std::string own = sums({reader});
        const std::string text = read_file(record);
        EXPECT_TRUE(text.size() > own.size() && text.substr(text.size() - own.size()) == own)
            << text << own;
        // The folder the installation made is recorded too, its name escaped
        // as sha256sum escapes names.
        std::string folder_line;
        for (char ch : into)
            folder_line += ch == '\\'   ? "\\\\"
                           : ch == '\n' ? "\\n"
                           : ch == '\r' ? "\\r"
                                        : std::string(1, ch);
        if (folder_line != into)
            folder_line = "\\" + folder_line;
        EXPECT_EQ(masked(text), head + installed + "# Folder made: " + folder_line + "\n" +
                                    sums({q + "/language.fin", q + "/language.dat", reader}));
        auto c = check_record();
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        auto v = run({"--verify"});
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_EQ(masked(v.out),
                  verify_lines("OK", {q + "/language.fin", q + "/language.dat", reader}));
        auto u = run({"--uninstall"});
        EXPECT_EQ(u.status, 0) << u.out << u.err;
        EXPECT_NE(u.out.find("\nremoved " + reader + "\n"), std::string::npos) << u.out;
        EXPECT_FALSE(exists(reader));
        EXPECT_FALSE(exists(into));
        EXPECT_FALSE(exists(record));
    }
}

// An uninstall ended part way, by SIGTERM or SIGKILL at its second removal
// (the tracer sends it), leaves the record as it was; a second uninstall
// finishes the work: what the first removed counts as gone, the rest goes,
// the record last.
TEST_F(Recorded, InterruptedUninstallIsFinishedByTheNext) {
    if (run_shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace can't trace here";
    const std::vector<std::string> recorded = {q + "/language.fin", q + "/language.dat",
                                               dest + "/qml"};
    // The sanitizers' leak check can't run under a tracer: it is off for
    // the traced installer alone.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        fresh_user();
        ASSERT_EQ(install(dest).status, 0);
        const std::string text = read_file(record);
        auto r = run({"--uninstall"}, {no_leak_check},
                     "strace -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:signal=" +
                         std::string(sig == SIGTERM ? "SIGTERM" : "SIGKILL") + ":when=2 ");
        EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
        EXPECT_EQ(lines_of(r.out), std::vector<std::string>{"removed " + recorded[0]});
        EXPECT_FALSE(exists(recorded[0]));
        EXPECT_TRUE(exists(recorded[2]));
        EXPECT_EQ(read_file(record), text);
        r = run({"--uninstall"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[0], "missing " + recorded[0]);
        EXPECT_TRUE(lines[1] == "missing " + recorded[1] || lines[1] == "removed " + recorded[1])
            << lines[1];
        EXPECT_EQ(lines[2], "removed " + recorded[2]);
        EXPECT_EQ(lines[3], "removed " + record);
        EXPECT_EQ(lines[4], "Quillmate was removed.");
        for (const auto &p : recorded)
            EXPECT_FALSE(exists(p)) << p;
        EXPECT_FALSE(exists(record));
        EXPECT_EQ(names_in(q), (std::vector<std::string>{"colors.bak", "colors.cfg", "folders",
                                                         "language.bak", "mail.db"}));
    }
}

} // namespace
