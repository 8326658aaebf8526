// partlist_test -- runs partlist on images made by sfdisk and by hand, with and without a
// blankvol header in front, and on files that are broken in the ways a disk can be.
#include "proc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using qmtest::run_process;
using qmtest::run_shell;
using qmtest::TempDir;

namespace {

const std::string tool = TOOL_PATH;
const std::string blankvol = BLANKVOL_PATH;
const std::string rule = "=================================================\n";
const std::string note = "(a KORVEX 0.49 hdimage file)";

// Names each parameterised case after its name field.
const auto by_name = [](const auto &info) { return info.param.name; };

std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// Writes bytes at an offset of a file, making it as long as needed (sparse beyond its end).
void put(const std::string &path, long long at, const std::string &bytes) {
    int f = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0) << path;
    ASSERT_EQ(pwrite(f, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(f);
}

std::string get(const std::string &path, long long at, size_t n) {
    std::string buf(n, '\0');
    int f = open(path.c_str(), O_RDONLY);
    EXPECT_GE(f, 0) << path;
    ssize_t got = pread(f, buf.data(), n, at);
    close(f);
    buf.resize(got < 0 ? 0 : got);
    return buf;
}

void set_size(const std::string &path, long long size) {
    int f = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0) << path;
    ASSERT_EQ(ftruncate(f, size), 0) << strerror(errno);
    close(f);
}

// Writes a partition table entry of the given type and start into slot i of the table of
// the sector at file offset sector_at.
void put_entry(const std::string &path, long long sector_at, int i, int type, uint32_t start) {
    std::string e(16, '\0');
    e[4] = static_cast<char>(type);
    e.replace(8, 4, le32(start));
    e.replace(12, 4, le32(1));
    ASSERT_NO_FATAL_FAILURE(put(path, sector_at + 446 + 16 * i, e));
    ASSERT_NO_FATAL_FAILURE(put(path, sector_at + 510, "\x55\xaa"));
}

// A fresh image: a real blankvol header (header_size 128) and a disk of the given length.
void blankvol_image(const std::string &path, long long disk) {
    auto r = run_shell("'" + blankvol + "' >'" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(set_size(path, 128 + disk));
}

// An image whose header says header_size hs (written over a blankvol header).
void image_with_header_size(const std::string &path, int32_t hs, long long length) {
    ASSERT_NO_FATAL_FAILURE(blankvol_image(path, 0));
    ASSERT_NO_FATAL_FAILURE(put(path, 19, le32(static_cast<uint32_t>(hs))));
    ASSERT_NO_FATAL_FAILURE(set_size(path, length));
}

// Copies the data of a sparse raw disk behind a blankvol header, keeping the holes.
void behind_header(const std::string &raw, const std::string &img) {
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 0));
    int in = open(raw.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    off_t size = lseek(in, 0, SEEK_END);
    off_t at = 0;
    while ((at = lseek(in, at, SEEK_DATA)) >= 0) {
        off_t end = lseek(in, at, SEEK_HOLE);
        std::string chunk(static_cast<size_t>(end - at), '\0');
        ASSERT_EQ(pread(in, chunk.data(), chunk.size(), at), static_cast<ssize_t>(chunk.size()));
        ASSERT_NO_FATAL_FAILURE(put(img, 128 + at, chunk));
        at = end;
    }
    close(in);
    ASSERT_NO_FATAL_FAILURE(set_size(img, 128 + size));
}

struct Dumped {
    int num;
    long long start;
    int type;
};

// The partitions as sfdisk reports them, by partition number.
std::vector<Dumped> sfdisk_dump(const std::string &path) {
    auto r = run_process({"sfdisk", "--dump", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Dumped> parts;
    std::istringstream in(r.out);
    std::string l;
    while (std::getline(in, l)) {
        // e.g. "raw.img5 : start=       34816, size=        8192, type=83"
        size_t colon = l.find(" : start=");
        if (colon == std::string::npos)
            continue;
        size_t digits = l.find_last_not_of("0123456789", colon - 1) + 1;
        Dumped d{};
        unsigned type = 0;
        d.num = std::stoi(l.substr(digits, colon - digits));
        EXPECT_EQ(
            sscanf(l.c_str() + colon, " : start= %lld, size= %*[0-9], type=%x", &d.start, &type), 2)
            << l;
        d.type = static_cast<int>(type);
        parts.push_back(d);
    }
    return parts;
}

std::string entry_line(bool hex, bool ext, long long sector, long long offset, int type) {
    char buf[200];
    const char *pre = ext ? "       [" : "";
    const char *suf = ext ? "]" : "";
    if (hex)
        snprintf(buf, sizeof buf, "%sSector=0x%-6llx   Offset=0x%-8llx   Type=0x%02x%s\n", pre,
                 sector, offset, type, suf);
    else
        snprintf(buf, sizeof buf, "%sSector=%-6lld   Offset=%-10lld   Type=0x%02x%s\n", pre, sector,
                 offset, type, suf);
    return buf;
}

qmtest::ProcOptions feed(const std::string &input) {
    qmtest::ProcOptions o;
    o.input = input;
    return o;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l + "\n");
    return v;
}

// ---- Tables that sfdisk wrote --------------------------------------------------------------

struct Layout {
    std::string name;
    long long disk;
    std::string script;
    std::string logicals; // appended in a second sfdisk run, after the extended partition
};

void PrintTo(const Layout &l, std::ostream *os) {
    *os << l.name;
}

const Layout layouts[] = {
    {"Primaries", 64LL << 20,
     "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=10240, type=82\n"
     "start=40960, size=8192, type=c\n",
     ""},
    {"Logicals", 64LL << 20,
     "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=10240, type=82\n"
     "start=32768, type=5\n",
     "start=34816, size=8192, type=83\nstart=45056, size=4096, type=7\n"},
    {"Beyond2GiB", 5LL << 30,
     "label: dos\nstart=2048, size=4194304, type=83\nstart=4196352, size=4000000, type=5\n"
     "start=8400000, size=100000, type=c\n",
     "start=4198400, size=1000, type=83\nstart=4300000, size=1000, type=82\n"},
    {"StartsAbove2To31Sectors", 1900LL << 30,
     "label: dos\nstart=2048, size=1000000, type=83\nstart=3000000000, size=100000000, "
     "type=5\nstart=3500000000, size=1000000, type=7\n",
     "start=3000002048, size=1000, type=83\nstart=3000100000, size=1000, type=c\n"},
    {"LogicalsInLbaExtended", 64LL << 20,
     "label: dos\nstart=2048, size=20480, type=83\nstart=32768, type=f\n",
     "start=34816, size=8192, type=83\nstart=45056, size=4096, type=7\n"},
    {"LogicalsInLinuxExtended", 64LL << 20,
     "label: dos\nstart=2048, size=20480, type=83\nstart=32768, type=85\n",
     "start=34816, size=8192, type=83\nstart=45056, size=4096, type=7\n"},
};

// The partition types that mark an extended partition.
bool extended(int type) {
    return type == 0x05 || type == 0x0f || type == 0x85;
}

class PartlistSfdisk
    : public ::testing::TestWithParam<std::tuple<Layout, bool /*header*/, bool /*hex*/>> {};

// Checks a listed link entry against sfdisk's next logical partition: the sector it names
// holds a table whose first entry is that partition.
void check_link(const std::string &img, long long hdroff, const std::string &got, bool hex,
                const Dumped &next) {
    long long link = -1;
    ASSERT_EQ(sscanf(got.c_str(), hex ? "       [Sector=0x%llx" : "       [Sector=%lld", &link), 1)
        << got;
    EXPECT_EQ(got, entry_line(hex, true, link, hdroff + 512 * link, 5));
    std::string ebr = get(img, hdroff + 512 * link, 512);
    ASSERT_EQ(ebr.size(), 512u);
    EXPECT_EQ(ebr.substr(510), "\x55\xaa");
    EXPECT_EQ(static_cast<unsigned char>(ebr[446 + 4]), next.type);
    EXPECT_EQ(link + get32(ebr, 446 + 8), next.start);
}

TEST_P(PartlistSfdisk, MatchesWhatSfdiskReports) {
    const auto &[layout, header, hex] = GetParam();
    TempDir dir;
    std::string raw = dir.file("raw.img");
    ASSERT_NO_FATAL_FAILURE(set_size(raw, layout.disk));
    auto r = run_process({"sfdisk", "-q", "--wipe", "never", raw}, feed(layout.script));
    ASSERT_EQ(r.status, 0) << r.err;
    if (!layout.logicals.empty()) {
        r = run_process({"sfdisk", "-q", "--append", raw}, feed(layout.logicals));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    auto parts = sfdisk_dump(raw);
    ASSERT_FALSE(parts.empty());

    std::string img = raw;
    long long hdroff = 0;
    if (header) {
        img = dir.file("hd.img");
        ASSERT_NO_FATAL_FAILURE(behind_header(raw, img));
        hdroff = 128;
    }
    std::vector<std::string> args{tool};
    if (hex)
        args.push_back("-h");
    args.push_back(img);
    r = run_process(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    auto got = lines(r.out);
    std::vector<std::string> want{"Partition info for " + img + " " + (header ? note : "") + "\n",
                                  rule};
    for (const auto &p : parts) {
        if (p.num > 4)
            continue;
        want.push_back(entry_line(hex, false, p.start, hdroff + 512 * p.start, p.type));
        if (!extended(p.type))
            continue;
        // The extended partition's own table: its first logical, then the link to the next.
        for (const auto &l : parts)
            if (l.num == 5)
                want.push_back(entry_line(hex, true, l.start, hdroff + 512 * l.start, l.type));
        for (const auto &l : parts)
            if (l.num == 6) {
                ASSERT_LT(want.size(), got.size()) << r.out;
                ASSERT_NO_FATAL_FAILURE(check_link(img, hdroff, got[want.size()], hex, l));
                want.push_back(got[want.size()]);
            }
    }
    EXPECT_EQ(got, want) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Tables, PartlistSfdisk,
                         ::testing::Combine(::testing::ValuesIn(layouts), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) ? "_Header" : "_Raw") +
                                    (std::get<2>(info.param) ? "_Hex" : "_Dec");
                         });

// ---- Tables made by hand -------------------------------------------------------------------

// The example of a one-partition disk behind a blankvol header, in both formats.
TEST(Partlist, OnePrimaryBehindBlankvolHeader) {
    TempDir dir;
    std::string img = dir.file("one.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 1024));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 0, 0x06, 1));
    const std::string head = "Partition info for " + img + " " + note + "\n" + rule;

    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + "Sector=1        Offset=640          Type=0x06\n");
    EXPECT_EQ(r.err, "");

    r = run_process({tool, "-h", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + "Sector=0x1        Offset=0x280        Type=0x06\n");
}

struct HeadingCase {
    std::string name;
    std::string start; // bytes at the start of the file
    std::string note;  // what follows the path on the first line
};

void PrintTo(const HeadingCase &c, std::ostream *os) {
    *os << c.name;
}

class PartlistHeading : public ::testing::TestWithParam<HeadingCase> {};

// An empty table lists nothing; only the heading tells what kind of file it was.
TEST_P(PartlistHeading, EmptyTableGivesHeadingAlone) {
    const auto &c = GetParam();
    TempDir dir;
    std::string img = dir.file("disk");
    ASSERT_NO_FATAL_FAILURE(set_size(img, 4096));
    ASSERT_NO_FATAL_FAILURE(put(img, 0, c.start));
    ASSERT_NO_FATAL_FAILURE(put(img, 128 + 510, "\x55\xaa"));
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Partition info for " + img + " " + c.note + "\n" + rule);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PartlistHeading,
    ::testing::Values(
        HeadingCase{"RawDisk", std::string(8, '\0'), ""},
        HeadingCase{"MagicWithZeroHeaderSize",
                    std::string("KORVEX\0", 7) + le32(4) + le32(17) + le32(40) + le32(0), ""},
        HeadingCase{"MagicWithoutNul", "KORVEXY" + le32(4) + le32(17) + le32(40) + le32(128), note},
        HeadingCase{"BlankvolHeader",
                    std::string("KORVEX\0", 7) + le32(4) + le32(17) + le32(40) + le32(128), note},
        HeadingCase{"AlmostMagic", "KORVEY" + std::string(17, '\0'), ""}),
    by_name);

// A raw disk lists the same entries at offsets counted from the start of the file, and a
// disk with the magic but header_size 0 is taken for a raw one.
TEST(Partlist, RawAndZeroHeaderSizeCountFromFileStart) {
    TempDir dir;
    for (bool magic : {false, true}) {
        std::string img = dir.file(magic ? "zero.img" : "raw.img");
        ASSERT_NO_FATAL_FAILURE(set_size(img, 2048));
        if (magic) {
            ASSERT_NO_FATAL_FAILURE(
                put(img, 0, std::string("KORVEX\0", 7) + le32(4) + le32(17) + le32(40) + le32(0)));
        }
        ASSERT_NO_FATAL_FAILURE(put_entry(img, 0, 1, 0x83, 63));
        auto r = run_process({tool, img});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Partition info for " + img + " \n" + rule +
                             "Sector=63       Offset=32256        Type=0x83\n");
    }
}

// Extended partitions: the logical's start is relative to its extended partition, link
// entries are listed but never followed (not even one that points back at its own table),
// and each extended partition of the primary table is listed in turn.
TEST(Partlist, ExtendedTablesOneLevelDeep) {
    TempDir dir;
    std::string img = dir.file("ext.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 1024 * 512));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 0, 0x83, 2));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 1, 0x05, 100));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 2, 0x05, 500));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 100 * 512, 0, 0x83, 63));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 100 * 512, 1, 0x05, 200));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 100 * 512, 2, 0x05, 0));
    // Behind the link: never shown.
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 300 * 512, 0, 0x07, 1));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 500 * 512, 3, 0x0b, 2));

    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Partition info for " + img + " " + note + "\n" + rule +
                         "Sector=2        Offset=1152         Type=0x83\n"
                         "Sector=100      Offset=51328        Type=0x05\n"
                         "       [Sector=163      Offset=83584        Type=0x83]\n"
                         "       [Sector=300      Offset=153728       Type=0x05]\n"
                         "       [Sector=100      Offset=51328        Type=0x05]\n"
                         "Sector=500      Offset=256128       Type=0x05\n"
                         "       [Sector=502      Offset=257152       Type=0x0b]\n");

    r = run_process({tool, "-h", img});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(4), "       [Sector=0xa3       Offset=0x14680      Type=0x83]\n");
}

