// download_test.cpp -- the download as a user meets it, end to end with the
// real unpacker, the real signify-openbsd and the real install program: the
// signed list of the download's files checked before anything is asked, the
// installer's own bytes among them, the archive found beside the installer,
// versions replaced and downgraded, and an uninstall that finishes: --purge
// and the folders an installation made.
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"
#include "record_kit.h"
#include "signing_kit.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

const std::string not_signed =
    "quillma.sha256 is not signed by the Quillmate release key; download it again";

class Download : public Recorded {
  protected:
    // The download's folder as the release makes it: the installer (a copy
    // of the one built), the archive, a README and the manual page, listed
    // in quillma.sha256 and signed with the build's key.
    void whole_download() {
        ASSERT_EQ(run_shell(std::string("cp '") + install_path + "' '" + dist + "/install'").status,
                  0);
        write_file(dist + "/README", "Quillmate, the download's README\n");
        write_file(dist + "/install.1", ".TH INSTALL 1\n");
        ASSERT_EQ(run_shell("cd '" + dist +
                            "' && sha256sum install quillma.rar README install.1 > quillma.sha256")
                      .status,
                  0);
        sign_file(dist + "/quillma.sha256");
    }

    // The download's own installer, run in dir (the download's folder when
    // empty), in batch mode into dest.
    ProcResult run_own(const std::vector<std::string> &args, const std::string &where = "") {
        ProcOptions opt;
        opt.cwd = where.empty() ? dist : where;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"HOME=" + home, "PATH=" + bin + ":" + getenv("PATH")};
        std::vector<std::string> argv = {dist + "/install"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, opt);
    }
};

// The signed list as signify writes it is taken: the installation checks
// every file it names, the installer's own bytes too, and the log says by
// which key; --check names it as well. Each of these is refused with status
// 2 and nothing made: the list changed after it was signed, a signature by
// another key, a README or an installer of other bytes than the list says,
// a listed file gone. Without a signature the list is not used, which the
// log says, and only the archive's own checks are made.
TEST_F(Download, SignedListOfTheWholeDownload) {
    const std::string signed_line =
        " * quillma.sha256 is signed by the Quillmate release key " + build_key_number() + ".";
    struct Case {
        const char *name;
        std::function<void()> change;
        std::string last; // the last line of a batch run, empty for an installation
        std::string log;  // a line the log holds
    } cases[] = {
        {"as the release makes it", [] {}, "", signed_line},
        {"the list changed after signing",
         [&] { write_file(dist + "/quillma.sha256", read_file(dist + "/quillma.sha256") + "\n"); },
         not_signed, ""},
        {"signed by another key",
         [&] {
             make_key_pair(dir.file("other"));
             sign_file(dist + "/quillma.sha256", dir.file("other.sec"));
         },
         not_signed, ""},
        {"a README of other bytes", [&] { write_file(dist + "/README", "changed\n"); },
         "README is damaged (its SHA-256 does not match); download it again", ""},
        {"an installer of other bytes",
         [&] { ASSERT_EQ(run_shell("echo >> '" + dist + "/install'").status, 0); },
         "install is damaged (its SHA-256 does not match); download it again", ""},
        {"a listed file gone", [&] { ::unlink((dist + "/install.1").c_str()); },
         "install.1 is not in " + dist + ", though quillma.sha256 lists it; download it again", ""},
        {"no signature", [&] { ::unlink((dist + "/quillma.sha256.sig").c_str()); }, "",
         " * No quillma.sha256.sig: only quillma.rar's own checks are made."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_user();
        ASSERT_NO_FATAL_FAILURE(whole_download());
        c.change();
        const auto was = snapshot(dir.path());
        auto check = run_own({"--check"});
        auto r = run_own({"--batch", "--dest=" + dest});
        if (c.last.empty()) {
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(c.log + "\n"), std::string::npos) << r.out;
            EXPECT_NE(check.out.find(c.log + "\n"), std::string::npos) << check.out;
            EXPECT_EQ(last_line(r.out), "Installation successful.");
            continue;
        }
        EXPECT_EQ(check.status, 2) << check.out << check.err;
        EXPECT_EQ(check.out, c.last + "\n");
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.out, c.last + "\n") << "refused before anything else is said";
        EXPECT_EQ(snapshot(dir.path()), was);
    }
}

// The installer that runs is the one checked against the list, not a file
// of that name: another installer run in the download's folder is refused,
// the download's own goes on.
TEST_F(Download, TheInstallerThatRunsIsChecked) {
    ASSERT_NO_FATAL_FAILURE(whole_download());
    ASSERT_EQ(run_shell("echo >> '" + dist + "/install' && cd '" + dist +
                        "' && sha256sum install quillma.rar README install.1 > quillma.sha256")
                  .status,
              0);
    sign_file(dist + "/quillma.sha256");
    auto other = run({"--batch", "--dest=" + dest});
    EXPECT_EQ(other.status, 2) << other.out << other.err;
    EXPECT_EQ(other.out, "install is damaged (its SHA-256 does not match); download it again\n");
    auto own = run_own({"--batch", "--dest=" + dest});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
}

