// commit_test.cpp -- everything that can fail comes before the first change,
// end to end with the real unpacker (unrar-free) and an unprivileged user:
// a destination that can't take the reader, a HOME that is not the user's,
// an output that can't be written, a move that fails among the renames,
// umasks that take the owner's rights, and the reader's mode by where it
// goes. A run that fails before the renames leaves the home byte for byte;
// one that fails among them names every step it made.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const char *const install_path = INSTALL_PATH;

const std::string success = "Installation successful.";

// The user a run is made by: root, or nobody (uid and gid 65534), whom
// setpriv becomes with no supplementary groups.
enum class As { root, nobody };
const std::string become_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// The words of a sh -c script that start the installer ("$0") with its
// arguments ("$@") as that user, in a session of its own with no terminal.
std::string installer(As who) {
    return "/usr/bin/setsid -w " + std::string(who == As::nobody ? become_nobody : "") +
           "\"$0\" \"$@\" </dev/null";
}

// Gives a path and everything under it to nobody.
void give_to_nobody(const std::string &path) {
    ASSERT_EQ(run_shell("chown -R 65534:65534 '" + path + "'").status, 0);
}

// A user who installed before, in the folder h (made here, and given to
// owner): a stale colour file with an older backup, a stale language file
// with an older backup and the last release's language files.
void stale_home(const std::string &h, As owner = As::nobody) {
    const std::string q = h + "/.quillmate";
    ASSERT_EQ(mkdir(h.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(q.c_str(), 0700), 0);
    write_stale_files(q);
    if (owner == As::nobody)
        give_to_nobody(h);
}

// A home that has never seen an installation: an empty folder of owner's.
void fresh_home(const std::string &h, As owner = As::nobody) {
    ASSERT_EQ(mkdir(h.c_str(), 0755), 0);
    if (owner == As::nobody) {
        ASSERT_EQ(chown(h.c_str(), 65534, 65534), 0);
    }
}

// The paths a record lists, its comment lines left out.
std::vector<std::string> recorded_paths(const std::string &record) {
    std::vector<std::string> paths;
    for (const auto &l : lines_of(read_file(record)))
        if (!l.empty() && l[0] != '#')
            paths.push_back(l.size() > 66 ? l.substr(66) : l);
    return paths;
}

// The keys that replace the text in the full screen's field with dest and
// accept it: the cursor to the field's start, every character deleted.
std::string retype(const std::string &field, const std::string &dest) {
    std::string keys = "\x1b[1~";
    for (size_t i = 0; i < field.size(); i++)
        keys += "\x1b[3~";
    return keys + dest + "\r";
}

// A scratch installation run by nobody, in a folder everyone may pass
// through: nobody's home with stale files and older backups, a
// distribution folder he may read, his destination holding the old
// reader, and a folder bin first on the search path, empty unless a test
// puts a program there.
class Commit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to become another user";
        ASSERT_EQ(run_shell("command -v unrar").status, 0)
            << "unrar (package unrar-free) is missing";
        ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
        home = t.file("home");
        q = home + "/.quillmate";
        dist = t.file("dist");
        dest = t.file("dest");
        bin = t.file("bin");
        for (const auto &d : {dist, bin})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        write_archive(dist + "/quillma.rar");
        ASSERT_NO_FATAL_FAILURE(reset());
    }

    // The user's home and destination as they were before any run.
    void reset() {
        ASSERT_EQ(run_shell("rm -rf '" + home + "' '" + dest + "'").status, 0);
        ASSERT_NO_FATAL_FAILURE(stale_home(home));
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        write_file(dest + "/qml", "the old reader\n");
        ASSERT_EQ(chmod((dest + "/qml").c_str(), 0755), 0);
        give_to_nobody(dest);
    }

    // The environment of a run with HOME h.
    std::vector<std::string> environment(const std::string &h) const {
        return {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + h, "SHELL=/bin/sh"};
    }

    // Runs a batch installation (or the command args) in the distribution
    // folder as who, with HOME h; prefix is a command that ends by running
    // its arguments (a private mount namespace, a umask).
    ProcResult run(As who, std::vector<std::string> args, const std::string &h,
                   std::vector<std::string> env = {}, const std::string &prefix = "") const {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = environment(h);
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        std::vector<std::string> argv = {"sh", "-c", "exec " + prefix + installer(who),
                                         install_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, opt);
    }

    // The full-screen run in a pseudo-terminal with HOME h, its destination
    // prompt shown. argv becomes nobody and runs the installer, its last
    // word, each program exec'ing the next: the terminal's waits look at
    // the process it started, which must be the installer's.
    std::unique_ptr<Term> screen(const std::string &h, const std::vector<std::string> &env,
                                 const std::vector<std::string> &argv) const {
        TermOptions opt;
        opt.argv = argv;
        opt.cwd = dist;
        opt.env = environment(h);
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        auto term = std::make_unique<Term>(opt);
        EXPECT_TRUE(term->wait_text("Directory where to install Quillmate executable:"))
            << term->screen();
        return term;
    }

    // What the user had, to be found again after a run that changed nothing.
    void keep(const std::string &h, const std::string &d) {
        home_before = snapshot(h);
        dest_before = snapshot(d);
    }

    void expect_unchanged(const std::string &h, const std::string &d) {
        EXPECT_EQ(snapshot(h), home_before) << "the home changed";
        EXPECT_EQ(snapshot(d), dest_before) << "the destination changed";
    }

    // The record in h's ~/.quillmate is true of every file it lists, as
    // sha256sum -c finds it when run by nobody.
    void expect_record_true(const std::string &h) {
        ProcOptions opt;
        opt.cwd = h;
        auto r = run_shell(become_nobody + "sha256sum -c --quiet .quillmate/installed.sha256", opt);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    // A run put everything in place: the reader in d, and a true record.
    void expect_installed(const std::string &d, const std::string &h) {
        EXPECT_EQ(read_file(d + "/qml"), "reader\n");
        expect_record_true(h);
    }

    TempDir t;
    std::string home, q, dist, dest, bin;
    std::map<std::string, std::string> home_before, dest_before;
};