// Each kind of extended partition has its table listed; a link of any kind inside it is
// listed and not followed.
TEST(Partlist, EveryKindOfExtendedPartitionIsFollowed) {
    TempDir dir;
    std::string img = dir.file("ext.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 1024 * 512));
    const int kinds[] = {0x05, 0x0f, 0x85};
    std::string want = "Partition info for " + img + " " + note + "\n" + rule;
    for (int i = 0; i < 3; i++) {
        uint32_t start = 100 + 200 * i;
        ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, i, kinds[i], start));
        long long table = 128 + 512LL * start;
        ASSERT_NO_FATAL_FAILURE(put_entry(img, table, 0, 0x83, 63));
        ASSERT_NO_FATAL_FAILURE(put_entry(img, table, 1, kinds[(i + 1) % 3], 100));
        // Behind the link: never shown.
        ASSERT_NO_FATAL_FAILURE(put_entry(img, table + 100 * 512, 0, 0x07, 1));
        want += entry_line(false, false, start, table, kinds[i]) +
                entry_line(false, true, start + 63, 128 + 512LL * (start + 63), 0x83) +
                entry_line(false, true, start + 100, table + 100 * 512, kinds[(i + 1) % 3]);
    }
    // Types next to the extended ones are ordinary partitions.
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 3, 0x0e, 900));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128 + 900 * 512, 0, 0x83, 1));
    want += entry_line(false, false, 900, 128 + 900 * 512, 0x0e);
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
}

