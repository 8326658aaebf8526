// mkrar_test -- checks the demo archive and mkrar's archives against the system's unrar
// (and bsdtar for the stored permissions), and the demo language files' line counts.
#include "proc.h"
#include "unpacker_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using qmtest::have_peer;
using qmtest::read_file;
using qmtest::run_process;
using qmtest::run_shell;
using qmtest::TempDir;
using qmtest::write_file;

namespace {

// The upper-case names are macros that the build must define as string literals. MKRAR_PATH is
// also used directly in an expected error text below, since getopt prints the path the program was
// started with.
const std::string mkrar = MKRAR_PATH;
const std::string qml = QML_PATH;
const std::string demo_archive = DEMO_ARCHIVE;
const std::string source_dir = DEMO_SOURCE;
const std::string unrar = "/usr/bin/unrar";
const std::string bsdtar = "/usr/bin/bsdtar";

// GoogleTest takes these as parts of test names, so every case name must be unique within its
// suite and made of letters, digits or underscores.
const auto by_name = [](const auto &info) { return info.param.name; };

const std::string usage_text =
    "usage: mkrar ARCHIVE FILE...\n"
    "A file modified after SOURCE_DATE_EPOCH, when set, is stored at that time.\n";

// Bytes that are neither text nor zero, so a lost or shifted byte shows.
std::string binary(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // The unsigned arithmetic wraps at 32 bits by definition, so one seed gives the same bytes
        // on every run. The top byte is used because the low bits of such a generator repeat
        // quickly; the lowest one merely alternates.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// CRC-32 worked bit by bit, apart from the writer's table.
uint32_t bit_crc(const std::string &s, size_t at, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = at; i < at + n; i++) {
        c ^= static_cast<unsigned char>(s[i]);
        // Subtracting the low bit from zero makes a mask: a 1 gives 0xffffffff, which lets the
        // polynomial through, and a 0 gives 0, which leaves just the shift.
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    // With n of 0 the loop does not run and the result is 0, which is also what mkrar stores for
    // an empty file.
    return ~c;
}

// Reads an n-byte little-endian number by starting at its last, highest byte: 34 12 (hex) with n
// of 2 gives 0x12, then 0x1234. The result holds 32 bits, so n may be at most 4, and the caller
// must have made sure that the bytes are there.
uint32_t le(const std::string &s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// One stored file as found by walking the archive's blocks.
struct Entry {
    std::string name;
    std::string data;
    // The whole st_mode as stored, file type bits included, so a regular file of mode 0644 has
    // 0100644 here.
    uint32_t mode;
};

// Walks the blocks, checking every header check and every file's CRC; the
// unrar of unrar-free checks the headers only.
std::vector<Entry> walk(const std::string &a) {
    std::vector<Entry> files;
    // The explicit length is needed because the marker ends in a zero byte, which would otherwise
    // end the string one byte early.
    EXPECT_EQ(a.substr(0, 7), std::string("Rar!\x1a\x07\0", 7));
    // For one file "f" holding "x" the blocks start at 7 (archive header, 13 bytes), 20 (file
    // header, 32 + 1 bytes) and 54 (end block, 7 bytes), after one data byte at 53; the walk then
    // ends at 61.
    size_t at = 7;
    bool ended = false;
    while (at + 7 <= a.size() && !ended) {
        uint32_t size = le(a, at + 5, 2);
        EXPECT_GE(size, 7u);
        EXPECT_LE(at + size, a.size());
        // The expectations above only record a failure. The return is what stops the walk: a size
        // of 0 would keep it at the same block forever, and one below 2 would make the subtraction
        // below wrap.
        if (size < 7 || at + size > a.size())
            return files;
        // The check field cannot cover itself, so the CRC starts at the third byte, and just its
        // low 16 bits are kept, as seal() stores them.
        EXPECT_EQ(le(a, at, 2), bit_crc(a, at + 2, size - 2) & 0xffff) << "header at " << at;
        int type = static_cast<unsigned char>(a[at + 2]);
        size_t next = at + size;
        if (type == 0x74) {
            // The offsets follow the order in which file_head() puts the fields: packed size at 7,
            // unpacked size at 11, host at 15, data CRC at 16, time at 20, version at 24, method
            // at 25, name length at 26, mode at 28, name at 32. The name follows the mode directly
            // only while the sizes fit in 32 bits.
            uint32_t packed = le(a, at + 7, 4);
            uint32_t name_len = le(a, at + 26, 2);
            Entry e{a.substr(at + 32, name_len), a.substr(next, packed), le(a, at + 28, 4)};
            EXPECT_EQ(a[at + 25], '\x30') << e.name << " not stored";
            EXPECT_EQ(le(a, at + 16, 4), bit_crc(a, next, packed)) << e.name;
            files.push_back(e);
            // The header's size does not include the data, so the data has to be added to reach
            // the next block.
            next += packed;
        }
        // The end block stops the loop even if more bytes follow, which lets the position test
        // below notice them. An archive cut off before its end block leaves this false.
        ended = type == 0x7b;
        at = next;
    }
    EXPECT_TRUE(ended) << "no end block";
    EXPECT_EQ(at, a.size()) << "bytes after the end block";
    return files;
}

// Counts the lines that the installer counts: read in pieces of at most 255
// characters up to a CR or LF, leading blanks (0x20) skipped, then empty and
// ';' lines left out.
int counted_lines(const std::string &text) {
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        std::string piece;
        // A piece that reaches 255 characters ends without using up a line end, so the rest of the
        // line becomes a piece of its own: 300 characters make 255 and 45, counted as two. A line
        // of exactly 255 leaves an empty piece, which is not counted.
        while (at < text.size() && piece.size() < 255) {
            char c = text[at++];
            // The line end has already been passed over when the loop breaks. For CR LF, the CR
            // ends the line and the LF then makes an empty piece that adds nothing.
            if (c == '\n' || c == '\r')
                break;
            piece += c;
        }
        // A piece that is empty or all blanks gives npos. Only the space character is skipped, so
        // a tab counts as content, even in front of a ';'.
        size_t first = piece.find_first_not_of(' ');
        if (first != std::string::npos && piece[first] != ';')
            n++;
    }
    return n;
}

// Runs unrar's extract command and returns what it printed. The argument want is the exit status
// to expect; a different one fails the test with unrar's output but does not stop it.
std::string unrar_extract(const std::string &archive, const std::string &dir, int want = 0) {
    auto r = run_process({unrar, "x", archive, dir});
    EXPECT_EQ(r.status, want) << r.out << r.err;
    return r.out;
}

// ---- the demo archive that the installer unpacks

TEST(DemoArchive, UnrarListsTheThreeFiles) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    auto r = run_process({unrar, "t", demo_archive});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *name : {" qml\n", " language.eng\n", " language.fin\n"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << " missing in\n" << r.out;
    EXPECT_NE(r.out.find("\n    3 "), std::string::npos) << r.out;
}

TEST(DemoArchive, HeadersAndDataPassTheirChecks) {
    std::string a = read_file(demo_archive);
    auto files = walk(a);
    // The size is asserted because the lines below index the vector. The order matters to other
    // tests too: qml must be first for the byte offset in the spoilt-header test and for the mode
    // read from the start of bsdtar's listing.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "qml");
    EXPECT_EQ(files[0].data, read_file(qml));
    EXPECT_EQ(files[1].name, "language.eng");
    EXPECT_EQ(files[2].name, "language.fin");
}

// A spoilt header check must make unrar complain, or the clean listing above proves nothing.
TEST(DemoArchive, UnrarRejectsASpoiltHeader) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    std::string a = read_file(demo_archive);
    a[7 + 13 + 32] ^= 1; // the first letter of the first file's name
    write_file(t.file("bad.rar"), a);
    auto r = run_process({unrar, "t", t.file("bad.rar")});
    EXPECT_NE(r.err.find("Header CRC error"), std::string::npos) << r.out << r.err;
}

TEST(DemoArchive, UnpacksByteIdenticalAndTheReaderRuns) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    std::string out = unrar_extract(demo_archive, t.path());
    EXPECT_NE(out.find("All OK"), std::string::npos) << out;
    EXPECT_EQ(read_file(t.file("qml")), read_file(qml));
    EXPECT_EQ(read_file(t.file("language.eng")), read_file(source_dir + "/language.eng"));
    EXPECT_EQ(read_file(t.file("language.fin")), read_file(source_dir + "/language.fin"));

