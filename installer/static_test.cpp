// static_test.cpp -- the distribution's installer on a Linux that holds
// nothing it could lean on: an empty root in a private mount namespace with
// the installer, the archive, a static shell, the real unpacker with its
// libraries in a folder of their own (started through their own loader), a
// terminal description and /etc/passwd. No shared library lies where the
// installer could find one, and no locale at all is installed.
//
// The installer run is the statically linked one of this build, or the one
// $QM_STATIC_INSTALL names (the distribution archive's test gives it the
// archive's).
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proc.h"
#include "signing_kit.h"
#include "term.h"
#include "unpacker_kit.h"

using namespace qmtest;

namespace {

std::string installer() {
    const char *p = getenv("QM_STATIC_INSTALL");
    return p && *p ? p : STATIC_INSTALL_PATH;
}

const std::string DELETE = "\x1b[3~", LEFT = "\x1b[D", BS = "\x7f";
const std::string PROMPT = "Directory where to install Quillmate executable:";

// A command that must work, run on the host.
void must(const std::string &cmd) {
    auto r = run_shell(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.out << r.err;
}

// Our own mount namespace, once per process: the roots' mounts never reach
// the host's.
bool private_mounts() {
    static int done = -1;
    if (done < 0)
        done = geteuid() == 0 && can_unshare_mounts() && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done == 1;
}

// An empty root on a file system of its own, with /dev/null in it.
class EmptyRoot {
  public:
    EmptyRoot() {
        ok = mount("qmroot", dir.path().c_str(), "tmpfs", 0, "mode=0755") == 0;
        if (!ok)
            return;
        ::mkdir(path("/dev").c_str(), 0755);
        write_file(path("/dev/null"), "");
        ok = mount("/dev/null", path("/dev/null").c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~EmptyRoot() {
        umount2(path("/dev/null").c_str(), MNT_DETACH);
        umount2(dir.path().c_str(), MNT_DETACH);
    }
    std::string path(const std::string &inside) const {
        return dir.path() + inside;
    }
    const std::string &root() const {
        return dir.path();
    }
    bool ok = false;

  private:
    TempDir dir;
};

// The terminal descriptions the root gets, by their paths in a terminfo folder.
const char *const descriptions[] = {"x/xterm", "v/vt100", "l/linux"};

// Where the host keeps a description; empty when it has none.
std::string host_description(const std::string &name) {
    for (const char *d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::string p = std::string(d) + "/" + name;
        if (exists(p))
            return p;
    }
    return "";
}

// The distribution and the system around it: the installer, the archive and
// its checksum in /dist; busybox's static sh as /bin/sh; the real unrar in
// /opt/unrar with every library it needs and its loader, started by
// /bin/unrar; root's account with the home /home/root.
void fill_root(const EmptyRoot &r) {
    const std::string R = "'" + r.root() + "'";
    must("mkdir -p " + R + "/dist " + R + "/bin " + R + "/etc " + R + "/home/root " + R +
         "/opt/unrar/lib");
    must("cp '" + installer() + "' " + R + "/dist/install");
    must("cp '" DEMO_ARCHIVE "' " + R + "/dist/quillma.rar");
    must("cd " + R + "/dist && sha256sum quillma.rar > quillma.sha256");
    sign_file(r.root() + "/dist/quillma.sha256");
    must("cp \"$(command -v busybox)\" " + R + "/bin/sh");
    must("u=$(command -v unrar) && cp \"$u\" " + R +
         "/opt/unrar/unrar && "
         "for f in $(ldd \"$u\" | grep -o '/[^ ]*'); do cp -L \"$f\" " +
         R + "/opt/unrar/lib/ || exit 1; done");
    std::string loader = run_shell("ldd \"$(command -v unrar)\" | grep -o '/[^ ]*ld-linux[^ ]*' | "
                                   "xargs basename")
                             .out;
    while (!loader.empty() && loader.back() == '\n')
        loader.pop_back();
    ASSERT_FALSE(loader.empty());
    write_file(r.path("/bin/unrar"),
               "#!/bin/sh\nexec /opt/unrar/lib/" + loader +
                   " --library-path /opt/unrar/lib /opt/unrar/unrar \"$@\"\n");
    ASSERT_EQ(chmod(r.path("/bin/unrar").c_str(), 0755), 0);
    write_file(r.path("/etc/passwd"), "root:x:0:0:root:/home/root:/bin/sh\n");
}

// Where the root holds the description of xterm, and what the environment
// says of it.
struct Place {
    const char *name;
    const char *dir;      // the folder that gets the descriptions
    bool empty_usr_share; // an empty /usr/share/terminfo beside it
    bool tmp;             // a /tmp in the root
    bool foreign_locales; // locale files of another C library version
    std::vector<std::string> env;
};

void PrintTo(const Place &p, std::ostream *os) {
    *os << p.name;
}

const Place places[] = {
    {"UsrShare", "/usr/share/terminfo", false, true, false, {}},
    {"ForeignLocales", "/usr/share/terminfo", false, false, true, {}},
    {"EtcOnly", "/etc/terminfo", true, false, false, {}},
    {"LibOnly", "/lib/terminfo", true, false, false, {}},
    {"TerminfoVariable", "/term", false, false, false, {"TERMINFO=/term"}},
    {"HomeTerminfo", "/home/root/.terminfo", false, false, false, {}},
    {"TerminfoDirs", "/opt/b", false, false, false, {"TERMINFO_DIRS=/opt/a:/opt/b"}},
};

class Standalone : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!private_mounts())
            GTEST_SKIP() << "needs root and private mount namespaces";
        ASSERT_FALSE(host_description("x/xterm").empty()) << "no description of xterm here";
        ASSERT_TRUE(root.ok) << "could not make the root: " << strerror(errno);
        ASSERT_NO_FATAL_FAILURE(fill_root(root));
        // The unpacker's libraries are the only ones, out of the loader's way.
        auto libs = run_shell("cd '" + root.root() +
                              "' && find . -name '*.so*' ! -path './opt/unrar/lib/*'");
        ASSERT_EQ(libs.out, "");
    }

    // Gives the root the descriptions where the place says.
    void put_descriptions(const Place &p) {
        if (p.empty_usr_share)
            must("mkdir -p '" + root.path("/usr/share/terminfo") + "'");
        if (p.tmp)
            must("mkdir -m 1777 '" + root.path("/tmp") + "'");
        // The locale named and C.UTF-8, each in a format the C library does
        // not know: this one's files with another magic number, as another
        // version of the library would write them.
        if (p.foreign_locales)
            for (const char *name : {"en_US.utf8", "C.utf8"}) {
                std::string dir = root.path("/usr/lib/locale/") + name;
                must("mkdir -p '" + dir + "' && cp /usr/lib/locale/C.utf8/LC_CTYPE '" + dir +
                     "/' && printf '\\001\\002\\003\\004' | dd of='" + dir +
                     "/LC_CTYPE' conv=notrunc status=none");
            }
        for (const char *name : descriptions) {
            std::string from = host_description(name), to = root.path(p.dir) + "/" + name;
            if (!from.empty())
                must("mkdir -p \"$(dirname '" + to + "')\" && cp '" + from + "' '" + to + "'");
        }
    }

    // The environment of a user in the root: a UTF-8 locale it does not hold.
    std::vector<std::string> env(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> e = {"PATH=/bin", "HOME=/home/root", "SHELL=/bin/sh",
                                      "LANG=en_US.UTF-8"};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    const std::vector<std::string> unset = {"LC_ALL",        "LC_CTYPE", "TERMINFO",
                                            "TERMINFO_DIRS", "LOCPATH",  "TMPDIR"};

    // The installer in the root, run in /dist (the folder holding the
    // archive) and exec'd directly, so that the harness sees it wait.
    std::vector<std::string> in_root(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {"unshare", "--root=" + root.root(), "--wd=/dist",
                                         "/dist/install"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The batch run in the root, with no terminal named.
    ProcResult batch(const std::vector<std::string> &args) const {
        ProcOptions opt;
        opt.env = env();
        opt.unset = unset;
        opt.unset.push_back("TERM");
        return run_process(in_root(args), opt);
    }

    // The full-screen run on a UTF-8 terminal of 80 by 25.
    std::unique_ptr<Term> start(const std::vector<std::string> &more = {}) {
        TermOptions opt;
        opt.argv = in_root({});
        opt.env = env(more);
        opt.unset = unset;
        return std::make_unique<Term>(opt);
    }

    EmptyRoot root;
};

// The destination typed at the prompt, with a letter typed in UTF-8.
const std::string DEST = "/home/root/b\xC3\xA4n";

// The whole installation on the screen: the title in UTF-8, the destination
// typed in UTF-8 and edited as characters, then Enter at every question
// (the unpacking's key, the language) until the installer ends.
void install_on_screen(Term &t) {
    ASSERT_TRUE(t.wait_text(PROMPT)) << t.screen();
    // The backdrop's stipple and the banner box's corner went out as UTF-8,
    // not as the terminal's line drawing.
    EXPECT_EQ(t.cell(1, 2).ch, 0x2592u);
    EXPECT_EQ(t.cell(5, 15).ch, 0x250Cu);
    EXPECT_NE(t.output().find("\xE2\x96\x92"), std::string::npos);
    EXPECT_NE(t.output().find("\xE2\x94\x8C"), std::string::npos);
    std::string keys;
    for (int i = 0; i < 20; i++)
        keys += DELETE;
    // Back over the "n", out with the letter and in with it again: in bytes
    // that would take half of it away and put a whole one beside the rest.
    t.send(keys + DEST + LEFT + BS + "\xC3\xA4");
    ASSERT_TRUE(t.settle());
    EXPECT_EQ(t.text(7, 7, 14), DEST);
    EXPECT_EQ(t.cursor_x(), 7 + 13);
    t.send("\r");
    for (int i = 0; i < 10 && !t.exited(); i++) {
        if (t.settle(30000))
            t.send("\r");
    }
    ASSERT_TRUE(t.wait_exit()) << t.screen();
    EXPECT_EQ(t.status(), 0) << t.after_endwin();
    EXPECT_NE(t.after_endwin().find("Installation successful."), std::string::npos)
        << t.after_endwin();
}

// The reader, where the installer put it, runs.
void expect_reader(const std::string &qml) {
    ASSERT_TRUE(exists(qml)) << qml;
    auto r = run_process({qml});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Quillmate"), std::string::npos) << r.out;
}

} // namespace

TEST_F(Standalone, IsStaticallyLinked) {
    auto r = run_process({"readelf", "-d", "-l", installer()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INTERP"), std::string::npos) << r.out;
}

// Unattended, with no terminal and no terminal description at all.
TEST_F(Standalone, BatchRunInstallsTheReader) {
    auto r = batch({"--batch", "--dest=/home/root/bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Installation successful."), std::string::npos) << r.out << r.err;
    expect_reader(root.path("/home/root/bin/qml"));
}

// A system without unrar, as nearly every one is by default: the installer
// unpacks the archive itself, unattended and on the screen.
TEST_F(Standalone, WithoutUnrarTheInstallerUnpacksItself) {
    must("rm -rf '" + root.path("/bin/unrar") + "' '" + root.path("/opt/unrar") + "'");
    auto r = batch({"--batch", "--dest=/home/root/bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n * Unpacking with the installer's own unpacker (no unrar found)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Installation successful."), std::string::npos) << r.out << r.err;
    expect_reader(root.path("/home/root/bin/qml"));
    must("rm -rf '" + root.path("/home/root/.quillmate") + "' '" + root.path("/home/root/bin") +
         "'");
    put_descriptions(places[0]);
    auto t = start({"TERM=xterm"});
    ASSERT_NO_FATAL_FAILURE(install_on_screen(*t));
    expect_reader(root.path(DEST + "/qml"));
}

// Users are found in the root's /etc/passwd: '~user' in the destination,
// and the owner a refusal names.
TEST_F(Standalone, UsersOfTheRootsAccountsFile) {
    write_file(root.path("/etc/passwd"), "root:x:0:0:root:/home/root:/bin/sh\n"
                                         "qmowner:x:4242:4242::/home/qmowner:/bin/sh\n");
    must("mkdir -p '" + root.path("/home/qmowner") + "'");
    auto r = batch({"--batch", "--dest=~qmowner/bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_reader(root.path("/home/qmowner/bin/qml"));
    ASSERT_EQ(chown(root.path("/home/root/.quillmate").c_str(), 4242, 4242), 0);
    r = batch({"--batch", "--dest=/home/root/bin"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Refusing to install: /home/root/.quillmate belongs to qmowner, not to "
                         "root\n"),
              std::string::npos)
        << r.out;
}

// With no description anywhere curses looks, the advice and status 1.
TEST_F(Standalone, NoTerminalDescriptionsAnywhere) {
    auto t = start();
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->status(), 1);
    EXPECT_EQ(t->output(), "\r\n/usr/share/terminfo does not exist - type:\r\n"
                           "ln -s /usr/lib/terminfo /usr/share/terminfo\r\n\r\n");
}

class Descriptions : public Standalone, public ::testing::WithParamInterface<Place> {};

// The full-screen installation with the description of xterm in each of
// the places curses reads, the others absent or empty.
TEST_P(Descriptions, FullScreenInstallation) {
    put_descriptions(GetParam());
    auto t = start(GetParam().env);
    ASSERT_NO_FATAL_FAILURE(install_on_screen(*t));
    expect_reader(root.path(DEST + "/qml"));
    // The character type was read from a private folder, gone at once.
    for (const char *dir : {"/tmp", "/home/root", "/dist"})
        for (const auto &name : names_in(root.path(dir)))
            EXPECT_EQ(name.find("ctype"), std::string::npos) << dir << "/" << name;
}

INSTANTIATE_TEST_SUITE_P(Places, Descriptions, ::testing::ValuesIn(places),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- names of users ----

// A name service module that answers every question with a user of its own.
const char fake_nss[] = R"(#include <nss.h>
#include <pwd.h>
static char name[] = "from-the-name-service", dir[] = "/nss", sh[] = "/bin/sh", x[] = "x";
static enum nss_status fill(struct passwd *pw, unsigned uid) {
    pw->pw_name = name; pw->pw_passwd = x; pw->pw_uid = uid; pw->pw_gid = 0;
    pw->pw_gecos = x; pw->pw_dir = dir; pw->pw_shell = sh;
    return NSS_STATUS_SUCCESS;
}
enum nss_status _nss_qmtest_getpwuid_r(unsigned uid, struct passwd *pw, char *b, unsigned long n, int *e) {
    return fill(pw, uid);
}
enum nss_status _nss_qmtest_getpwnam_r(const char *s, struct passwd *pw, char *b, unsigned long n, int *e) {
    return fill(pw, 4321);
}
)";

struct UserCase {
    const char *name;
    const char *passwd; // null: no /etc/passwd
    std::vector<std::string> args;
    int status;
    std::string out;
};

const UserCase user_cases[] = {
    {"NameOfRoot",
     "root:x:0:0:root:/root:/bin/sh\nann:x:1000:1000::/home/ann:/bin/sh\n",
     {"name", "0"},
     0,
     "root\n"},
    {"NameOfAnn",
     "root:x:0:0:root:/root:/bin/sh\nann:x:1000:1000::/home/ann:/bin/sh\n",
     {"name", "1000"},
     0,
     "ann\n"},
    {"UnknownIdAsNumber", "root:x:0:0:root:/root:/bin/sh\n", {"name", "4242"}, 0, "4242\n"},
    {"HomeOfAnn",
     "root:x:0:0:root:/root:/bin/sh\nann:x:1000:1000::/home/ann:/bin/sh\n",
     {"home", "ann"},
     0,
     "/home/ann\n"},
    {"HomeOfUnknown", "root:x:0:0:root:/root:/bin/sh\n", {"home", "nobody"}, 1, "unknown\n"},
    {"NoPasswdName", nullptr, {"name", "0"}, 0, "0\n"},
    {"NoPasswdHome", nullptr, {"home", "root"}, 1, "unknown\n"},
};

void PrintTo(const UserCase &c, std::ostream *os) {
    *os << c.name;
}

class Users : public ::testing::TestWithParam<UserCase> {};

// The static build reads /etc/passwd alone: a name service module that the
// host holds (here one that knows a user of its own) is never loaded, and a
// root without accounts gives numbers.
TEST_P(Users, FromPasswdOnly) {
    if (!private_mounts())
        GTEST_SKIP() << "needs root and private mount namespaces";
    EmptyRoot root;
    ASSERT_TRUE(root.ok);
    const UserCase &c = GetParam();
    must("mkdir -p '" + root.path("/etc") + "' '" + root.path("/lib") + "'");
    write_file(root.path("/nss.c"), fake_nss);
    must("gcc -shared -fPIC -nostdlib -o '" + root.path("/lib/libnss_qmtest.so.2") + "' '" +
         root.path("/nss.c") + "'");
    write_file(root.path("/etc/nsswitch.conf"), "passwd: qmtest files\n");
    if (c.passwd)
        write_file(root.path("/etc/passwd"), c.passwd);
    must("cp '" USERS_PROBE_PATH "' '" + root.path("/probe") + "'");
    std::vector<std::string> argv = {"unshare", "--root=" + root.root(), "/probe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Users, ::testing::ValuesIn(user_cases),
                         [](const auto &info) { return std::string(info.param.name); });
