// dirsearch_test.cpp -- the wildcard matcher, the directory search and name lists.
#include "files.h"
#include "proc.h"
#include "file_kit.h"
#include "locales.h"

#include <algorithm>
#include <clocale>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

// The names of a directory in the order its stream gives them.
std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d)) {
        // The entries "." and ".." stay in the list: a search for "*.*" with A_DIRS matches them
        // too, and the tests compare the two lists as they are.
        names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// Every name a search reports, in its order.
std::vector<std::string> search(const std::string &path, unsigned mask) {
    std::vector<std::string> names;
    find_t f;
    if (_dos_findfirst(path.c_str(), mask, &f) == 0) {
        do {
            names.push_back(f.name);
        } while (_dos_findnext(&f) == 0);
    }
    // _dos_findnext leaves the stream open when it runs out of entries, so the close belongs here.
    // After a failed _dos_findfirst the record holds a null stream and the call does nothing.
    _dos_findclose(&f);
    return names;
}

// One pattern and one name, judged by both rules. The search accepts a name that goes on after the
// pattern is used up, while a name list wants the name used up too, so "abc" finds "abcdef" in a
// search but does not accept it in a list.
struct MatchCase {
    std::string pattern;
    std::string name;
    bool search;  // reported by the directory search
    bool compare; // accepted by compare_filenames
};

// A '*' jumps to the last '.' in what remains of the name, or to its end when there is none. So
// "*.cfg" lands on ".bak" in "colors.cfg.bak" and fails, and in "ab*c" the '*' takes "xc" and
// leaves nothing for the 'c'. A '?' or '.' at the end of the name passes without a character,
// which lets "abc?" and "abc." match "abc". For "*.*x" the search stops with a match at the second
// '*', but a list goes on and finds no 'x'.
const MatchCase match_cases[] = {
    {"*.*", "colors.cfg", true, true},
    {"*.*", "readme", true, true},
    {"*", "a.b.c", true, true},
    {"*.cfg", "COLORS.CFG", true, true},
    {"*.CFG", "colors.cfg", true, true},
    {"*.cfg", "colors.bak", false, false},
    {"*.cfg", "colors.cfg.bak", false, false},
    {"*.c", "a.b.c", true, true},
    {"?ab", "ab", false, false},
    {"a?c", "abc", true, true},
    {"abc?", "abc", true, true},
    {"ab*c", "abxc", false, false},
    {"ab*", "abxc", true, true},
    {"abc.", "abc", true, true},
    {"abc.", "abcd", false, false},
    {"abc", "abcdef", true, false},
    {"abc", "ab", false, false},
    {"*.*x", "a.b", true, false},
    {"*.c*", "x.cpp", true, true},
    {"a.*", "a", true, true},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of MatchCase.
void PrintTo(const MatchCase &c, std::ostream *os) {
    *os << "\"" << c.pattern << "\" against \"" << c.name << "\"";
}

class Matcher : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matcher, SearchAndListRules) {
    const MatchCase &c = GetParam();
    qmtest::TempDir t;
    // The directory holds this one file, and A_FILES skips "." and "..", so no other entry can
    // answer the search.
    qmtest::write_file(t.file(c.name), "");
    find_t f;
    int r = _dos_findfirst(t.file(c.pattern).c_str(), A_FILES, &f);
    EXPECT_EQ(r == 0, c.search);
    if (r == 0) {
        // The record gives the name as the directory spells it, not as the pattern does: "*.CFG"
        // reports "colors.cfg".
        EXPECT_STREQ(f.name, c.name.c_str());
        EXPECT_STREQ(f.pattern, c.pattern.c_str());
    }
    _dos_findclose(&f);
    EXPECT_EQ(compare_filenames(c.name.c_str(), c.pattern.c_str()), c.compare);
}

INSTANTIATE_TEST_SUITE_P(Examples, Matcher, ::testing::ValuesIn(match_cases));

// Case folds for a to z only, also in a locale whose own rule leaves 'i'
// alone; bytes above 127 match themselves alone.
TEST(MatcherLocale, FoldsLettersAToZOnlyWhateverTheLocaleSays) {
    const std::string locpath = qmtest::turkish_locpath();
    if (locpath.empty())
        GTEST_SKIP() << "localedef could not build " << qmtest::TURKISH;
    // LOCPATH has to be set before setlocale, which looks there for the locale's files.
    setenv("LOCPATH", locpath.c_str(), 1);
    ASSERT_TRUE(setlocale(LC_CTYPE, qmtest::TURKISH));
    qmtest::TempDir t;
    qmtest::write_file(t.file("bin.ini"), "");
    EXPECT_EQ(search(t.file("BIN.INI"), A_FILES), std::vector<std::string>{"bin.ini"});
    EXPECT_TRUE(compare_filenames("LINUX.INI", "*.ini"));
    EXPECT_TRUE(compare_filenames("\xC3\xA4i", "\xC3\xA4I"));
    // These are the UTF-8 bytes of a small and a capital a with diaeresis. Neither second byte
    // lies in a to z, so they are compared as they are, and A4 differs from 84.
    EXPECT_FALSE(compare_filenames("\xC3\xA4", "\xC3\x84"));
    // Locale and environment belong to the whole process, so both are put back for the tests that
    // run after this one.
    setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

// Every letter from a to z finds its name in the other case, in the search
// and in name lists; the characters just outside the two ranges of letters
// ('@' and '[' beside A to Z, '`' and '{' beside a to z) match only themselves.
TEST(CaseFold, EveryLetterMatchesInEitherCaseAndNothingBesideThem) {
    // The two spellings live in separate directories because in a shared one each search would
    // match both files and report two names.
    qmtest::TempDir lower, upper;
    for (char c = 'a'; c <= 'z'; c++) {
        qmtest::write_file(lower.file(std::string("quillma.") + c), "");
        qmtest::write_file(upper.file(std::string("QUILLMA.") + char(c - 'a' + 'A')), "");
    }
    for (char c = 'a'; c <= 'z'; c++) {
        const std::string lo = std::string("quillma.") + c;
        const std::string up = std::string("QUILLMA.") + char(c - 'a' + 'A');
        EXPECT_EQ(search(lower.file(up), A_FILES), std::vector<std::string>{lo}) << up;
        EXPECT_EQ(search(upper.file(lo), A_FILES), std::vector<std::string>{up}) << lo;
        EXPECT_TRUE(compare_filenames(lo.c_str(), up.c_str())) << lo;
        // The prefix "QUILLMA." is 8 characters long, so substr(8) is the last letter alone and
        // the pattern becomes, for example, "*.A".
        EXPECT_TRUE(compare_filenames(up.c_str(), ("*." + up.substr(8)).c_str())) << up;
        EXPECT_TRUE(compare_filenames(lo.c_str(), ("*." + up.substr(8)).c_str())) << lo;
    }
    // Each pair is 32 apart, the same distance as a capital and its small letter. A fold whose
    // range was one character too wide, or that just cleared that bit, would make the two equal.
    const std::pair<char, char> neighbours[] = {{'@', '`'}, {'[', '{'}};
    qmtest::TempDir odd;
    for (const auto &[a, b] : neighbours) {
        for (char c : {a, b}) {
            qmtest::write_file(odd.file(std::string("x") + c), "");
        }
    }
    for (const auto &[a, b] : neighbours) {
        const std::string na = std::string("x") + a, nb = std::string("x") + b;
        // All four names have the same length, so the prefix rule can't bring in a second one.
        EXPECT_EQ(search(odd.file(na), A_FILES), std::vector<std::string>{na});
        EXPECT_EQ(search(odd.file(nb), A_FILES), std::vector<std::string>{nb});
        EXPECT_FALSE(compare_filenames(na.c_str(), nb.c_str())) << na;
        EXPECT_FALSE(compare_filenames(nb.c_str(), na.c_str())) << nb;
    }
}

struct ListCase {
    std::string name;
    std::string patterns;
    bool want;
};

TEST(CompareFilenames, ListsOfPatternsLeaveTheListAsItWas) {
    // An empty list accepts every name, but an empty pattern inside a list accepts only the empty
    // name. The double blank in "x  abc" makes such a pattern, which "abc" fails before it matches
    // the next one; the blank at the end of "x " makes one that accepts "".
    const std::vector<ListCase> cases = {
        {"readme.txt", "*.doc *.txt", true},
        {"readme.txt", "*.doc", false},
        {"readme.txt", "", true},
        {"abc", "ab abc", true},
        {"abcdef", "abc", false},
        {"abc", "x  abc", true},
        {"abc", "abc ", true},
        {"", "x ", true},
        {"abc", "x y z", false},
        {"Colors.Cfg", "*.bak COLORS.CFG", true},
    };
    for (const auto &c : cases) {
        // The list is passed from a writable copy, so that a matcher that cut it at the blanks
        // would be caught by the comparison below.
        std::string list = c.patterns;
        EXPECT_EQ(compare_filenames(c.name.c_str(), list.data()), c.want)
            << c.name << " against \"" << c.patterns << "\"";
        EXPECT_EQ(list, c.patterns);
        // Comparing the strings covers only their size() characters; the terminator after them is
        // checked apart.
        EXPECT_EQ(list.c_str()[list.size()], '\0');
    }
}

// A directory with colors.cfg, a sub-directory x.cfg and language.dat.
class Masks : public ::testing::Test {
  protected:
    void SetUp() override {
        qmtest::write_file(t.file("colors.cfg"), "");
        qmtest::write_file(t.file("language.dat"), "");
        fu::make_dir(t.file("x.cfg"));
    }
    // The directory's own order, keeping only the given names.
    std::vector<std::string> in_order(const std::vector<std::string> &keep) {
        // The order of readdir is up to the file system, so the expected names can't be written
        // down in a fixed order and are taken from a fresh listing.
        std::vector<std::string> names;
        for (const auto &n : listing(t.path())) {
            if (std::find(keep.begin(), keep.end(), n) != keep.end()) {
                names.push_back(n);
            }
        }
        return names;
    }
    // GoogleTest builds a new fixture for each test, so the links one test adds are not there in
    // the next.
    qmtest::TempDir t;
};

TEST_F(Masks, MaskZeroSkipsDirectoriesAndMaskOneReportsThem) {
    EXPECT_EQ(search(t.file("*.cfg"), A_FILES), in_order({"colors.cfg"}));
    // A_DIRS adds directories to the files; it does not select directories alone.
    EXPECT_EQ(search(t.file("*.cfg"), A_DIRS), in_order({"colors.cfg", "x.cfg"}));
    EXPECT_EQ(search(t.file("*.*"), A_FILES), in_order({"colors.cfg", "language.dat"}));
    EXPECT_EQ(search(t.file("*.*"), A_DIRS), listing(t.path()));
    EXPECT_EQ(search(t.file("*.*"), A_DIRS).front(), listing(t.path()).front());
}

TEST_F(Masks, LinksAreJudgedByWhatTheyPointAt) {
    // This link leads to a directory, so A_FILES skips it like the directory itself. The dangling
    // one below can't be examined at all, which counts as not being a directory, and it is
    // reported.
    ASSERT_EQ(symlink(t.file("x.cfg").c_str(), t.file("link.cfg").c_str()), 0);
    ASSERT_EQ(symlink(t.file("nowhere").c_str(), t.file("dangling.cfg").c_str()), 0);
    EXPECT_EQ(search(t.file("*.cfg"), A_FILES), in_order({"colors.cfg", "dangling.cfg"}));
}

TEST_F(Masks, FindnextKeepsAnsweringOneAfterTheEnd) {
    find_t f;
    ASSERT_EQ(_dos_findfirst(t.file("colors.cfg").c_str(), A_FILES, &f), 0);
    EXPECT_EQ(_dos_findnext(&f), 1);
    EXPECT_EQ(_dos_findnext(&f), 1);
    // Reaching the end does not end the search: the stream stays open until _dos_findclose sets it
    // to null, after which _dos_findnext answers 1 without reading.
    EXPECT_NE(f.dir, nullptr);
    EXPECT_EQ(_dos_findclose(&f), 0);
    EXPECT_EQ(f.dir, nullptr);
    EXPECT_EQ(_dos_findnext(&f), 1);
    EXPECT_EQ(_dos_findclose(&f), 0);
}

TEST_F(Masks, NothingFoundLeavesTheRecordClosed) {
    // The paths fail in different ways: a missing directory, no matching entry, a file used as a
    // directory, and a directory that A_FILES skips.
    for (const auto &path : {t.file("missing/*.*"), t.file("*.none"), t.file("colors.cfg/*"),
                             t.file("x.cfg"), std::string("/nonexistent-dir-qm/*")}) {
        find_t f;
        // A caller's record may hold anything before the search. The junk pointer shows that
        // _dos_findfirst clears the field itself, also on failure; otherwise _dos_findclose would
        // hand it to closedir.
        f.dir = reinterpret_cast<DIR *>(1);
        EXPECT_EQ(_dos_findfirst(path.c_str(), A_FILES, &f), 1) << path;
        EXPECT_EQ(f.dir, nullptr) << path;
        EXPECT_EQ(_dos_findclose(&f), 0);
    }
}

// A plain name is a prefix in the search: the first entry that starts with
// it, in the directory's order, is the one reported.
TEST(SearchPrefix, PlainNameFindsTheFirstEntryItBegins) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("abcdef"), "");
    qmtest::write_file(t.file("abc"), "");
    // Whichever of the two files the directory gives first is the answer, since the search has no
    // preference for the exact name.
    auto want = [&] {
        for (const auto &n : listing(t.path())) {
            if (n == "abc" || n == "abcdef") {
                return n;
            }
        }
        return std::string();
    }();
    find_t f;
    ASSERT_EQ(_dos_findfirst(t.file("ABC").c_str(), A_FILES, &f), 0);
    EXPECT_EQ(f.name, want);
    _dos_findclose(&f);
    EXPECT_FALSE(compare_filenames("abcdef", "abc"));
}

