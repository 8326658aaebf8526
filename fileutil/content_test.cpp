// content_test.cpp -- line reading, copy, compare, moving byte ranges, and
// opening names regardless of letter case.
#include "files.h"
#include "proc.h"
#include "file_kit.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The generator's sequence is fixed by the C++ standard, so a given size and seed yield the same
// bytes on each run and a failure can be repeated.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

// One text, the size handed to _fgets, and the lines expected until the end of the text.
struct LineCase {
    std::string text;
    int size;
    std::vector<std::string> lines;
};

// A carriage return cuts the result but not the read: for "a\rb\nc\n" fgets takes everything
// through the first line feed, so "b" is dropped and the next call starts at "c". A line longer
// than the buffer comes in pieces: 300 letters and size 256 give 255 and then 45.
TEST(Fgets, CutsLinesAtTheFirstLineEnd) {
    const std::vector<LineCase> cases = {
        {"abc\r\nxyz\n", 256, {"abc", "xyz"}},
        {"abc\n", 256, {"abc"}},
        {"abc\ndef", 256, {"abc", "def"}},
        {"a\rb\nc\n", 256, {"a", "c"}},
        {"\n\r\n", 256, {"", ""}},
        {"", 256, {}},
        {std::string(300, 'a') + "\n", 256, {std::string(255, 'a'), std::string(45, 'a')}},
        {"abcdef", 4, {"abc", "def"}},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        // The stream reads the copy's own storage, so text must outlive it. The size leaves out
        // the terminating zero, which would otherwise be read as data.
        FILE *fp = fmemopen(text.data(), text.size(), "r");
        // An empty text is read from /dev/null, so the case doesn't depend on how fmemopen takes a
        // length of zero.
        if (text.empty()) {
            fp = fopen("/dev/null", "r");
        }
        ASSERT_NE(fp, nullptr);
        std::vector<std::string> got;
        // Exactly the size that _fgets is told: with 4 there is room for three characters and the
        // terminator, hence "abc" and "def".
        std::vector<char> buf(c.size);
        while (char *r = _fgets(buf.data(), c.size, fp)) {
            EXPECT_EQ(r, buf.data());
            got.push_back(r);
        }
        EXPECT_EQ(_fgets(buf.data(), c.size, fp), nullptr);
        fclose(fp);
        EXPECT_EQ(got, c.lines) << "text of " << c.text.size() << " bytes";
    }
}

TEST(Copyfile, CopiesEveryByteOfEverySize) {
    qmtest::TempDir t;
    // Sizes around the 4096-byte block of copy_blocks. 4096 and 8192 end with an empty read after
    // full blocks, while 4097 ends with a block of one byte.
    for (size_t n : {0, 1, 4095, 4096, 4097, 8192, 10000}) {
        std::string data = random_bytes(n, n);
        qmtest::write_file(t.file("src"), data);
        // The old destination is longer than each source, so a copy that failed to truncate it
        // would leave a tail of 'o'.
        qmtest::write_file(t.file("dst"), std::string(20000, 'o'));
        EXPECT_TRUE(copyfile(t.file("src").c_str(), t.file("dst").c_str())) << n;
        EXPECT_EQ(qmtest::read_file(t.file("dst")), data) << n;
    }
}

// Sizes around the copy's own stream buffers of 256 KiB.
TEST(Copyfile, CopiesAcrossTheStreamBuffers) {
    qmtest::TempDir t;
    const size_t sb = 256 * 1024;
    // The last size is 790527 bytes: three full stream buffers and a block one byte short of 4096.
    for (size_t n : {sb - 1, sb, sb + 1, 3 * sb + 4095}) {
        std::string data = random_bytes(n, unsigned(n));
        qmtest::write_file(t.file("src"), data);
        EXPECT_TRUE(copyfile(t.file("src").c_str(), t.file("dst").c_str())) << n;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both contents.
        EXPECT_TRUE(qmtest::read_file(t.file("dst")) == data) << n;
    }
}