struct HeaderSizeCase {
    std::string name;
    int32_t header_size;
    bool table_there; // a table with one partition is put where the disk begins
    int status;
    std::string err;
    long long length = 8192; // of the whole file
};

void PrintTo(const HeaderSizeCase &c, std::ostream *os) {
    *os << c.name;
}

class PartlistHeaderSize : public ::testing::TestWithParam<HeaderSizeCase> {};

// Whatever header_size says, the table is read from where the disk really begins or the
// tool stops with a message; nothing is read from outside what was read.
TEST_P(PartlistHeaderSize, TableReadWhereTheDiskBegins) {
    const auto &c = GetParam();
    TempDir dir;
    std::string img = dir.file("hs.img");
    ASSERT_NO_FATAL_FAILURE(image_with_header_size(img, c.header_size, 8192));
    long long at = c.header_size;
    if (c.table_there) {
        ASSERT_NO_FATAL_FAILURE(put_entry(img, at, 3, 0x83, 2048));
    }
    ASSERT_NO_FATAL_FAILURE(set_size(img, c.length));
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.out, "Partition info for " + img + " " + note + "\n" + rule +
                         entry_line(false, false, 2048, at + 2048 * 512, 0x83));
}

const std::string no_mbr = "partlist: Could not read MBR\n: No data available\n";