// A destination that can't take the reader is found out before anything
// else, as one that can't be made is: a folder of root's, a read-only mount
// of nobody's own folder and one whose qml is a folder are refused at once
// with status 1 and the reason; a destination that fills up as the reader is
// written into it ends the run with status 3 and "nothing was changed". In
// each case the home is as it was, byte for byte, backups included, and a
// home that had no ~/.quillmate still has none.
TEST_F(Commit, DestinationThatCantTakeTheReaderChangesNothing) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    // Bigger than the small file system below.
    write_archive(dist + "/quillma.rar", {{"qml", pattern(4 << 20, 3)}});
    const std::string roots = t.file("rootbin"), qml_folder = t.file("qmlfolder");
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(qml_folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((qml_folder + "/qml").c_str(), 0755), 0);
    give_to_nobody(qml_folder);
    // What the small file system held, and holds after the run.
    const std::string seed = t.file("seed"), seen = t.file("seen");
    const std::string in_namespace = "unshare -m sh -c 'mount --make-rprivate / && ";
    const std::string refused = "install: can't install into directory ";
    struct Case {
        const char *name;
        std::string dest, prefix;
        int status;
        std::string err;  // all of standard error
        std::string last; // the last line of standard output; empty: no output at all
    } cases[] = {
        {"a folder of root's", roots, "", 1,
         refused + roots + ": can't write in it: Permission denied\n", ""},
        {"a read-only mount", dest,
         in_namespace + "mount --bind -o ro \"$QM_DEST\" \"$QM_DEST\" && exec \"$0\" \"$@\"' ", 1,
         refused + dest + ": can't write in it: Read-only file system\n", ""},
        {"its qml a folder", qml_folder, "", 1, refused + qml_folder + ": its qml is a directory\n",
         ""},
        {"a full file system", dest,
         in_namespace +
             "mount -t tmpfs -o size=1m,uid=65534,gid=65534,mode=0755 qmtest \"$QM_DEST\" && "
             "cp -a \"$QM_SEED/.\" \"$QM_DEST\" || exit 99; \"$0\" \"$@\"; s=$?; "
             "cp -a \"$QM_DEST/.\" \"$QM_SEEN\"; exit $s' ",
         3, "",
         "Installation incomplete: the executable could not be copied to " + dest + ": " +
             strerror(ENOSPC) + "; nothing was changed"},
    };
    const std::string fresh = t.file("fresh");
    ASSERT_NO_FATAL_FAILURE(fresh_home(fresh));
    for (const auto &c : cases) {
        for (const std::string &h : {home, fresh}) {
            SCOPED_TRACE(std::string(c.name) + ", HOME " + h);
            run_shell("rm -rf '" + seed + "' '" + seen + "' && cp -a '" + dest + "' '" + seed +
                      "' && mkdir '" + seen + "'");
            keep(h, c.dest);
            auto r = run(As::nobody, {"--batch", "--dest=" + c.dest}, h,
                         {"QM_DEST=" + c.dest, "QM_SEED=" + seed, "QM_SEEN=" + seen}, c.prefix);
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.err, c.err);
            if (c.last.empty()) {
                EXPECT_EQ(r.out, "");
            } else {
                EXPECT_EQ(last_line(r.out), c.last) << r.out;
            }
            expect_unchanged(h, c.dest);
            if (c.status == 3) {
                EXPECT_EQ(snapshot(seen), dest_before) << "the full destination changed";
            }
        }
    }
}