TEST(Copyfile, FailsUnlessTheCopyIsComplete) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("small"), "0123456789");
    qmtest::write_file(t.file("large"), random_bytes(20000, 1));
    fu::make_dir(t.file("dir"));
    struct Case {
        std::string src, dst;
    };
    const std::vector<Case> cases = {
        {t.file("small"), "/dev/full"},       // refused only when the stream is closed
        {t.file("large"), "/dev/full"},       // refused by the first write
        {t.file("dir"), t.file("fromdir")},   // a source that can't be read
        {t.file("missing"), t.file("never")}, // no source: no destination either
        {t.file("small"), t.file("nodir/x")}, // no destination directory
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(copyfile(c.src.c_str(), c.dst.c_str())) << c.src << " to " << c.dst;
    }
    // copyfile opens the source before the destination, so a missing source must not leave a new
    // empty file behind.
    EXPECT_FALSE(fu::is_file(t.file("never")));
}

TEST(Copyfile, RefusesToCopyAFileOntoItself) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("qml"), "executable");
    ASSERT_EQ(symlink(t.file("qml").c_str(), t.file("link").c_str()), 0);
    // Three spellings of one file. same_file compares device and inode numbers, and stat follows
    // the link, so a comparison of the names alone would miss the last two.
    for (const auto &dst : {t.file("qml"), t.file("./qml"), t.file("link")}) {
        errno = 0;
        EXPECT_FALSE(copyfile(t.file("qml").c_str(), dst.c_str())) << dst;
        EXPECT_EQ(errno, EINVAL);
        // Opening the destination with "w+b" would already have emptied the file, so intact
        // contents show that the refusal came before that open.
        EXPECT_EQ(qmtest::read_file(t.file("qml")), "executable");
    }
}

TEST(Copyfile, CopiesADeviceOntoItself) {
    // Nothing is lost by opening a character device for writing: only regular
    // files are refused as their own destination.
    errno = 0;
    EXPECT_TRUE(copyfile("/dev/null", "/dev/null"));
    qmtest::TempDir t;
    // Here too the source stream is no regular file, which ends same_file's test before it
    // compares inodes.
    ASSERT_EQ(symlink("/dev/null", t.file("null").c_str()), 0);
    EXPECT_TRUE(copyfile("/dev/null", t.file("null").c_str()));
}

TEST(Copyfile, FollowsTheTildeRule) {
    qmtest::TempDir t;
    qmtest::write_file(t.file("qml"), "bin");
    // The third command must give 0: same_file expands the tilde before its stat. With the name
    // taken literally, stat would fail, the two would pass for different files, and the open for
    // writing would empty the source.
    auto out = fu::drive({"copy|~/qml|~/copy", "cmp|~/qml|~/copy", "copy|~/qml|~/qml"},
                         {"HOME=" + t.path()});
    EXPECT_EQ(out, (std::vector<std::string>{"1", "1", "0"}));
    EXPECT_EQ(qmtest::read_file(t.file("copy")), "bin");
    // The 1 from cmp is no sign of equal files: cmpfile also answers true when a file can't be
    // opened. copyfile gives 0 in the same situation.
    EXPECT_EQ(fu::drive({"copy|~/qml|" + t.file("x"), "cmp|~/a|~/b"}, {}, {"HOME"}),
              (std::vector<std::string>{"0", "1"}));
}

TEST(Cmpfile, TrueOnlyWithoutADifference) {
    qmtest::TempDir t;
    std::string data = random_bytes(5000, 7);
    std::string other = data;
    // Byte 3000 lies in the second 2048-byte block, so the first block compares equal and the loop
    // in same_blocks has to go on to find the difference.
    other[3000] ^= 1;
    qmtest::write_file(t.file("a"), data);
    qmtest::write_file(t.file("same"), data);
    qmtest::write_file(t.file("onebyte"), other);
    // Two whole compare blocks. The difference shows only in the third round, where one file gives
    // 904 bytes and the other none.
    qmtest::write_file(t.file("prefix"), data.substr(0, 4096));
    qmtest::write_file(t.file("empty"), "");
    qmtest::write_file(t.file("empty2"), "");
    struct Case {
        std::string a, b;
        bool want;
    };
    // The prefix pair stands in both orders, so the shorter file is met on either side. A missing
    // file counts as no difference, whichever side it is on.
    const std::vector<Case> cases = {
        {"a", "same", true},    {"a", "onebyte", false},   {"a", "prefix", false},
        {"prefix", "a", false}, {"empty", "empty2", true}, {"empty", "a", false},
        {"missing", "a", true}, {"a", "missing", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cmpfile(t.file(c.a).c_str(), t.file(c.b).c_str()), c.want) << c.a << " " << c.b;
    }
}