    // unrar-free leaves every file at 0666 less the umask; the installer sets the
    // copied reader's mode itself, as here.
    ASSERT_EQ(chmod(t.file("qml").c_str(), 0770), 0);
    auto r = run_process({t.file("qml")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("demo stand-in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Quillmate"), std::string::npos) << r.out;
}

TEST(DemoArchive, ReaderIsStoredExecutable) {
    if (!have_peer(bsdtar, "libarchive-tools"))
        return;
    auto list = run_process({bsdtar, "-tvf", demo_archive});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, 10), "-rwxr-xr-x") << list.out;

    TempDir t;
    auto x = run_process({bsdtar, "-xpf", demo_archive, "-C", t.path()});
    ASSERT_EQ(x.status, 0) << x.err;
    auto r = run_process({t.file("qml")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("demo stand-in"), std::string::npos) << r.out;
}

// The installer's own command: through /bin/sh, in the archive's directory,
// into a ~/.quillmate that it has made beforehand.
TEST(DemoArchive, InstallerCommandFillsTheUserDirectory) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    TempDir cwd, home;
    write_file(cwd.file("quillma.rar"), read_file(demo_archive));
    ASSERT_EQ(mkdir(home.file(".quillmate").c_str(), 0755), 0);
    qmtest::ProcOptions o;
    o.cwd = cwd.path();
    o.env = {"HOME=" + home.path()};
    auto r = run_shell("unrar x quillma.rar ~/.quillmate", o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *name : {"qml", "language.eng", "language.fin"})
        EXPECT_EQ(access(home.file(std::string(".quillmate/") + name).c_str(), F_OK), 0) << name;

    // A second installation finds the language file that was not chosen; unrar
    // leaves it, says so, and ends with 1, which the installer takes as success.
    ASSERT_EQ(unlink(home.file(".quillmate/qml").c_str()), 0);
    ASSERT_EQ(rename(home.file(".quillmate/language.eng").c_str(),
                     home.file(".quillmate/language.dat").c_str()),
              0);
    write_file(home.file(".quillmate/language.fin"), "kept\n");
    r = run_shell("unrar x quillma.rar ~/.quillmate", o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(read_file(home.file(".quillmate/qml")), read_file(qml));
    EXPECT_EQ(read_file(home.file(".quillmate/language.fin")), "kept\n");
}

