// hooks_test.cpp -- the line editor's upper-casing, in the C locale and in
// one whose own rule differs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "hooks.h"
#include "locales.h"

using namespace qmtest;

namespace {

// Upper-cases each case in a buffer of its own and checks text and pointer.
void expect_strupr_cases(const char *locale) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"/usr/local/bin", "/USR/LOCAL/BIN"},
        {"", ""},
        {"a\xE4z", "A\xE4Z"},
        {"~/bin/\xC3\xA4i", "~/BIN/\xC3\xA4I"},
        {"@[`{09_", "@[`{09_"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        EXPECT_EQ(strupr(buf.data()), buf.data()) << locale << ": " << c.in;
        EXPECT_EQ(buf, c.out) << locale;
    }
}

TEST(Strupr, OnlyLettersAToZChange) {
    expect_strupr_cases("C");
}

// In this locale the C library's own rule leaves 'i' as it is.
TEST(Strupr, OnlyLettersAToZChangeWhateverTheLocaleSays) {
    const std::string locpath = turkish_locpath();
    if (locpath.empty())
        GTEST_SKIP() << "localedef could not build " << TURKISH;
    setenv("LOCPATH", locpath.c_str(), 1);
    ASSERT_TRUE(setlocale(LC_CTYPE, TURKISH));
    expect_strupr_cases(TURKISH);
    setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

} // namespace