// The installer run from another folder finds the archive beside itself:
// the download's own files are checked there and the installation goes on.
TEST_F(Download, ArchiveBesideTheInstaller) {
    ASSERT_NO_FATAL_FAILURE(whole_download());
    const std::string elsewhere = dir.file("elsewhere");
    mkdir(elsewhere.c_str(), 0755);
    auto r = run_own({"--batch", "--dest=" + dest}, elsewhere);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" * quillma.sha256 is signed by the Quillmate release key"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dest + "/qml"), "reader 1\n");
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});
}

// An installation over another version says so, and a downgrade as one;
// the record then names the version installed, and --verify the version it
// checks.
TEST_F(Download, UpgradeAndDowngradeAreSaid) {
    const std::string now = QM_VERSION;
    struct Case {
        std::string was, line;
    } cases[] = {
        {"0.99a", " * Replacing Quillmate 0.99a with " + now},
        {"1.00", " * Replacing Quillmate 1.00 with " + now},
        {"1.01", " * Downgrading Quillmate 1.01 to " + now + ", an older version"},
        {"10.0", " * Downgrading Quillmate 10.0 to " + now + ", an older version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.was);
        fresh_user();
        ASSERT_EQ(install(dest).status, 0);
        std::string text = read_file(record);
        const std::string mark = "# Installed: Quillmate " + now + ",";
        text.replace(text.find(mark), mark.size(), "# Installed: Quillmate " + c.was + ",");
        write_file(record, text);
        auto v = run({"--verify"});
        EXPECT_EQ(lines_of(masked(v.out))[0], "Quillmate " + c.was + ", installed TIME:");
        auto r = install(dest);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\n" + c.line + "\n * Analyzing directory\n"), std::string::npos)
            << r.out;
        EXPECT_NE(read_file(record).find(mark), std::string::npos);
        v = run({"--verify"});
        EXPECT_EQ(lines_of(masked(v.out))[0], "Quillmate " + now + ", installed TIME:");
    }
    // The same version again says nothing of versions.
    auto r = install(dest);
    EXPECT_EQ(r.out.find("Quillmate " + now + " with"), std::string::npos) << r.out;
}

// --uninstall --purge removes, and names, the recorded files the user
// changed too; a recorded path that is no longer a regular file of the
// user's stays even so, and so does everything the record does not list.
TEST_F(Download, PurgeRemovesChangedFiles) {
    ASSERT_EQ(install(dest).status, 0);
    const std::string fin = q + "/language.fin", dat = q + "/language.dat";
    write_file(fin, "the user's own finnish\n");
    ASSERT_EQ(::unlink(dat.c_str()), 0);
    mkdir(dat.c_str(), 0700);
    auto r = run({"--uninstall", "--purge"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "removed " + fin + " (changed since it was installed)\nkept    " + dat +
                         ": no longer a file\nremoved " + dest + "/qml\nRemoval incomplete: kept " +
                         dat + "\n");
    EXPECT_FALSE(exists(fin));
    EXPECT_TRUE(exists(dat));
    EXPECT_EQ(read_file(q + "/mail.db"), "the user's mail\n");
    ASSERT_EQ(rmdir(dat.c_str()), 0);
    r = run({"--uninstall", "--purge"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(last_line(r.out), "Quillmate was removed.");
}

// The folders an installation made for the destination are recorded, and
// --uninstall removes each once it is empty, the deepest first; one that
// holds a file of the user's stays, with everything above it.
TEST_F(Download, FoldersTheInstallationMadeAreRemoved) {
    const std::string a = home + "/a", b = a + "/b", into = b + "/bin";
    for (bool users_file : {false, true}) {
        SCOPED_TRACE(users_file ? "a file of the user's in ~/a" : "nothing else in ~/a");
        fresh_user();
        ASSERT_EQ(run_shell("rm -rf '" + a + "'").status, 0);
        auto r = install("~/a/b/bin");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string text = read_file(record);
        for (const std::string &f : {into, b, a})
            EXPECT_NE(text.find("# Folder made: " + f + "\n"), std::string::npos) << text;
        EXPECT_EQ(check_record().status, 0);
        if (users_file)
            write_file(a + "/notes", "the user's\n");
        auto u = run({"--uninstall"});
        EXPECT_EQ(u.status, 0) << u.out << u.err;
        EXPECT_NE(u.out.find("removed " + into + "/qml\nremoved " + into + "\nremoved " + b + "\n" +
                             (users_file ? "" : "removed " + a + "\n") + "removed " + record +
                             "\n"),
                  std::string::npos)
            << u.out;
        EXPECT_EQ(exists(a), users_file);
        EXPECT_FALSE(exists(b));
    }
}

} // namespace