// The full screen: a destination that can't be written in brings the
// pop-up in its own words, nothing is made meanwhile, and once the key is
// pressed the field is back for another destination, which installs.
TEST_F(Commit, FullScreenAsksAgainForAWritableDestination) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string roots = t.file("rootbin");
    ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
    const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups", install_path};
    struct Case {
        const char *name;
        std::string dest;
        std::vector<std::string> argv;
    } cases[] = {
        {"a folder of root's", roots, as_nobody},
        {"a read-only mount",
         dest,
         {"unshare", "-m", "sh", "-c",
          "mount --make-rprivate / && mount --bind -o ro \"$QM_DEST\" \"$QM_DEST\" && exec " +
              become_nobody + "\"$0\"",
          install_path}},
    };
    const std::string text = "Can't write in that directory! Try again.";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reset());
        ASSERT_EQ(run_shell("rm -rf '" + home + "/bin'").status, 0);
        keep(home, c.dest);
        auto term = screen(home, {"QM_DEST=" + dest}, c.argv);
        term->send(retype("/usr/local/bin", c.dest));
        ASSERT_TRUE(term->wait_text(text)) << term->screen();
        EXPECT_NE(term->row(12).find(text), std::string::npos) << term->screen();
        expect_unchanged(home, c.dest);
        term->send(" ");
        ASSERT_TRUE(term->settle());
        EXPECT_EQ(term->screen().find(text), std::string::npos) << term->screen();
        EXPECT_NE(term->row(7).find(c.dest), std::string::npos) << term->screen();
        term->send(retype(c.dest, "~/bin"));
        ASSERT_TRUE(term->wait_text("Press any key to start unpacking files")) << term->screen();
        term->send(" ");
        ASSERT_TRUE(term->wait_text("Language file to use?", 30000)) << term->screen();
        term->send("\r");
        ASSERT_TRUE(term->wait_exit(30000)) << term->screen();
        EXPECT_EQ(term->status(), 0) << term->after_endwin();
        EXPECT_NE(term->after_endwin().find(success), std::string::npos) << term->after_endwin();
        expect_installed(home + "/bin", home);
        EXPECT_EQ(snapshot(c.dest), dest_before);
    }
}