// A stream over memory that logs each transfer between two seeks as one
// move (the stream is unbuffered, so the library may pass it on in pieces)
// and can be told to fail.
struct Move {
    char op; // 'r' or 'w'
    long at;
    size_t n;
    bool operator==(const Move &o) const {
        return op == o.op && at == o.at && n == o.n;
    }
};

// Lets a failed comparison of logs print moves in a short form, such as r@1000+777.
std::ostream &operator<<(std::ostream &os, const Move &m) {
    return os << m.op << "@" << m.at << "+" << m.n;
}

// The memory file behind a stream. Reads, writes and seeks share the one offset pos, as they do on
// a file descriptor. seeked starts true, so the first transfer opens a log entry of its own.
struct MemFile {
    std::string data;
    long pos = 0;
    bool seeked = true;
    std::vector<Move> log;
    size_t write_budget = SIZE_MAX; // bytes accepted before writes fail
    bool fail_reads = false;

    // Logs n bytes at pos and then advances pos, so the hooks call it after they have used the
    // offset. A transfer joins the last entry when no seek came between, the operation is the same
    // and it starts where that entry ended: reads of 4096 at 1000 and 4096 at 5096 become
    // r@1000+8192.
    void note(char op, size_t n) {
        if (!seeked && !log.empty() && log.back().op == op &&
            log.back().at + (long)log.back().n == pos) {
            log.back().n += n;
        } else {
            log.push_back({op, pos, n});
        }
        seeked = false;
        pos += n;
    }
};

ssize_t mem_read(void *c, char *buf, size_t n) {
    auto *m = static_cast<MemFile *>(c);
    // Returns before note, so a failed read leaves no log entry.
    if (m->fail_reads) {
        errno = EIO;
        return -1;
    }
    // At or past the end k is 0, which the stream takes as the end of the file.
    size_t k = m->pos < (long)m->data.size() ? std::min(n, m->data.size() - m->pos) : 0;
    memcpy(buf, m->data.data() + m->pos, k);
    m->note('r', k);
    return k;
}

// A refused write answers 0: the library takes -1 from a write hook as a count.
ssize_t mem_write(void *c, const char *buf, size_t n) {
    auto *m = static_cast<MemFile *>(c);
    // A write larger than what is left of the budget is refused whole and not logged. The budget
    // shrinks with each accepted write.
    if (n > m->write_budget) {
        errno = ENOSPC;
        return 0;
    }
    m->write_budget -= n;
    // A write past the end grows the data, and a gap before pos is filled with zeros, as a file
    // would read.
    if (m->data.size() < m->pos + n) {
        m->data.resize(m->pos + n);
    }
    memcpy(m->data.data() + m->pos, buf, n);
    m->note('w', n);
    return n;
}

// The hook must store the resulting absolute position in *off, since the library takes it from
// there.
int mem_seek(void *c, off64_t *off, int whence) {
    auto *m = static_cast<MemFile *>(c);
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (long)m->data.size();
    m->pos = base + *off;
    m->seeked = true;
    *off = m->pos;
    return 0;
}

// A stream made by fopencookie has no descriptor, so fileno gives -1 and the moves take the seek,
// fread and fwrite path that the log can see. The MemFile is used by address and must outlive the
// stream.
FILE *mem_open(MemFile &m, bool buffered = false) {
    FILE *fp = fopencookie(&m, "r+", {mem_read, mem_write, mem_seek, nullptr});
    if (!buffered) {
        setvbuf(fp, nullptr, _IONBF, 0);
    }
    return fp;
}

using Moves = std::vector<Move>;

TEST(MoveSpace, LastBlockMovesFirstWhenMakingSpace) {
    // The length is 34545, so the first block goes from 18161 to 18461, the second from 1777 to
    // 2077, and the 777 bytes left from 1000 to 1300. As count is smaller than a block, each write
    // overlaps the source of the bytes behind it; going from the back, those have already been
    // moved.
    const long pos = 1000, count = 300, r = 777, length = pos + 2 * 16384 + r;
    MemFile m;
    m.data = random_bytes(length, 3);
    std::string old = m.data;
    FILE *fp = mem_open(m);
    ASSERT_TRUE(make_space(fp, pos, count, length));
    fclose(fp);
    EXPECT_EQ(m.log, (Moves{{'r', length - 16384, 16384},
                            {'w', length - 16384 + count, 16384},
                            {'r', length - 32768, 16384},
                            {'w', length - 32768 + count, 16384},
                            {'r', pos, r},
                            {'w', pos + count, r}}));
    EXPECT_EQ(m.data.substr(pos + count), old.substr(pos));
}