// ---- the language files

TEST(LanguageFiles, EachHas323CountedLines) {
    for (const char *name : {"language.eng", "language.fin"}) {
        std::string text = read_file(source_dir + "/" + name);
        EXPECT_EQ(counted_lines(text), 323) << name;
        // These two searches make sure that the real files contain the kinds of line the counter
        // leaves out, so the total depends on those rules.
        EXPECT_NE(text.find("\n;"), std::string::npos) << name << " has no comment lines";
        EXPECT_NE(text.find("\n\n"), std::string::npos) << name << " has no blank lines";
    }
}

struct CountCase {
    std::string name;
    std::string text;
    int want;
};
// GoogleTest finds this overload through the parameter's type, so it must stay in the same
// namespace as the struct. It makes failure messages show the case name where they would otherwise
// dump the object's bytes.
void PrintTo(const CountCase &c, std::ostream *os) {
    *os << c.name;
}

class LineCounter : public ::testing::TestWithParam<CountCase> {};

// The counter above is the measure of the language files, so it is held to the rule first.
TEST_P(LineCounter, FollowsTheInstallersRule) {
    EXPECT_EQ(counted_lines(GetParam().text), GetParam().want);
}

// Some results come from pieces that add nothing: "a\r\nb\rc\r\n" splits into a, empty, b, c,
// empty and gives 3, and 255 letters followed by 10 blanks give one counted piece and one blank
// piece.
INSTANTIATE_TEST_SUITE_P(
    Rule, LineCounter,
    ::testing::Values(CountCase{"PlainLines", "a\nb\nc\n", 3},
                      CountCase{"LastLineWithoutNewline", "a\nb", 2},
                      CountCase{"CommentsAndBlanksLeftOut", "; c\n\n   \n  ; c\na\n", 1},
                      CountCase{"TabIsNotSkipped", "\t\n\t; c\n", 2},
                      CountCase{"CarriageReturnsEndLines", "a\r\nb\rc\r\n", 3},
                      CountCase{"LongLineCountsPerPiece", std::string(300, 'x') + "\n", 2},
                      CountCase{"PieceOfBlanksOnlyIsNotCounted",
                                std::string(255, 'x') + std::string(10, ' ') + "\n", 1}),
    by_name);

// ---- archives of other files