// A HOME that belongs to another user (root's HOME kept by sudo -E, or any
// user's HOME set to a folder not his) is refused at the start with status
// 1, naming whose it is and how to run it, whether or not it holds a
// ~/.quillmate yet: nothing is made, neither a ~/.quillmate nor the
// destination's folders.
TEST_F(Commit, HomeOfAnotherUserIsRefusedBeforeAnythingIsMade) {
    const std::string nobodys_fresh = t.file("nobody-fresh"), roots_home = t.file("root-home"),
                      roots_fresh = t.file("root-fresh"), shared = t.file("shared");
    ASSERT_NO_FATAL_FAILURE(fresh_home(nobodys_fresh));
    ASSERT_NO_FATAL_FAILURE(stale_home(roots_home, As::root));
    ASSERT_NO_FATAL_FAILURE(fresh_home(roots_fresh, As::root));
    // A folder both may make folders in.
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string as_root = "; run it as nobody, or as root with sudo -H";
    const std::string as_user = "; run it with your own HOME";
    struct Case {
        const char *name;
        As who;
        std::string home, owner, user, how;
    } cases[] = {
        {"root, nobody's home with ~/.quillmate", As::root, home, "nobody", "root", as_root},
        {"root, nobody's home without", As::root, nobodys_fresh, "nobody", "root", as_root},
        {"nobody, root's home with ~/.quillmate", As::nobody, roots_home, "root", "nobody",
         as_user},
        {"nobody, root's home without", As::nobody, roots_fresh, "root", "nobody", as_user},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        keep(c.home, shared);
        auto r = run(c.who, {"--batch", "--dest=" + shared + "/new/bin"}, c.home);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "Refusing to install: HOME (" + c.home + ") belongs to " + c.owner +
                             ", not to " + c.user + c.how + "\n");
        EXPECT_EQ(r.err, "");
        expect_unchanged(c.home, shared);
    }
}

// Standard output that can't be written, from the start or once the
// unpacker is done, neither ends the run nor changes its status once the
// first change is made: the reader is in place, status 0, and the report
// line that was lost is named on standard error. A pipe whose reader went
// away before the first line ends the run by SIGPIPE at that line, with
// nothing changed. The pipe's reader closes it at a line of the unpacker's
// (a wrapper of unrar-free that then waits for a go on a FIFO).
TEST_F(Commit, OutputThatCantBeWrittenLeavesTheStatus) {
    const std::string unrar = run_shell("command -v unrar").out;
    write_file(bin + "/unrar", "#!/bin/sh\n'" + unrar.substr(0, unrar.size() - 1) +
                                   "' \"$@\"; s=$?\n"
                                   "[ -z \"$QM_UNRAR_GO\" ] || { echo unpacker waiting; "
                                   "read go <\"$QM_UNRAR_GO\"; }\n"
                                   "exit $s\n");
    ASSERT_EQ(chmod((bin + "/unrar").c_str(), 0755), 0);
    const std::string fifo = t.file("go"), status = t.file("status");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
    const std::string run_it = installer(As::nobody);
    const std::string keep_status = "; echo $? >\"$QM_STATUS\"";
    struct Case {
        const char *name;
        std::string script;
        int status, error;
    } cases[] = {
        {"on /dev/full", run_it + " >/dev/full" + keep_status, 0, ENOSPC},
        {"closed", run_it + " >&-" + keep_status, 0, EBADF},
        {"a pipe closed after the unpacker's output",
         "{ QM_UNRAR_GO=\"$QM_FIFO\" " + run_it + keep_status +
             "; } | { while IFS= read -r l && [ \"$l\" != 'unpacker waiting' ]; do :; done; "
             "exec <&-; echo go >\"$QM_FIFO\"; }",
         0, EPIPE},
        {"a pipe closed before the first line",
         "{ read go <\"$QM_FIFO\"; " + run_it + keep_status +
             "; } | { exec <&-; echo go >\"$QM_FIFO\"; }",
         128 + SIGPIPE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reset());
        ::unlink(status.c_str());
        keep(home, dest);
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = environment(home);
        opt.env.insert(opt.env.end(), {"QM_FIFO=" + fifo, "QM_STATUS=" + status});
        auto r =
            run_process({"sh", "-c", c.script, install_path, "--batch", "--dest=" + dest}, opt);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(status), std::to_string(c.status) + "\n") << r.err;
        if (c.status != 0) {
            expect_unchanged(home, dest);
            continue;
        }
        EXPECT_NE(r.err.find("install: error writing output: " + std::string(strerror(c.error)) +
                             "; the report was: " + success + "\n"),
                  std::string::npos)
            << r.err;
        expect_installed(dest, home);
    }
}