TEST(MoveSpace, FirstBlockMovesFirstWhenDeleting) {
    // The length is 34845 and the moves are 1300 to 1000, 17684 to 17384 and 34068 to 33768. Going
    // from the front, a write covers only bytes that have already been read.
    const long pos = 1000, count = 300, r = 777, length = pos + count + 2 * 16384 + r;
    MemFile m;
    m.data = random_bytes(length, 4);
    std::string old = m.data;
    FILE *fp = mem_open(m);
    ASSERT_TRUE(delete_space(fp, pos, count, length));
    fclose(fp);
    EXPECT_EQ(m.log, (Moves{{'r', pos + count, 16384},
                            {'w', pos, 16384},
                            {'r', pos + count + 16384, 16384},
                            {'w', pos + 16384, 16384},
                            {'r', pos + count + 32768, r},
                            {'w', pos + 32768, r}}));
    // Only the moved part is compared, because delete_space leaves the file's length, and so its
    // last count bytes, as they were.
    EXPECT_EQ(m.data.substr(pos, length - pos - count), old.substr(pos + count));
}

TEST(MoveSpace, FailedTransfersGiveFalse) {
    MemFile full;
    full.data = random_bytes(40000, 5);
    // Enough for exactly one block. Of the 39900 bytes to move, the first block is read and
    // written, the second is read, and its refused write leaves no entry: three in all.
    full.write_budget = 16384;
    FILE *fp = mem_open(full);
    EXPECT_FALSE(make_space(fp, 100, 10, 40000));
    fclose(fp);
    // The first block went, the second was refused, nothing was tried after it.
    ASSERT_EQ(full.log.size(), 3u);
    EXPECT_EQ(full.log.back().op, 'r');

    // The last short move waits in the stream's buffer: its refusal shows
    // only when the stream is flushed.
    MemFile late;
    late.data = random_bytes(100 + 2 * 16384 + 777, 7);
    // The budget covers the two whole blocks, which leaves nothing for the last 777 bytes when
    // move_end flushes them.
    late.write_budget = 2 * 16384;
    fp = mem_open(late, true);
    EXPECT_FALSE(make_space(fp, 100, 10, late.data.size()));
    fclose(fp);

    MemFile unreadable;
    unreadable.data = random_bytes(500, 6);
    unreadable.fail_reads = true;
    fp = mem_open(unreadable);
    EXPECT_FALSE(delete_space(fp, 0, 10, 500));
    fclose(fp);
    // An empty log also means that no write was tried after the failed read.
    EXPECT_TRUE(unreadable.log.empty());
}

struct SpaceCase {
    unsigned long pos, count, n; // n bytes from pos to the end
};

void PrintTo(const SpaceCase &c, std::ostream *os) {
    *os << "pos " << c.pos << " count " << c.count << " moving " << c.n;
}

// These cases run on real files, so the blocks go through pread and pwrite on the descriptor, the
// path that the MemFile streams never take.
class SpaceRoundTrip : public ::testing::TestWithParam<SpaceCase> {};

