// paths_test.cpp -- the '~' rule, the home cache, the file wrappers and their name limits.
#include "files.h"
#include "proc.h"
#include "file_kit.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how '~' expands, when HOME is read, and what the file wrappers do with the result,
// including their length limits. Nearly all calls go through fu::drive as commands such as
// "open|~/a", because the home cache lasts as long as its process and each test needs its own
// HOME. Commands of one drive call share that process and the files on disk, so their order
// matters and a later answer may depend on an earlier command. The answers come back in the same
// order and are compared as text.
struct Expansion {
    std::string name;
    std::string want;
};

// Every case runs in a driver whose HOME is /h/me from the start.
TEST(TildeRule, ExpandsOnlyLoneTildes) {
    // A lone '~' is replaced in place and the slashes around it stay, so "x/~" becomes "x/" plus
    // "/h/me", with a double slash. In "~x", "x~" and "~user/x" the '~' has a neighbour other than
    // '/', so it is copied as it is.
    const std::vector<Expansion> cases = {
        {"~", "/h/me"},         {"~/", "/h/me/"},
        {"~/x", "/h/me/x"},     {"x/~", "x//h/me"},
        {"x/~/y", "x//h/me/y"}, {"a/~/b", "a//h/me/b"},
        {"~/~", "/h/me//h/me"}, {"~/.quillmate/colors.cfg", "/h/me/.quillmate/colors.cfg"},
        {"~x", "~x"},           {"x~", "x~"},
        {"x/~y", "x/~y"},       {"~user/x", "~user/x"},
        {"a~/b", "a~/b"},       {"", ""},
    };
    std::vector<std::string> cmds;
    for (const auto &c : cases) {
        cmds.push_back("home|" + c.name);
    }
    auto out = fu::drive(cmds, {"HOME=/h/me"});
    // The loop indexes out by case number, so a missing answer has to end the test here.
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(out[i], cases[i].want) << "name " << cases[i].name;
    }
}

TEST(TildeRule, HomeUnsetFailsOnlyNamesThatNeedIt) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("a"), "plain");
    // expand_home gives 1 for a missing HOME, and the wrappers returning int pass that on,
    // distinct from the -1 of a failed call; the ones returning pointers give null. A rename fails
    // if either of its names needs HOME.
    auto out = fu::drive({"home|~/a", "home|~", "home|a~", "home|/tmp/a", "open|~/a", "remove|~/a",
                          "stat|~", "chdir|~", "time|~", "rename|~/a|" + t.file("b"),
                          "rename|" + t.file("a") + "|~/b", "open|" + t.file("a"),
                          "open|" + t.file("missing")},
                         {}, {"HOME"});
    std::vector<std::string> want = {"null", "null", "a~", "/tmp/a", "null",     "1",   "1",
                                     "1",    "1",    "1",  "1",      "ok:plain", "null"};
    EXPECT_EQ(out, want);
    // The rename to ~/b had a usable source, so this shows that it gave up before touching the
    // disk.
    EXPECT_TRUE(fu::is_file(t.file("a")));
}

TEST(TildeRule, CacheKeepsFirstHomeAndLooksAgainWhileUnset) {
    // Set after a call with HOME unset: the next call sees it.
    auto late = fu::drive({"home|~/a", "setenv|/later", "home|~/a"}, {}, {"HOME"});
    EXPECT_EQ(late, (std::vector<std::string>{"null", "-", "/later/a"}));
    // Changed or removed after the first use: the first value stays.
    auto kept = fu::drive({"home|/no/tilde", "setenv|/other", "home|~/a", "unsetenv", "home|~"},
                          {"HOME=/first"});
    EXPECT_EQ(kept, (std::vector<std::string>{"/no/tilde", "-", "/first/a", "-", "/first"}));
}

TEST(FileWrappers, ApplyTheRuleThenMakeTheirCall) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("a"), "data");
    // The steps build on each other: after the rename ~/a is gone and ~/b takes its place, and the
    // second remove finds nothing left.
    auto out = fu::drive({"stat|~/a", "open|~/a", "rename|~/a|~/b", "stat|~/a", "time|~/b",
                          "chdir|~", "cwd", "remove|~/b", "remove|~/b", "chdir|~/missing"},
                         {"HOME=" + t.path()});
    std::vector<std::string> want = {"0", "ok:data", "0", "-1 ENOENT", "0",
                                     "0", t.path(),  "0", "-1 ENOENT", "-1 ENOENT"};
    EXPECT_EQ(out, want);
    EXPECT_FALSE(fu::is_file(t.file("a")));
    EXPECT_FALSE(fu::is_file(t.file("b")));
}

TEST(FileWrappers, FileTimeSetsBothTimes) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("f"), "x");
    EXPECT_EQ(fu::drive({"time|~/f"}, {"HOME=" + t.path()}), std::vector<std::string>{"0"});
    struct stat st;
    ASSERT_EQ(stat(t.file("f").c_str(), &st), 0);
    // The expected time lies far from the moment the file was written, so leaving the times alone
    // or setting them to now would be noticed.
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
}