// A move that fails among the renames, at each member in turn (a folder
// that is not empty stands at its name in ~/.quillmate): status 3, the
// report names every step done before it, member by member, the record
// lists exactly the members put in place, and the old reader in the
// destination is as it was, with no temporary name beside it.
TEST_F(Commit, MoveFailingAtEachMemberNamesTheStepsDone) {
    const std::map<std::string, std::string> extra = {
        {"a.txt", "first\n"}, {"b.txt", "second\n"}, {"c.txt", "third\n"}};
    write_archive(dist + "/quillma.rar", extra);
    std::map<std::string, std::string> content = extra;
    content["language.eng"] = "english\n";
    content["language.fin"] = "finnish\n";
    // The members that go into ~/.quillmate, in the archive's order.
    const std::vector<std::string> members = {"a.txt", "b.txt", "c.txt", "language.eng",
                                              "language.fin"};
    for (size_t k = 0; k < members.size(); k++) {
        const std::string &failing = members[k];
        SCOPED_TRACE(failing);
        ASSERT_NO_FATAL_FAILURE(reset());
        ASSERT_EQ(run_shell("rm -f '" + q + "/" + failing + "' && mkdir -p '" + q + "/" + failing +
                            "/full'")
                      .status,
                  0);
        give_to_nobody(q);
        keep(home, dest);
        auto r = run(As::nobody, {"--batch", "--dest=" + dest}, home);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        std::string done = "colors.cfg renamed to colors.bak, language.dat renamed to language.bak";
        std::vector<std::string> placed;
        for (size_t i = 0; i < k; i++) {
            done += ", " + members[i] + " put in ~/.quillmate";
            placed.push_back(q + "/" + members[i]);
        }
        if (k > 0)
            done += ", the record of that written";
        EXPECT_EQ(last_line(r.out), "Installation incomplete: " + failing +
                                        " could not be put in ~/.quillmate: " + strerror(EISDIR) +
                                        "; done: " + done);
        for (size_t i = 0; i < k; i++)
            EXPECT_EQ(read_file(q + "/" + members[i]), content[members[i]]) << members[i];
        if (k == 0) {
            EXPECT_FALSE(exists(q + "/installed.sha256"));
        } else {
            EXPECT_EQ(recorded_paths(q + "/installed.sha256"), placed);
            expect_record_true(home);
        }
        EXPECT_EQ(snapshot(dest), dest_before);
        EXPECT_EQ(private_folders(q), std::vector<std::string>{});
    }
}

// A umask that takes the owner's own rights (0277, 0777) takes none of what
// the run makes from him: the run installs, a new ~/.quillmate is 0700
// under any umask however it comes to be made (also as the parent of the
// destination), and the next run, under the usual umask, works as well.
TEST_F(Commit, UmasksThatTakeTheOwnersRightsStillInstall) {
    int n = 0;
    for (const std::string d : {"~/bin", "~/.quillmate/bin"}) {
        for (const char *mask : {"0277", "0777", "022"}) {
            SCOPED_TRACE(d + " under umask " + mask);
            const std::string h = t.file("home" + std::to_string(n++)), at = h + d.substr(1);
            ASSERT_NO_FATAL_FAILURE(fresh_home(h));
            for (const char *m : {mask, "022"}) {
                auto r = run(As::nobody, {"--batch", "--dest=" + d}, h, {},
                             "sh -c 'umask " + std::string(m) + "; exec \"$0\" \"$@\"' ");
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(last_line(r.out), success);
                EXPECT_EQ(mode_of(h + "/.quillmate"), 0700u) << "after the run under " << m;
                EXPECT_EQ(mode_of(at + "/qml"), 0770u);
                expect_installed(at, h);
            }
        }
    }
}