// Every old byte at k >= pos sits at k + count afterwards, and delete_space
// with the grown length brings each one back.
TEST_P(SpaceRoundTrip, EveryByteMovesAndComesBack) {
    const SpaceCase c = GetParam();
    const unsigned long length = c.pos + c.n;
    qmtest::TempDir t;
    std::string old = random_bytes(length, c.n);
    qmtest::write_file(t.file("f"), old);
    FILE *fp = fopen(t.file("f").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    ASSERT_TRUE(make_space(fp, c.pos, c.count, length));
    // Read by name while fp is still open: this works because make_space flushes the stream before
    // it returns.
    std::string grown = qmtest::read_file(t.file("f"));
    ASSERT_EQ(grown.size(), length + c.count);
    EXPECT_EQ(grown.substr(0, c.pos), old.substr(0, c.pos));
    EXPECT_EQ(grown.substr(c.pos + c.count), old.substr(c.pos));
    // The moved bytes start at pos + count, so the room made still holds the old bytes, as far as
    // there were any. With count 200 and n 129, only 129 are compared; the other 71 were never
    // written.
    size_t kept = std::min(c.count, c.n);
    EXPECT_EQ(grown.substr(c.pos, kept), old.substr(c.pos, kept));

    ASSERT_TRUE(delete_space(fp, c.pos, c.count, length + c.count));
    fclose(fp);
    std::string back = qmtest::read_file(t.file("f"));
    ASSERT_EQ(back.size(), length + c.count);
    EXPECT_EQ(back.substr(0, length), old);
    // The file is not shortened: its last count bytes stay as make_space left them.
    EXPECT_EQ(back.substr(length), grown.substr(length));
}

// Covers shifts of a whole block, of one byte and of none, and both buffers of move_buffer: 50 and
// 128 bytes go through the local one, 129 bytes ask for a heap block.
INSTANTIATE_TEST_SUITE_P(Sizes, SpaceRoundTrip,
                         ::testing::Values(SpaceCase{1000, 300, 2 * 16384 + 777},
                                           SpaceCase{0, 16384, 2 * 16384 + 1},
                                           SpaceCase{5, 1, 16384 + 16383},
                                           SpaceCase{3, 5000, 16384}, SpaceCase{7, 10, 50},
                                           SpaceCase{0, 3, 128}, SpaceCase{0, 200, 129},
                                           SpaceCase{10, 0, 300}));

// Either side of a single 16384-byte block, and then a run of forty blocks with a short rest.
INSTANTIATE_TEST_SUITE_P(Blocks, SpaceRoundTrip,
                         ::testing::Values(SpaceCase{0, 4096, 1}, SpaceCase{0, 4096, 16383},
                                           SpaceCase{0, 4096, 16384}, SpaceCase{0, 4096, 16385},
                                           SpaceCase{100, 7, 40 * 16384 + 5}));

// Moves on a stream whose buffer holds what the caller wrote or read: what
// was written goes to the file first, and afterwards the stream stands where
// the last write ended and reads the moved contents.
TEST(MoveSpace, StreamStaysTrueToTheFile) {
    const unsigned long length = 2 * 16384 + 17;
    qmtest::TempDir t;
    std::string old = random_bytes(length, 11);
    qmtest::write_file(t.file("f"), old);
    FILE *fp = fopen(t.file("f").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite("HEAD", 1, 4, fp), 4u); // still in the stream's buffer
    std::string now = "HEAD" + old.substr(4);
    ASSERT_TRUE(make_space(fp, 0, 5, length));
    // The last move is the short one at the front, 17 bytes written at offset 5, so the stream
    // stands at 22 and not at the end of the file.
    EXPECT_EQ(ftell(fp), 5 + 17);
    std::string grown = now.substr(0, 5) + now;
    char buf[16] = {};
    ASSERT_EQ(fread(buf, 1, 8, fp), 8u);
    EXPECT_EQ(std::string(buf, 8), grown.substr(22, 8));

    ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
    ASSERT_EQ(fgetc(fp), 'H'); // the buffer now holds the file's start
    ASSERT_TRUE(delete_space(fp, 1, 3, length + 5));
    EXPECT_EQ(ftell(fp), long(length + 5 - 3));
    // Byte 0 stays, the bytes from 4 on close up behind it, and the last three bytes of the grown
    // file remain as a repeated tail.
    std::string shrunk = grown.substr(0, 1) + grown.substr(4) + grown.substr(length + 2);
    ASSERT_EQ(fseek(fp, 0, SEEK_SET), 0);
    ASSERT_EQ(fread(buf, 1, 8, fp), 8u);
    EXPECT_EQ(std::string(buf, 8), shrunk.substr(0, 8));
    ASSERT_EQ(fwrite("tail", 1, 4, fp), 4u);
    fclose(fp);
    shrunk.replace(8, 4, "tail");
    EXPECT_TRUE(qmtest::read_file(t.file("f")) == shrunk);
}

// Streams on a full device, a pipe and a file open for reading fail the way
// the stream itself fails, with its errno, and leave the file alone.
TEST(MoveSpace, RefusedByTheDescriptorAsByTheStream) {
    // Reading /dev/full gives zero bytes and writing fails with ENOSPC, so the block is read and
    // the refusal comes from the writing side.
    FILE *full = fopen("/dev/full", "r+b");
    ASSERT_NE(full, nullptr);
    errno = 0;
    EXPECT_FALSE(make_space(full, 0, 10, 100));
    EXPECT_EQ(errno, ENOSPC);
    fclose(full);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    // pread can't work on a pipe, and the second try through the stream stops at fseeko, which
    // sets ESPIPE before anything is read.
    FILE *pipe = fdopen(p[0], "rb");
    errno = 0;
    EXPECT_FALSE(delete_space(pipe, 0, 2, 10));
    EXPECT_EQ(errno, ESPIPE);
    fclose(pipe);

    qmtest::TempDir t;
    std::string old = random_bytes(20000, 12);
    qmtest::write_file(t.file("f"), old);
    FILE *ro = fopen(t.file("f").c_str(), "rb");
    errno = 0;
    EXPECT_FALSE(make_space(ro, 0, 10, 20000));
    EXPECT_EQ(errno, EBADF);
    // A refused pwrite alone would not mark the stream. The flag is set because move_block repeats
    // the write with fwrite.
    EXPECT_TRUE(ferror(ro));
    fclose(ro);
    EXPECT_TRUE(qmtest::read_file(t.file("f")) == old);
}

TEST(MoveSpace, NothingToMoveOrOutOfRangeLeavesTheFileAlone) {
    struct Case {
        bool make;
        unsigned long pos, count;
        int err; // errno expected, 0 for "not set"
    };
    const unsigned long length = 1000;
    // At pos = length, or with 990 + 10 = 1000 when deleting, nothing is left to move: false, with
    // errno untouched. For ~0ul and 2 the sum pos + count would wrap round to 1 and look valid,
    // which is why delete_space compares pos with length - count.
    const std::vector<Case> cases = {
        {true, length, 10, 0},    {true, length + 1, 10, EINVAL}, {true, ~0ul, 10, EINVAL},
        {false, 990, 10, 0},      {false, 995, 10, EINVAL},       {false, 0, length + 1, EINVAL},
        {false, ~0ul, 2, EINVAL}, {true, 0, ~0ul, EOVERFLOW},
    };
    qmtest::TempDir t;
    std::string old = random_bytes(length, 9);
    for (const auto &c : cases) {
        qmtest::write_file(t.file("f"), old);
        FILE *fp = fopen(t.file("f").c_str(), "r+b");
        errno = 0;
        bool r = c.make ? make_space(fp, c.pos, c.count, length)
                        : delete_space(fp, c.pos, c.count, length);
        // Saved before fclose, which may change errno.
        int err = errno;
        fclose(fp);
        EXPECT_FALSE(r) << c.make << " " << c.pos << " " << c.count;
        EXPECT_EQ(err, c.err) << c.make << " " << c.pos << " " << c.count;
        EXPECT_EQ(qmtest::read_file(t.file("f")), old);
    }
}

// Notes and NOTES are two files, so these tests need a directory on a file system that tells
// letter case apart.
class IgnoreCase : public ::testing::Test {
  protected:
    void SetUp() override {
        fu::make_file(t.file("dir/readme"), "lower");
        fu::make_file(t.file("dir/README.old"), "old");
        fu::make_file(t.file("dir/Notes"), "notes");
        fu::make_file(t.file("dir/NOTES"), "NOTES");
        fu::make_dir(t.file("dir/subdir"));
    }
    // Gives the contents as a string, or "null" when nothing was opened. The zeroed buffer, read
    // one byte short of its size, keeps the text terminated.
    std::string open(const std::string &name) {
        FILE *fp = fopen_ign(t.file(name).c_str(), "rb");
        if (!fp) {
            return "null";
        }
        char buf[64] = {};
        fread(buf, 1, sizeof buf - 1, fp);
        fclose(fp);
        return buf;
    }
    qmtest::TempDir t;
};

// The same name wins, then a whole-name match, then the first match of the
// search (a name that begins with the one asked for).
TEST_F(IgnoreCase, FopenIgnOpensTheBestFit) {
    // For README, the whole-name match readme must beat README.old, which merely begins with the
    // name, in whatever order the directory lists them. SUBDIR matches a directory only, and that
    // is not opened.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dir/README", "lower"}, {"dir/readme", "lower"},  {"dir/README.OLD", "old"},
        {"dir/Notes", "notes"},  {"dir/NOTES", "NOTES"},   {"dir/missing", "null"},
        {"dir/SUBDIR", "null"},  {"nodir/readme", "null"}, {"dir/*.old", "old"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(open(c.first), c.second) << c.first;
    }
}

TEST_F(IgnoreCase, SearchIgnFileWritesTheListedName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dir/README", "dir/readme"},
        {"dir/*.OLD", "dir/README.old"},
        {"dir/Notes", "dir/Notes"},
        {"dir/notes", "dir/Notes"},
    };
    for (const auto &c : cases) {
        std::string want = t.file(c.second);
        // The listed name can be longer than the pattern it replaces, as README.old is than *.OLD,
        // so the buffer gets spare room.
        std::vector<char> buf(t.file(c.first).size() + 64, '\0');
        strcpy(buf.data(), t.file(c.first).c_str());
        char *r = search_ign_file(buf.data(), buf.size());
        EXPECT_EQ(r, buf.data()) << c.first;
        if (c.first == "dir/notes") {
            // Two whole-name matches: the first in the directory's order.
            EXPECT_TRUE(std::string(buf.data()) == t.file("dir/Notes") ||
                        std::string(buf.data()) == t.file("dir/NOTES"));
        } else {
            EXPECT_EQ(std::string(buf.data()), want);
        }
    }
    char missing[256];
    strcpy(missing, t.file("dir/MISSING").c_str());
    EXPECT_EQ(search_ign_file(missing, sizeof missing), nullptr);
    // The name is overwritten only after a match was found, so a failed search leaves it as it
    // was.
    EXPECT_EQ(std::string(missing), t.file("dir/MISSING"));
}