struct RoundTrip {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // name, contents
    mode_t mode;
    // Compared with the first line of the listing only; the modes of all the files are compared
    // through walk().
    std::string listed_mode; // as bsdtar shows it
};
void PrintTo(const RoundTrip &c, std::ostream *os) {
    *os << c.name;
}

class MkrarRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MkrarRoundTrip, UnrarGivesBackTheSameBytes) {
    if (!have_peer(unrar, "unrar-free") || !have_peer(bsdtar, "libarchive-tools"))
        return;
    const auto &c = GetParam();
    TempDir in, out;
    std::vector<std::string> argv{mkrar, in.file("a.rar")};
    for (const auto &[name, data] : c.files) {
        write_file(in.file(name), data);
        ASSERT_EQ(chmod(in.file(name).c_str(), c.mode), 0);
        argv.push_back(in.file(name));
    }
    auto m = run_process(argv);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err, "");

    std::string a = read_file(in.file("a.rar"));
    auto walked = walk(a);
    ASSERT_EQ(walked.size(), c.files.size());
    for (size_t i = 0; i < walked.size(); i++) {
        EXPECT_EQ(walked[i].name, c.files[i].first);
        EXPECT_EQ(walked[i].mode, S_IFREG | c.mode);
    }

    std::string said = unrar_extract(in.file("a.rar"), out.path());
    EXPECT_NE(said.find("All OK"), std::string::npos) << said;
    for (const auto &[name, data] : c.files)
        EXPECT_EQ(read_file(out.file(name)), data) << name;

    auto list = run_process({bsdtar, "-tvf", in.file("a.rar")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, 10), c.listed_mode) << list.out;
}

// The megabyte spans sixteen of mkrar's 64 KiB buffers, so its CRC is carried across reads. An
// empty file puts two headers next to each other. The marker case needs its length of 11 spelled
// out because of the zero byte within the data.
INSTANTIATE_TEST_SUITE_P(
    Files, MkrarRoundTrip,
    ::testing::Values(
        RoundTrip{"EmptyFile", {{"empty", ""}}, 0644, "-rw-r--r--"},
        RoundTrip{"OneMegabyteOfBinary", {{"big.bin", binary(1 << 20, 7)}}, 0755, "-rwxr-xr-x"},
        RoundTrip{"SeveralFilesInOrder",
                  {{"one", "1\n"}, {"two words", binary(1000, 3)}, {"z", ""}, {"tail", "x"}},
                  0600,
                  "-rw-------"},
        RoundTrip{"BytesLikeTheMarker",
                  {{"m", std::string("Rar!\x1a\x07\0Rar!", 11)}},
                  0640,
                  "-rw-r-----"}),
    by_name);

// Writes t's file f, of one byte, with this modification time, and archives
// it as t's a.rar with mkrar under the options: mkrar's result.
qmtest::ProcResult archive_at(const TempDir &t, time_t mtime, const qmtest::ProcOptions &o) {
    write_file(t.file("f"), "x");
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(utimes(t.file("f").c_str(), tv), 0);
    return run_process({mkrar, t.file("a.rar"), t.file("f")}, o);
}

struct TimeCase {
    std::string name;
    time_t mtime;
    // The listing has no seconds, so the rounding to even seconds does not show here.
    std::string listed; // as unrar lists it: DD-MM-YY HH:MM
};
void PrintTo(const TimeCase &c, std::ostream *os) {
    *os << c.name;
}

class MkrarTime : public ::testing::TestWithParam<TimeCase> {};

