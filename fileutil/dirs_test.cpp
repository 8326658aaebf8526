// dirs_test.cpp -- directory tests and path creation.
#include "files.h"
#include "proc.h"
#include "file_kit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Checks isdir, exists and mkpath against real directories inside a temporary one. Tables pair a
// name with the answer wanted, and the fixture builds the small tree those names refer to. Cases
// that depend on HOME or on the current directory go through fu::drive, which takes commands such
// as "isdir|~" and gives back one answer for each, because the file layer caches HOME in its own
// process. The last two tests cover directory permissions under an ordinary user and the exact
// name lengths at which isdir and mkpath refuse.
struct NameCase {
    std::string name; // relative names are taken inside the temp dir
    bool want;
};

// The empty name passes through unchanged so that isdir meets its root case, and an absolute one
// is not moved below the temp dir.
std::string in(const qmtest::TempDir &t, const std::string &name) {
    return name.empty() || name[0] == '/' ? name : t.file(name);
}

class DirTests : public ::testing::Test {
  protected:
    void SetUp() override {
        qmtest::write_file(t.file("file"), "x");
        // Only a directory goes into sub, so a search of it for files comes up empty.
        fu::make_dir(t.file("sub/inner"));
        fu::make_file(t.file("cfgdir/colors.cfg"), "");
    }
    // GoogleTest builds a new fixture object for each test, so directories made by one test are
    // not seen by the next.
    qmtest::TempDir t;
};

TEST_F(DirTests, IsdirTellsListableDirectories) {
    const std::vector<NameCase> cases = {
        {"", true},       {"/", true},        {"/tmp", true},         {"/tmp/", true},
        {"sub", true},    {"sub/", true},     {"sub/inner", true},    {"file", false},
        {"file/", false}, {"missing", false}, {"sub/missing", false}, {"su*", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isdir(in(t, c.name).c_str()), c.want) << c.name;
    }
}

TEST_F(DirTests, ExistsFindsFilesButNotDirectories) {
    // "FILE" is true because letters match without case. "*" is true through the plain file alone,
    // as directories are skipped under A_FILES.
    const std::vector<NameCase> cases = {
        {"file", true},         {"FILE", true},          {"sub", false}, {"missing", false},
        {"cfgdir/*.cfg", true}, {"cfgdir/*.dat", false}, {"*", true},    {"sub/*", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exists(in(t, c.name).c_str()), c.want) << c.name;
    }
}