INSTANTIATE_TEST_SUITE_P(
    Values, PartlistHeaderSize,
    ::testing::Values(HeaderSizeCase{"JustTheFields", 23, true, 0, ""},
                      HeaderSizeCase{"LastInsideFirstRead", 514, true, 0, ""},
                      HeaderSizeCase{"FirstBeyondFirstRead", 515, true, 0, ""},
                      // a file of the first read alone, the table's last entry ending it
                      // when the header is 514 bytes long
                      HeaderSizeCase{"OneBelowInFileOfFirstRead", 513, true, 0, "", 1024},
                      HeaderSizeCase{"LastInsideInFileOfFirstRead", 514, true, 0, "", 1024},
                      HeaderSizeCase{"FirstBeyondInFileOfFirstRead", 515, true, 1, no_mbr, 1024},
                      HeaderSizeCase{"TableStraddlesFirstRead", 600, true, 0, ""},
                      HeaderSizeCase{"FourKiB", 4096, true, 0, ""},
                      HeaderSizeCase{"PastEndOfFile", 8000, false, 1, no_mbr},
                      HeaderSizeCase{"Largest", INT32_MAX, false, 1, no_mbr},
                      HeaderSizeCase{"MinusOne", -1, false, 1,
                                     "partlist: header size -1 out of range\n"},
                      HeaderSizeCase{"Smallest", INT32_MIN, false, 1,
                                     "partlist: header size -2147483648 out of range\n"}),
    by_name);