// Times go in as DOS local time: two-second steps, held to 1980..2107.
TEST_P(MkrarTime, UnrarListsTheDosTime) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    const auto &c = GetParam();
    TempDir t;
    qmtest::ProcOptions o;
    o.env = {"TZ=UTC"};
    o.unset = {"SOURCE_DATE_EPOCH"};
    ASSERT_EQ(archive_at(t, c.mtime, o).status, 0);
    auto r = run_process({unrar, "t", t.file("a.rar")}, o);
    EXPECT_NE(r.out.find(" " + c.listed + " "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Times, MkrarTime,
    ::testing::Values(TimeCase{"Ordinary", 1623764731, "15-06-21 13:45"},
                      TimeCase{"EndOfYear", 1609459199, "31-12-20 23:59"},
                      TimeCase{"BeforeDosEpoch", 0, "01-01-80 00:00"},
                      TimeCase{"LastSecondBeforeDos", 315532799, "01-01-80 00:00"},
                      TimeCase{"FirstDosSecond", 315532800, "01-01-80 00:00"},
                      TimeCase{"InTheFirstDosYear", 329924731, "15-06-80 13:45"},
                      TimeCase{"Past32Bits", 2147483648, "19-01-38 03:14"},
                      TimeCase{"InTheLastDosYear", 4337588710, "15-06-07 13:45"},
                      TimeCase{"LastDosSecond", 4354819199, "31-12-07 23:59"},
                      TimeCase{"AfterTheLastDosYear", 4354819200, "31-12-07 23:59"}),
    by_name);

struct ZoneCase {
    std::string name;
    std::string tz;     // the zone that mkrar and the unpackers run in
    std::string listed; // the file's time in that zone, as unrar lists it
};
void PrintTo(const ZoneCase &c, std::ostream *os) {
    *os << c.name;
}

class MkrarZone : public ::testing::TestWithParam<ZoneCase> {};

// A stored time is the local time of the zone the archive is made in: unrar
// run in the same zone lists the file at the same hour, and a file unpacked
// there gets its own time back, to the two-second step below it.
TEST_P(MkrarZone, UnpackedFileKeepsItsTime) {
    if (!have_peer(unrar, "unrar-free") || !have_peer(bsdtar, "libarchive-tools"))
        return;
    const auto &c = GetParam();
    const time_t mtime = 1623764731; // 2021-06-15 13:45:31 UTC
    TempDir t, out;
    write_file(t.file("f"), "x");
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimes(t.file("f").c_str(), tv), 0);
    qmtest::ProcOptions o;
    o.env = {"TZ=" + c.tz};
    o.unset = {"SOURCE_DATE_EPOCH"};
    ASSERT_EQ(run_process({mkrar, t.file("a.rar"), t.file("f")}, o).status, 0);
    auto r = run_process({unrar, "t", t.file("a.rar")}, o);
    EXPECT_NE(r.out.find(" " + c.listed + " "), std::string::npos) << r.out;

    auto x = run_process({bsdtar, "-xpf", t.file("a.rar"), "-C", out.path()}, o);
    ASSERT_EQ(x.status, 0) << x.err;
    struct stat st;
    ASSERT_EQ(stat(out.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mtime - 1);
}

INSTANTIATE_TEST_SUITE_P(Zones, MkrarZone,
                         ::testing::Values(ZoneCase{"Utc", "UTC0", "15-06-21 13:45"},
                                           ZoneCase{"ThreeHoursEast", "QMT-3", "15-06-21 16:45"},
                                           ZoneCase{"FiveHoursWest", "QMT+5", "15-06-21 08:45"}),
                         by_name);

struct EpochCase {
    std::string name;
    std::string epoch; // SOURCE_DATE_EPOCH, "-" for none
    time_t mtime;
    std::string listed; // as unrar lists it in UTC: DD-MM-YY HH:MM
    std::string why;    // what is said of a refused value, "" for none
};
void PrintTo(const EpochCase &c, std::ostream *os) {
    *os << c.name;
}

class MkrarEpoch : public ::testing::TestWithParam<EpochCase> {};

// SOURCE_DATE_EPOCH is the latest time stored: a file changed after it is
// stored at it, one changed before keeps its own time. A value that can't be
// read is said, the files' own times are stored, and the status is 1.
TEST_P(MkrarEpoch, LaterTimesAreStoredAsTheEpoch) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    const auto &c = GetParam();
    TempDir t;
    qmtest::ProcOptions o;
    o.env = {"TZ=UTC"};
    if (c.epoch != "-")
        o.env.push_back("SOURCE_DATE_EPOCH=" + c.epoch);
    else
        o.unset = {"SOURCE_DATE_EPOCH"};
    auto m = archive_at(t, c.mtime, o);
    EXPECT_EQ(m.status, c.why.empty() ? 0 : 1);
    EXPECT_EQ(m.err, c.why.empty() ? ""
                                   : "mkrar: SOURCE_DATE_EPOCH '" + c.epoch + "' " + c.why +
                                         "; the files' own times are stored\n");
    auto r = run_process({unrar, "t", t.file("a.rar")}, o);
    EXPECT_NE(r.out.find(" " + c.listed + " "), std::string::npos) << r.out;
}