TEST_F(IgnoreCase, SearchIgnFileKeepsItsBuffer) {
    // "dir/*.old" becomes "dir/README.old": the buffer must hold it whole.
    std::string name = t.file("dir/*.old"), want = t.file("dir/README.old");
    // The first size holds the name and its terminator exactly; the second is one byte short and
    // must be refused.
    for (size_t size : {want.size() + 1, want.size()}) {
        // Eight marker bytes follow the part that search_ign_file is told of, and the last check
        // shows that none was overwritten.
        std::vector<char> buf(size + 8, '#');
        memcpy(buf.data(), name.c_str(), name.size() + 1);
        errno = 0;
        char *r = search_ign_file(buf.data(), size);
        if (size > want.size()) {
            EXPECT_EQ(std::string(r ? r : ""), want);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(errno, ENAMETOOLONG);
            EXPECT_EQ(std::string(buf.data()), name);
        }
        EXPECT_EQ(std::string(buf.data() + size, 8), std::string(8, '#'));
    }
}

TEST(IgnoreCaseHome, TildeStaysAsWritten) {
    qmtest::TempDir t;
    fu::make_file(t.file(".quillmate/language.dat"), "lang");
    auto out = fu::drive({"search|~/.quillmate/LANGUAGE.DAT", "fopenign|~/.quillmate/Language.Dat",
                          "search|~/.quillmate/colors.cfg"},
                         {"HOME=" + t.path()});
    // Only what follows the last slash is replaced, so the answer keeps the tilde although the
    // search looked in the home directory.
    EXPECT_EQ(out, (std::vector<std::string>{"~/.quillmate/language.dat", "ok:lang", "null"}));
}

// The name fopen_ign opens is built from the directory given and the entry
// found: at most 1023 characters.
TEST(NameLimits, FopenIgnOpensAtMost1023Characters) {
    qmtest::TempDir t;
    // With "/abcd" the paths come to 1023 and 1025 characters, one on either side of the limit.
    // The last search writes into the caller's buffer, here given as 2048, so the longer path
    // passes there.
    std::string at = fu::long_path(t.path(), 1018, 'f');
    std::string over = fu::long_path(t.path(), 1020, 'g');
    fu::make_file(at + "/abcd", "at");
    fu::make_file(over + "/abcd", "over");
    // The searches themselves ("<dir>/*") stay within 1023 characters.
    auto out = fu::drive(
        {"fopenign|" + at + "/*", "fopenign|" + over + "/*", "search|" + over + "/*|2048"},
        {"HOME=" + t.path()});
    EXPECT_EQ(out, (std::vector<std::string>{"ok:at", "null toolong", over + "/abcd"}));
}

} // namespace