// FileStat reports what a link points at: a folder for a link to one, a
// file's size for a link to it, and no entry for a link that leads nowhere.
TEST(FileWrappers, FileStatFollowsLinks) {
    qmtest::TempDir t;
    fu::make_dir(t.file("dir"));
    qmtest::write_file(t.file("file"), "12345");
    ASSERT_EQ(symlink(t.file("dir").c_str(), t.file("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(t.file("file").c_str(), t.file("filelink").c_str()), 0);
    ASSERT_EQ(symlink(t.file("nowhere").c_str(), t.file("dangling").c_str()), 0);
    struct stat st;
    ASSERT_EQ(FileStat(t.file("dirlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(FileStat(t.file("filelink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    errno = 0;
    EXPECT_EQ(FileStat(t.file("dangling").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fu::drive({"stat|~/dangling", "stat|~/filelink"}, {"HOME=" + t.path()}),
              (std::vector<std::string>{"-1 ENOENT", "0"}));
}

// The same name written from the root and through '~' (HOME is the temp dir).
std::string tilde(const qmtest::TempDir &t, const std::string &path) {
    // The path must begin with the temp dir. With a temp dir of 15 characters, a path of 1023 is
    // written in 1009 and expands to 1023 again.
    return "~" + path.substr(t.path().size());
}

// Names at, under and over the 1023 characters of the wrappers: the file one
// character longer exists too, so a cut name would open the wrong file.
TEST(NameLimits, WrappersTakeAtMost1023Characters) {
    qmtest::TempDir t;
    std::string at = fu::long_path(t.path(), 1023, 'p');
    std::string under = at.substr(0, 1022);
    fu::make_file(under, "under");
    fu::make_file(at, "at");
    fu::make_file(at + "x", "over");
    std::vector<std::string> cmds, want;
    // Three names in two forms with two commands each give twelve answers, in the order in which
    // want is filled below.
    for (const auto &name : {under, at, at + "x"}) {
        for (const auto &form : {name, tilde(t, name)}) {
            cmds.push_back("open|" + form);
            cmds.push_back("stat|" + form);
        }
    }
    for (const auto &r : {"ok:under", "ok:at"}) {
        want.insert(want.end(), {r, "0", r, "0"});
    }
    want.insert(want.end(), {"null toolong", "-1 ENAMETOOLONG", "null toolong", "-1 ENAMETOOLONG"});
    EXPECT_EQ(fu::drive(cmds, {"HOME=" + t.path()}), want);
    // The other single-name wrappers refuse the same way and touch nothing.
    auto out = fu::drive(
        {"remove|" + at + "x", "time|" + at + "x", "chdir|" + at + "x", "remove|" + tilde(t, at)},
        {"HOME=" + t.path()});
    // Had the long name been cut to 1023 characters, the first remove would have deleted the file
    // at, and the last would not have answered 0.
    EXPECT_EQ(out, (std::vector<std::string>{"-1 ENAMETOOLONG", "-1 ENAMETOOLONG",
                                             "-1 ENAMETOOLONG", "0"}));
    EXPECT_TRUE(fu::is_file(at + "x"));
    EXPECT_FALSE(fu::is_file(at));
}

TEST(NameLimits, FileRenameTakesAtMost511CharactersEach) {
    qmtest::TempDir t;
    std::string at = fu::long_path(t.path(), 511, 'r');
    std::string dest = fu::long_path(t.path(), 511, 'd');
    fu::make_file(at, "at");
    fu::make_file(at + "x", "over");
    // rename doesn't create directories, so the parent of the destination has to be there first.
    fu::make_dir(dest.substr(0, dest.rfind('/')));
    // The first two commands each have one name of 512 characters, which leaves no room for the
    // terminator in RENAMEBUF. The other three carry the file from at to dest, to u and to a name
    // of 510 characters, where its content is read back.
    auto out =
        fu::drive({"rename|" + at + "x|" + t.file("moved"), "rename|" + at + "|" + dest + "x",
                   "rename|" + tilde(t, at) + "|" + dest, "rename|" + dest + "|" + t.file("u"),
                   "rename|" + t.file("u") + "|" + tilde(t, dest.substr(0, 510))},
                  {"HOME=" + t.path()});
    EXPECT_EQ(out, (std::vector<std::string>{"-1 ENAMETOOLONG", "-1 ENAMETOOLONG", "0", "0", "0"}));
    EXPECT_FALSE(fu::is_file(t.file("moved")));
    EXPECT_TRUE(fu::is_file(at + "x"));
    EXPECT_EQ(qmtest::read_file(dest.substr(0, 510)), "at");
}

TEST(NameLimits, GetHomeWritesNoMoreThanTheBufferSize) {
    // "/h/me/ab" is 8 characters: it needs 9 bytes.
    auto out = fu::drive({"home|~/ab|9", "home|~/ab|8", "home|/h/me/ab|8", "home||1", "home||0"},
                         {"HOME=/h/me"});
    EXPECT_EQ(out, (std::vector<std::string>{"/h/me/ab", "null toolong", "null toolong", "",
                                             "null toolong"}));
}

} // namespace