const time_t june = 1623764731;        // 2021-06-15 13:45:31 UTC
const time_t new_year = 1609459199;    // 2020-12-31 23:59:59 UTC
const time_t year_before = 1577836800; // 2020-01-01 00:00:00 UTC
const std::string not_number = "is not a number of seconds";

INSTANTIATE_TEST_SUITE_P(
    Epochs, MkrarEpoch,
    ::testing::Values(
        EpochCase{"NoneKeepsTheTime", "-", june, "15-06-21 13:45", ""},
        EpochCase{"NewerFileStoredAtTheEpoch", "1609459199", june, "31-12-20 23:59", ""},
        EpochCase{"OlderFileKeepsItsTime", "1623764731", new_year, "31-12-20 23:59", ""},
        EpochCase{"EpochZeroIsTheFirstDosTime", "0", june, "01-01-80 00:00", ""},
        EpochCase{"PastTheDosYearsHoldsNothing", "9999999999", june, "15-06-21 13:45", ""},
        EpochCase{"Empty", "", june, "15-06-21 13:45", not_number},
        EpochCase{"Letters", "soon", june, "15-06-21 13:45", not_number},
        EpochCase{"Negative", "-1", june, "15-06-21 13:45", not_number},
        EpochCase{"PlusSign", "+1609459199", june, "15-06-21 13:45", not_number},
        EpochCase{"Fraction", "1609459199.5", june, "15-06-21 13:45", not_number},
        EpochCase{"PastWhatATimeHolds", "9223372036854775808", june, "15-06-21 13:45",
                  "is out of range"}),
    by_name);