// A run that installs nothing leaves nothing it made, whatever the umask:
// the destination's new folders and a new ~/.quillmate are gone again, the
// folders that were there stay as they were. It ends on an archive that is
// refused (status 2), or by Ctrl-C at the full screen's "Press any key".
TEST_F(Commit, RunThatInstallsNothingLeavesNoFolderItMade) {
    const std::string fresh = t.file("fresh"), shared = t.file("shared");
    ASSERT_NO_FATAL_FAILURE(fresh_home(fresh));
    ASSERT_EQ(mkdir((fresh + "/pre").c_str(), 0755), 0);
    ASSERT_EQ(chown((fresh + "/pre").c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string good = read_file(dist + "/quillma.rar");
    struct Where {
        const char *name;
        std::string home, dest, typed; // typed: the destination as given
        std::string around;            // the folder the destination's new folders go in
    } wheres[] = {
        {"new folders in an old one", fresh, fresh + "/pre/new/bin", "~/pre/new/bin",
         fresh + "/pre"},
        {"a new ~/.quillmate as its parent", fresh, fresh + "/.quillmate/bin", "~/.quillmate/bin",
         fresh},
        {"outside the home, ~/.quillmate there", home, shared + "/new/bin", shared + "/new/bin",
         shared},
    };
    for (const auto &w : wheres) {
        for (const std::string mask : {"022", "0277"}) {
            const std::string umask = "umask " + mask + "; exec ";
            SCOPED_TRACE(std::string(w.name) + ", umask " + mask);
            // The batch run, on an archive that is refused.
            keep(w.home, w.around);
            write_file(dist + "/quillma.rar", "this is no archive\n");
            auto r = run(As::nobody, {"--batch", "--dest=" + w.typed}, w.home, {},
                         "sh -c '" + umask + "\"$0\" \"$@\"' ");
            write_file(dist + "/quillma.rar", good);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(last_line(r.out).rfind("quillma.rar is damaged (", 0), 0u) << r.out;
            expect_unchanged(w.home, w.around);
            // The full screen, ended by Ctrl-C once the destination is made.
            auto term =
                screen(w.home, {}, {"sh", "-c", umask + become_nobody + "\"$0\"", install_path});
            term->send(retype("/usr/local/bin", w.typed));
            ASSERT_TRUE(term->wait_text("Press any key to start unpacking files"))
                << term->screen();
            EXPECT_TRUE(exists(w.dest)) << "the destination was not made";
            EXPECT_TRUE(exists(w.home + "/.quillmate")) << "~/.quillmate was not made";
            term->send("\x03");
            ASSERT_TRUE(term->wait_exit(10000)) << term->screen();
            EXPECT_EQ(term->status(), 128 + SIGINT);
            expect_unchanged(w.home, w.around);
        }
    }
}

// The reader is 0770 inside the home of the user who installs it (~/bin,
// ~/.quillmate), for him and his group, and 0755 anywhere else (a shared
// folder, the default /usr/local/bin, here a scratch folder mounted there
// in a private mount namespace), for everyone to run; written by no one
// but its owner. So for root and for nobody alike.
TEST_F(Commit, ReaderModeFollowsTheDestination) {
    if (!can_unshare_mounts())
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string roots_home = t.file("root-home");
    ASSERT_NO_FATAL_FAILURE(stale_home(roots_home, As::root));
    const std::string on_usr_local = "unshare -m sh -c 'mount --make-rprivate / && "
                                     "mount --bind \"$QM_USRLOCAL\" /usr/local && "
                                     "exec \"$0\" \"$@\"' ";
    for (As who : {As::root, As::nobody}) {
        const std::string user = who == As::root ? "root" : "nobody";
        const std::string h = who == As::root ? roots_home : home;
        const std::string shared = t.file("shared-" + user), usrlocal = t.file("usrlocal-" + user);
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(usrlocal.c_str(), 0755), 0);
        if (who == As::nobody) {
            ASSERT_EQ(chown(usrlocal.c_str(), 65534, 65534), 0);
        }
        struct Case {
            const char *name;
            std::string dest; // empty: the default
            std::string at;   // where the reader goes
            mode_t mode;
        } cases[] = {
            {"~/bin", "~/bin", h + "/bin", 0770},
            {"~/.quillmate", "~/.quillmate", h + "/.quillmate", 0770},
            {"a shared folder", shared, shared, 0755},
            {"the default", "", usrlocal + "/bin", 0755},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(user + ", " + c.name);
            std::vector<std::string> args = {"--batch"};
            if (!c.dest.empty())
                args.push_back("--dest=" + c.dest);
            auto r =
                run(who, args, h, {"QM_USRLOCAL=" + usrlocal}, c.dest.empty() ? on_usr_local : "");
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(c.at + "/qml"), "reader\n");
            EXPECT_EQ(mode_of(c.at + "/qml"), c.mode);
        }
    }
}

} // namespace