struct BadExtendedCase {
    std::string name;
    uint32_t start;      // start sector of the extended partition
    long long disk_size; // bytes of disk behind the header
};

void PrintTo(const BadExtendedCase &c, std::ostream *os) {
    *os << c.name;
}

class PartlistBadExtended : public ::testing::TestWithParam<BadExtendedCase> {};

// An extended partition whose table can't be read whole stops the listing with status 1;
// what was printed before it stays, and later entries are not listed.
TEST_P(PartlistBadExtended, StopsAtUnreadableTable) {
    const auto &c = GetParam();
    TempDir dir;
    std::string img = dir.file("bad.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, c.disk_size));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 0, 0x83, 1));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 1, 0x05, c.start));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 2, 0x0c, 3));
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "partlist: Could not read sector: No data available\n");
    EXPECT_EQ(r.out, "Partition info for " + img + " " + note + "\n" + rule +
                         entry_line(false, false, 1, 640, 0x83) +
                         entry_line(false, false, c.start, 128 + 512LL * c.start, 0x05));
}

INSTANTIATE_TEST_SUITE_P(Starts, PartlistBadExtended,
                         ::testing::Values(BadExtendedCase{"PastEnd", 1000, 4096},
                                           BadExtendedCase{"HalfASector", 7, 4096 - 100},
                                           BadExtendedCase{"TopBitSet", 0x80000000u, 4096},
                                           BadExtendedCase{"AllOnes", 0xffffffffu, 4096}),
                         by_name);