// Two files, one made after the epoch and one before, in one archive: each
// is held apart, as bsdtar (libarchive's reader) shows them.
TEST(Mkrar, EpochHoldsEachFileApart) {
    if (!have_peer(bsdtar, "libarchive-tools"))
        return;
    TempDir t, out;
    write_file(t.file("new"), "n");
    write_file(t.file("old"), "o");
    struct timeval late[2] = {{june, 0}, {june, 0}};
    struct timeval early[2] = {{year_before, 0}, {year_before, 0}};
    ASSERT_EQ(utimes(t.file("new").c_str(), late), 0);
    ASSERT_EQ(utimes(t.file("old").c_str(), early), 0);
    qmtest::ProcOptions o;
    o.env = {"TZ=UTC0", "SOURCE_DATE_EPOCH=1609459199"};
    auto m = run_process({mkrar, t.file("a.rar"), t.file("new"), t.file("old")}, o);
    ASSERT_EQ(m.status, 0) << m.err;
    auto x = run_process({bsdtar, "-xpf", t.file("a.rar"), "-C", out.path()}, o);
    ASSERT_EQ(x.status, 0) << x.err;
    struct stat st;
    ASSERT_EQ(stat(out.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, new_year - 1); // the epoch, to the two-second step below it
    ASSERT_EQ(stat(out.file("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, year_before);
}

// A named pipe is not waited on: it is refused at once, like any input that is
// not a regular file, and no archive is left. The time limit only keeps a
// fault from hanging the suite.
TEST(Mkrar, NamedPipeIsRefusedAtOnce) {
    TempDir t;
    ASSERT_EQ(mkfifo(t.file("pipe").c_str(), 0644), 0);
    auto r = run_process({"timeout", "10", mkrar, t.file("a.rar"), t.file("pipe")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkrar: not a regular file " + t.file("pipe") + "\n");
    auto ls = run_process({"ls", "-A", t.path()});
    EXPECT_EQ(ls.out, "pipe\n");
}

// ---- mkrar's errors

struct ErrorCase {
    std::string name;
    std::vector<std::string> args; // "@" stands for the scratch directory
    std::string err;               // expected standard error, "@" likewise
};
void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.name;
}

class MkrarError : public ::testing::TestWithParam<ErrorCase> {};

// Builds a new string character by character, so an '@' inside the directory's own name is not
// replaced again.
std::string at_dir(const std::string &s, const std::string &dir) {
    std::string r;
    for (char c : s)
        r += c == '@' ? dir : std::string(1, c);
    return r;
}

// Each failure ends with status 1 and its message, and leaves nothing behind:
// an archive that was there stays as it was, and no half-written file remains.
TEST_P(MkrarError, FailsCleanly) {
    const auto &c = GetParam();
    TempDir t;
    write_file(t.file("in"), "data");
    write_file(t.file("old.rar"), "previous");
    ASSERT_EQ(mkdir(t.file("sub").c_str(), 0755), 0);
    // Shares its last path component with the file above, which gives the duplicate-name case its
    // second input.
    write_file(t.file("sub/in"), "other");
    std::vector<std::string> argv{mkrar};
    for (const auto &a : c.args)
        argv.push_back(at_dir(a, t.path()));
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 1);
    // The whole of standard error must match. The system's part of each message is predictable
    // because mkrar does not call setlocale, so strerror stays with the "C" locale's text.
    EXPECT_EQ(r.err, at_dir(c.err, t.path()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(t.file("old.rar")), "previous");
    // The temporary file is named after the archive with a suffix added, so one left beside
    // old.rar or sub would appear in this listing.
    auto ls = run_process({"ls", "-A", t.path()});
    EXPECT_EQ(ls.out, "in\nold.rar\nsub\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MkrarError,
    ::testing::Values(
        ErrorCase{"NoArguments", {}, usage_text}, ErrorCase{"NoFiles", {"@/old.rar"}, usage_text},
        ErrorCase{"UnknownOption",
                  {"-z", "@/old.rar", "@/in"},
                  std::string(MKRAR_PATH) + ": invalid option -- 'z'\n" + usage_text},
        ErrorCase{"MissingInput",
                  {"@/old.rar", "@/in", "@/nosuch"},
                  "mkrar: can't open @/nosuch: No such file or directory\n"},
        ErrorCase{"InputIsADirectory", {"@/old.rar", "@/sub"}, "mkrar: not a regular file @/sub\n"},
        ErrorCase{"DirectoryOfArchiveMissing",
                  {"@/nodir/a.rar", "@/in"},
                  "mkrar: can't create @/nodir/a.rar: No such file or directory\n"},
        ErrorCase{"ArchiveThroughAPlainFile",
                  {"@/in/a.rar", "@/in"},
                  "mkrar: can't create @/in/a.rar: Not a directory\n"},
        ErrorCase{"ArchiveIsADirectory",
                  {"@/sub", "@/in"},
                  "mkrar: can't create @/sub: Is a directory\n"},
        ErrorCase{"TwoFilesOfOneName",
                  {"@/old.rar", "@/in", "@/sub/in"},
                  "mkrar: two files stored as in\n"},
        ErrorCase{"NameEndsInSlash", {"@/old.rar", "@/sub/"}, "mkrar: no file name in @/sub/\n"}),
    by_name);

// This works because the old archive is read while the new one grows under another name, and the
// rename comes last. Writing straight to a.rar would empty the input before it was read.
TEST(Mkrar, ReplacesAnArchiveThatIsAlsoAnInput) {
    TempDir t;
    write_file(t.file("a.rar"), "old contents");
    write_file(t.file("b"), "b");
    ASSERT_EQ(run_process({mkrar, t.file("a.rar"), t.file("a.rar"), t.file("b")}).status, 0);
    auto files = walk(read_file(t.file("a.rar")));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].data, "old contents");
    EXPECT_EQ(files[1].data, "b");
}

// The archive is made as any new file is: 0666 less the umask, whatever mode
// the temporary file it is built in had.
TEST(Mkrar, ArchiveModeIsWhatTheUmaskAllows) {
    const struct {
        // The expected mode is 0666 with the mask's bits cleared: 027 takes write from the group
        // and everything from others, leaving 0640. mkstemp creates its file as 0600, so without
        // mkrar's fchmod only the 077 case would pass.
        mode_t mask, mode;
    } cases[] = {{0, 0666}, {022, 0644}, {027, 0640}, {077, 0600}};
    for (const auto &c : cases) {
        TempDir t;
        write_file(t.file("f"), "x");
        // The child inherits the umask of the test process. It is put back right after the run,
        // before an assertion can leave the test and carry the changed mask into later ones.
        mode_t old = umask(c.mask);
        auto r = run_process({mkrar, t.file("a.rar"), t.file("f")});
        umask(old);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(t.file("a.rar").c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.mask;
    }
}

// ---- the stand-in reader

TEST(Qml, SaysWhatItIs) {
    auto r = run_process({qml});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("demo stand-in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo installer"), std::string::npos) << r.out;
    // An unknown option must end with status 1 and the usage on standard error; the text is
    // searched for, so other messages may come before it.
    auto bad = run_process({qml, "-z"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("usage: qml"), std::string::npos) << bad.err;
}

} // namespace