TEST(SearchPaths, RootCurrentAndHomeDirectories) {
    qmtest::TempDir t;
    fu::make_file(t.file(".quillmate/colors.cfg"), "");
    fu::make_file(t.file(".quillmate/language.dat"), "");
    fu::make_file(t.file("work/a.cfg"), "");
    // The first mask has no '/', so it searches the current directory, where only a.cfg matches;
    // the other two depend on HOME.
    auto out = fu::drive({"find|*.cfg|0", "find|~/.quillmate/*.cfg|0", "find|~/.quillmate/*.*|1"},
                         {"HOME=" + t.path()}, {}, t.file("work"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "a.cfg");
    EXPECT_EQ(out[1], "colors.cfg");
    std::vector<std::string> got, all = listing(t.file(".quillmate"));
    std::stringstream ss(out[2]);
    for (std::string n; ss >> n;) {
        got.push_back(n);
    }
    EXPECT_EQ(got, all);
    // A pattern directly below the root searches the root directory.
    auto root = search("/tmp", A_DIRS);
    // The pattern "tmp" is a prefix here too, so other entries of the root may be reported beside
    // it, and the test only asks that "tmp" is among them.
    EXPECT_NE(std::find(root.begin(), root.end(), "tmp"), root.end());
}

TEST(NameLimits, SearchPathOf1023AndPatternOf255Characters) {
    qmtest::TempDir t;
    std::string at = fu::long_path(t.path(), 1023, 's');
    fu::make_file(at, "");
    // With the terminator, 1023 characters just fill PATHBUF; this name is one longer, so its
    // search must be refused although the file exists.
    fu::make_file(at + "x", "");
    std::string last255(255, 'n');
    fu::make_file(t.file(last255), "");
    std::string tail = at.substr(at.rfind('/') + 1);
    std::string home = "HOME=" + t.path();
    // The '~' forms are shorter as written but expand to the same lengths, which shows that the
    // limit holds for the expanded path. For the last component the limit is 255: the full name
    // plus '*' makes 256 and is refused, while 254 characters plus '?' make 255 and still find the
    // file.
    auto out = fu::drive({"find|" + at + "|0", "find|~" + at.substr(t.path().size()) + "|0",
                          "find|" + at + "x|0", "find|~" + at.substr(t.path().size()) + "x|0",
                          "find|" + t.file(last255) + "|0", "find|~/" + last255 + "*|0",
                          "find|" + t.file(last255.substr(1)) + "?|0"},
                         {home});
    // The plain name is a prefix of both files; their order is the directory's.
    for (auto &line : out) {
        if (line == tail + "x " + tail) {
            line = tail + " " + tail + "x";
        }
    }
    EXPECT_EQ(out, (std::vector<std::string>{tail + " " + tail + "x", tail + " " + tail + "x",
                                             "none toolong", "none toolong", last255,
                                             "none toolong", last255}));
}

} // namespace