// With the listing and the errors in one log, as a user reads them on a terminal or in a
// file, the lines listed before an unreadable extended table come before its message.
TEST(Partlist, ListedLinesComeBeforeTheReadErrorInOneLog) {
    TempDir dir;
    std::string img = dir.file("bad.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 4096));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 0, 0x83, 1));
    ASSERT_NO_FATAL_FAILURE(put_entry(img, 128, 1, 0x05, 1000));
    std::string log = dir.file("log");
    auto r = run_shell("'" + tool + "' '" + img + "' >'" + log + "' 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(qmtest::read_file(log), "Partition info for " + img + " " + note + "\n" + rule +
                                          entry_line(false, false, 1, 640, 0x83) +
                                          entry_line(false, false, 1000, 128 + 512 * 1000, 0x05) +
                                          "partlist: Could not read sector: No data available\n");
}

struct ShortCase {
    std::string name;
    long long size;
};

void PrintTo(const ShortCase &c, std::ostream *os) {
    *os << c.name;
}

class PartlistShortFile : public ::testing::TestWithParam<ShortCase> {};

// The first read wants 1024 bytes; a shorter file is refused before anything is printed.
TEST_P(PartlistShortFile, CouldNotReadMbr) {
    TempDir dir;
    std::string img = dir.file("short.img");
    ASSERT_NO_FATAL_FAILURE(set_size(img, GetParam().size));
    if (GetParam().size >= 512) {
        ASSERT_NO_FATAL_FAILURE(put_entry(img, 0, 0, 0x83, 1));
    }
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, no_mbr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PartlistShortFile,
                         ::testing::Values(ShortCase{"Empty", 0}, ShortCase{"OneByte", 1},
                                           ShortCase{"BootRecordOnly", 512},
                                           ShortCase{"OneShort", 1023}),
                         by_name);

TEST(Partlist, BlankvolHeaderAloneIsTooShort) {
    TempDir dir;
    std::string img = dir.file("hdr.img");
    ASSERT_NO_FATAL_FAILURE(blankvol_image(img, 0));
    auto r = run_process({tool, img});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_mbr);
}

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase &c, std::ostream *os) {
    *os << c.name;
}

class PartlistUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(PartlistUsage, PrintsUsage) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(set_size(dir.file("img"), 4096));
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = run_process(argv, [&] {
        qmtest::ProcOptions o;
        o.cwd = dir.path();
        return o;
    }());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: partlist [-h] <image file or disk device>\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, PartlistUsage,
                         ::testing::Values(UsageCase{"NoArgument", {}},
                                           UsageCase{"OptionAfterPath", {"img", "-h"}},
                                           UsageCase{"OtherOption", {"-x", "img"}},
                                           UsageCase{"LongOption", {"--hex", "img"}},
                                           UsageCase{"ThreeArguments", {"-h", "img", "img"}}),
                         by_name);

// A single argument is always the path, even one that looks like an option.
TEST(Partlist, SingleDashArgumentIsAPath) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(set_size(dir.file("-h"), 4096));
    qmtest::ProcOptions o;
    o.cwd = dir.path();
    auto r = run_process({tool, "-h"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Partition info for -h \n" + rule);

    r = run_process({tool, "-h", "-h"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Partition info for -h \n" + rule);
}

TEST(Partlist, UnopenableAndUnreadablePaths) {
    TempDir dir;
    auto r = run_process({tool, dir.file("missing.img")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "partlist: Cannot open file: No such file or directory\n");

    r = run_process({tool, dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "partlist: Could not read MBR\n: Is a directory\n");
}

} // namespace
