// blankvol_test -- runs blankvol and checks the header bytes, its diagnostics and statuses.
#include "proc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qmtest::lines_of;
using qmtest::read_file;
using qmtest::run_process;
using qmtest::run_shell;
using qmtest::TempDir;

namespace {

// The path is compiled in through TOOL_PATH. It leads each argument list and stands between single
// quotes in the shell commands, so a path holding a single quote would break those.
const std::string tool = TOOL_PATH;

// Names each parameterised case after its name field.
const auto by_name = [](const auto &info) { return info.param.name; };

// The header blankvol should write for a geometry, built byte by byte.
std::string header(int32_t h, int32_t s, int32_t c) {
    // The explicit length keeps the NUL after the six letters; built from the literal alone, the
    // string would stop before it.
    std::string out("KORVEX\0", 7);
    // The header size is spelled out as 128 instead of taken from hdimage.h, so a changed default
    // there shows up as a failing test.
    for (int32_t v : {h, s, c, int32_t{128}}) {
        // Going through unsigned makes the shifts plain byte picks for negative values too: -2
        // comes out as fe ff ff ff.
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((u >> (8 * i)) & 0xff);
    }
    // The magic and four fields take 7 + 4 * 4 = 23 bytes, which leaves 105 zeros up to 128.
    return out + std::string(105, '\0');
}

TEST(Blankvol, DefaultHeaderIsByteExact) {
    auto r = run_process({tool});
    // Written out by hand, not through header(), so that a mistake in that helper cannot hide
    // here: 0x04, 0x11, 0x28 and 0x80 are 4 heads, 17 sectors, 40 cylinders and 128 header bytes.
    const std::string want = std::string("KORVEX\0", 7) +
                             std::string("\x04\0\0\0\x11\0\0\0\x28\0\0\0\x80\0\0\0", 16) +
                             std::string(105, '\0');
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 128u);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "Pos now is 128\n");
}

struct GeometryCase {
    std::string name;
    std::vector<std::string> args;
    int32_t heads, sectors, cylinders;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
void PrintTo(const GeometryCase &c, std::ostream *os) {
    *os << c.name;
}

class BlankvolGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(BlankvolGeometry, WritesFieldsFromOptions) {
    const auto &c = GetParam();
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header(c.heads, c.sectors, c.cylinders));
    EXPECT_EQ(r.err, "Pos now is 128\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BlankvolGeometry,
    ::testing::Values(
        GeometryCase{"AllThree", {"-h", "16", "-s", "63", "-c", "1024"}, 16, 63, 1024},
        GeometryCase{"TSetsCylinders", {"-t", "100"}, 4, 17, 100},
        GeometryCase{"CSetsCylinders", {"-c", "100"}, 4, 17, 100},
        GeometryCase{"LastOfCAndTWins", {"-c", "10", "-t", "20"}, 4, 17, 20},
        GeometryCase{"LastOfTAndCWins", {"-t", "20", "-c", "10"}, 4, 17, 10},
        GeometryCase{"AttachedValues", {"-h4", "-s32", "-c7"}, 4, 32, 7},
        GeometryCase{"RepeatedLastWins", {"-h", "1", "-h", "2"}, 2, 17, 40},
        GeometryCase{"NoDigitsGivesZero", {"-s", "abc"}, 4, 0, 40},
        GeometryCase{"NegativeKept", {"-h", "-2"}, -2, 17, 40},
        GeometryCase{"SpaceSignAndTrailingText", {"-h", " \t+12x", "-s", "0"}, 12, 0, 40},
        GeometryCase{"NonOptionsIgnored", {"image.img", "-h", "8", "more"}, 8, 17, 40},
        // the digits are read in base 10 alone: no octal, no hexadecimal
        GeometryCase{
            "LeadingZeroAndHexAreDecimal", {"-h", "010", "-s", "0x3f", "-c", "-0x10"}, 10, 0, 0},
        GeometryCase{"HugeClampsHigh", {"-c", "99999999999"}, 4, 17, 2147483647},
        GeometryCase{"HugeClampsLow", {"-c", "-99999999999"}, 4, 17, INT32_MIN}),
    by_name);

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    // A part of getopt's own message; the program name in front of it depends on where the tool
    // lies, so it is not compared.
    std::string parser_says;
};
void PrintTo(const UsageCase &c, std::ostream *os) {
    *os << c.name;
}

class BlankvolUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BlankvolUsage, ParserMessageThenUnknownThenUsage) {
    const auto &c = GetParam();
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto l = lines_of(r.err);
    ASSERT_EQ(l.size(), 3u) << r.err;
    EXPECT_NE(l[0].find(c.parser_says), std::string::npos) << l[0];
    EXPECT_EQ(l[1], "Unknown option '?'");
    EXPECT_EQ(l[2], "blankvol [-h <heads>] [-s <sectors>] [-c|-t <cylinders>]");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BlankvolUsage,
    ::testing::Values(UsageCase{"UnknownLetter", {"-x"}, "invalid option -- 'x'"},
                      UsageCase{"UnknownAfterGood", {"-h", "4", "-x"}, "invalid option -- 'x'"},
                      UsageCase{"MissingValue", {"-h"}, "requires an argument -- 'h'"},
                      UsageCase{
                          "MissingLastValue", {"-c", "9", "-t"}, "requires an argument -- 't'"}),
    by_name);

struct FailCase {
    std::string name;
    std::string redirect;
    int err;
};
void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class BlankvolWriteFailure : public ::testing::TestWithParam<FailCase> {};

// Every piece fails: each is reported on a line of its own, nothing counts toward the
// position, and the run ends with status 1.
TEST_P(BlankvolWriteFailure, ReportsEachPieceAndFails) {
    const auto &c = GetParam();
    auto r = run_shell("'" + tool + "' -h 2 " + c.redirect);
    EXPECT_EQ(r.status, 1);
    auto l = lines_of(r.err);
    ASSERT_EQ(l.size(), 7u) << r.err;
    const std::string report = "WRITE ERROR: " + std::to_string(c.err) + ", *" + strerror(c.err) +
                               "* in file blankvol.cpp, line ";
    std::vector<int> at;
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(l[i].substr(0, report.size()), report) << l[i];
        std::string num = l[i].substr(report.size());
        ASSERT_FALSE(num.empty());
        ASSERT_EQ(num.find_first_not_of("0123456789"), std::string::npos) << l[i];
        at.push_back(std::stoi(num));
    }
    for (int i = 1; i < 6; i++)
        EXPECT_GT(at[i], at[i - 1]) << "each write statement has its own line";
    EXPECT_EQ(l[6], "Pos now is 0");
}

// /dev/full opens normally and refuses each write with ENOSPC, while >&- starts the tool with
// descriptor 1 closed, hence EBADF.
INSTANTIATE_TEST_SUITE_P(Outputs, BlankvolWriteFailure,
                         ::testing::Values(FailCase{"DeviceFull", ">/dev/full", ENOSPC},
                                           FailCase{"ClosedOutput", ">&-", EBADF}),
                         by_name);

struct LimitCase {
    std::string name;
    int limit;                      // largest file size allowed, in bytes
    std::vector<std::string> lines; // standard error, with each write error's line cut off
};
void PrintTo(const LimitCase &c, std::ostream *os) {
    *os << c.name;
}

class BlankvolFileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// A piece that goes out in part under a file size limit is reported on a line of its own,
// the position counts the bytes that went out, and the run ends with status 1. The signal
// for writing past the limit is ignored, so that a write at the limit fails with EFBIG.
TEST_P(BlankvolFileSizeLimit, ShortWriteFails) {
    const auto &c = GetParam();
    TempDir dir;
    std::string img = dir.file("img");
    auto r = run_shell("trap '' XFSZ; prlimit --fsize=" + std::to_string(c.limit) + " '" + tool +
                       "' >'" + img + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(img), header(4, 17, 40).substr(0, c.limit));
    auto l = lines_of(r.err);
    const std::string report = "WRITE ERROR: " + std::to_string(EFBIG) + ", *" + strerror(EFBIG) +
                               "* in file blankvol.cpp, line ";
    for (auto &line : l)
        if (line.compare(0, report.size(), report) == 0)
            line = "WRITE ERROR";
    EXPECT_EQ(l, c.lines) << r.err;
}

// At 100 bytes, 23 are gone before the fill, so 77 of its 105 fit. At 9, the magic takes 7 and the
// first field gets 2 of 4; the other three fields and the fill then fail outright, giving four
// write errors.
INSTANTIATE_TEST_SUITE_P(
    Limits, BlankvolFileSizeLimit,
    ::testing::Values(LimitCase{"InTheZeroFill",
                                100,
                                {"blankvol: short write: 77 of 105 bytes", "Pos now is 100"}},
                      LimitCase{"InAField",
                                9,
                                {"blankvol: short write: 2 of 4 bytes", "WRITE ERROR",
                                 "WRITE ERROR", "WRITE ERROR", "WRITE ERROR", "Pos now is 9"}}),
    by_name);

} // namespace