TEST_F(DirTests, MkpathCreatesEachMissingDirectoryOnce) {
    // mkdir's 0755 is reduced by the umask, so it is fixed at 022 for the exact mode check and put
    // back before an assertion can leave the test.
    mode_t mask = umask(022);
    EXPECT_TRUE(mkpath(t.file("a/b/c/").c_str()));
    umask(mask);
    for (const auto &d : {"a", "a/b", "a/b/c"}) {
        struct stat st;
        ASSERT_EQ(stat(t.file(d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    qmtest::write_file(t.file("a/b/c/keep"), "k");
    EXPECT_TRUE(mkpath(t.file("a/b/c").c_str()));
    // Doubled slashes and "." give partial paths such as "a/" and "a//b/.", which can be listed
    // already, so mkdir is not called for them.
    EXPECT_TRUE(mkpath(t.file("a//b/./c/").c_str()));
    EXPECT_EQ(qmtest::read_file(t.file("a/b/c/keep")), "k");
    EXPECT_TRUE(mkpath(""));
    // The lone '/' is dropped as a trailing one, leaving length 0 as for the empty path: the loop
    // does not run and the result is true.
    EXPECT_TRUE(mkpath("/"));
}

TEST_F(DirTests, MkpathStopsAtAPlainFile) {
    // It fails at "file" itself: mkdir reports EEXIST, but stat shows no directory, so x is not
    // tried.
    EXPECT_FALSE(mkpath(t.file("file/x").c_str()));
    EXPECT_FALSE(mkpath(t.file("file/x/y").c_str()));
    EXPECT_TRUE(fu::is_file(t.file("file")));
    EXPECT_FALSE(mkpath("/etc/passwd/x"));
}

TEST(MkpathHome, FollowsTheTildeRuleAndFailsWithoutHome) {
    qmtest::TempDir t;
    // The driver starts in the temp dir, so a directory literally named "~" would show up in the
    // emptiness check below.
    auto unset = fu::drive({"mkpath|~/.quillmate", "isdir|~"}, {}, {"HOME"}, t.path());
    EXPECT_EQ(unset, (std::vector<std::string>{"0", "0"}));
    EXPECT_TRUE(std::filesystem::is_empty(t.path()));
    auto set = fu::drive({"mkpath|~/.quillmate", "isdir|~/.quillmate", "exists|~/.quillmate"},
                         {"HOME=" + t.path()});
    EXPECT_EQ(set, (std::vector<std::string>{"1", "1", "0"}));
    EXPECT_TRUE(fu::is_dir(t.file(".quillmate")));
    auto rel = fu::drive({"mkpath|rel/x/", "isdir|rel/x"}, {"HOME=" + t.path()}, {}, t.path());
    EXPECT_EQ(rel, (std::vector<std::string>{"1", "1"}));
    EXPECT_TRUE(fu::is_dir(t.file("rel/x")));
}

// A directory that may be written and entered but not read can't be listed:
// for an ordinary user isdir is false and mkpath through it fails.
// A directory that can't be listed (mode 0711, as shared hosts give the
// parents of homes) is no directory to isdir, yet mkpath goes through it:
// it is there all the same.
TEST(Unprivileged, UnreadableDirectoryIsNoDirectoryButExists) {
    qmtest::TempDir t;
    // The ordinary user must be able to enter the temp dir, or the calls below would fail for
    // another reason.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    fu::make_dir(t.file("open"));
    fu::make_dir(t.file("locked"));
    fu::make_dir(t.file("locked/home"));
    ASSERT_EQ(chmod(t.file("locked/home").c_str(), 0777), 0);
    ASSERT_EQ(chmod(t.file("locked").c_str(), 0711), 0);
    ASSERT_EQ(chmod(t.file("open").c_str(), 0777), 0);
    std::string locked = t.file("locked"), open = t.file("open");
    // The chain stops at the first false, so 1 means that all five calls answered as wanted. The
    // last mkpath gets through locked but fails to create sub, as mode 0711 gives others no write
    // permission.
    int r = fu::as_nobody([&] {
        return isdir(open.c_str()) && mkpath((open + "/made").c_str()) && !isdir(locked.c_str()) &&
               mkpath((locked + "/home/.quillmate/").c_str()) && !mkpath((locked + "/sub").c_str());
    });
    ASSERT_NE(r, -1) << "the child could not run as an ordinary user";
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(fu::is_dir(t.file("open/made")));
    EXPECT_TRUE(fu::is_dir(t.file("locked/home/.quillmate")));
    EXPECT_FALSE(fu::is_dir(t.file("locked/sub")));
}

// isdir counts the name as given, 251 characters (252 with a trailing '/');
// mkpath counts the expanded path, 251 characters without a trailing '/'.
TEST(NameLimits, IsdirAndMkpathAt251Characters) {
    qmtest::TempDir t;
    size_t b = t.path().size();
    std::string at = fu::long_path(t.path(), 251, 'i');
    fu::make_dir(at.substr(0, 250));
    fu::make_dir(at);
    // The longer directory exists too, so a refusal can only come from its length.
    fu::make_dir(at + "x");
    // "~" stands for b characters: these names are 251 and 252 long as given.
    std::string tat = "~" + fu::long_path(t.path(), 251 + b - 1, 'j').substr(b);
    fu::make_dir(t.path() + tat.substr(1));
    fu::make_dir(t.path() + tat.substr(1) + "x");
    std::string home = "HOME=" + t.path();
    auto isdirs = fu::drive({"isdir|" + at.substr(0, 250), "isdir|" + at, "isdir|" + at + "/",
                             "isdir|" + at + "x", "isdir|" + tat, "isdir|" + tat + "x"},
                            {home});
    EXPECT_EQ(isdirs, (std::vector<std::string>{"1", "1", "1", "0 toolong", "1", "0 toolong"}));

    std::string m = fu::long_path(t.path(), 251, 'm');
    std::string n = fu::long_path(t.path(), 252, 'n');
    // Written with '~' these names are shorter than 251 characters, but mkpath measures them
    // expanded, at 251 and 252.
    std::string tm = "~" + fu::long_path(t.path(), 251, 'k').substr(b);
    std::string tn = "~" + fu::long_path(t.path(), 252, 'l').substr(b);
    auto made =
        fu::drive({"mkpath|" + m + "/", "mkpath|" + n, "mkpath|" + tm, "mkpath|" + tn}, {home});
    EXPECT_EQ(made, (std::vector<std::string>{"1", "0 toolong", "1", "0 toolong"}));
    EXPECT_TRUE(fu::is_dir(m));
    EXPECT_TRUE(fu::is_dir(t.path() + tm.substr(1)));
    // Refused before anything was made.
    for (const auto &e : std::filesystem::directory_iterator(t.path())) {
        // The filler letters tell the paths apart: 'n' and 'l' belong to the two refused ones.
        char first = e.path().filename().string()[0];
        EXPECT_TRUE(first != 'n' && first != 'l') << e.path();
    }
}

} // namespace
