// vbload_test.cpp -- runs the loader against a plain file standing in for the
// memory device, inside a private mount namespace with a tmpfs over /dev.
#include "proc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <vector>

#include <unistd.h>

namespace {

const size_t winbase = 0xC0000;
const size_t winsize = 0x10000;
const size_t memsize = 0xD0000 + 0x3000; // leaves memory above the window too

// Bytes that differ from the image's and from zero almost everywhere, so a
// stray or missing write shows.
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>((seed >> 16) | 1);
    }
    return s;
}

// What stands at /dev/mem inside the namespace.
enum class Dev { file, none, fifo, noexec_file };

struct Outcome {
    int status = -1;       // the loader's exit status
    std::string out;       // its standard output
    std::string err;       // its standard error
    bool mem_left = false; // a regular /dev/mem was there after the run
    std::string mem;       // its contents then
    std::string trace;     // mmap and read calls, when traced
};

// The script never reaches the loader unless the tmpfs is over /dev and
// /dev/mem is not a device, so the machine's memory is never opened.
const char *script = R"(set -eu
T=$1; DEV=$2; shift 2
mount --make-rprivate /
if [ "$DEV" = noexec_file ]; then
    mount -t tmpfs -o noexec tmpfs /dev
else
    mount -t tmpfs tmpfs /dev
fi
mountpoint -q /dev
[ ! -e /dev/mem ]
case $DEV in
file|noexec_file) cp "$T/mem.in" /dev/mem ;;
fifo) mkfifo /dev/mem ;;
esac
[ ! -c /dev/mem ] && [ ! -b /dev/mem ]
set +e
env "$@" >"$T/out" 2>"$T/err"
echo $? >"$T/status"
set -e
if [ -f /dev/mem ]; then cp /dev/mem "$T/mem.out"; fi
)";

class VbloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qmtest::can_unshare_mounts())
            GTEST_SKIP() << "private mount namespaces are not available";
        memin = pattern(memsize, 7);
        qmtest::write_file(tmp.file("mem.in"), memin);
    }

    // Runs the loader with args; traced runs preload the probe, with the
    // extra VAR=value settings given.
    Outcome run(const std::vector<std::string> &args, Dev dev = Dev::file, bool traced = false,
                const std::vector<std::string> &extra = {}) {
        static const char *devs[] = {"file", "none", "fifo", "noexec_file"};
        for (const char *f : {"status", "out", "err", "trace", "mem.out"})
            std::remove(tmp.file(f).c_str());
        std::vector<std::string> argv = {"unshare", "-m", "sh",       "-c",
                                         script,    "sh", tmp.path(), devs[int(dev)]};
        if (traced) {
            argv.push_back("LD_PRELOAD=" PROBE_PATH);
            argv.push_back("VBLOAD_TRACE=" + tmp.file("trace"));
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(TOOL_PATH);
        argv.insert(argv.end(), args.begin(), args.end());

        // A preloaded library comes before the sanitizer's runtime.
        const char *asan = getenv("ASAN_OPTIONS");
        std::string opts = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        qmtest::ProcOptions po;
        po.env = {"ASAN_OPTIONS=" + opts};
        auto r = qmtest::run_process(argv, po);
        EXPECT_EQ(r.status, 0) << "namespace setup failed: " << r.err;

        Outcome o;
        std::string status = qmtest::read_file(tmp.file("status"));
        o.status = status.empty() ? -1 : std::stoi(status);
        o.out = qmtest::read_file(tmp.file("out"));
        o.err = qmtest::read_file(tmp.file("err"));
        o.mem_left = access(tmp.file("mem.out").c_str(), F_OK) == 0;
        if (o.mem_left)
            o.mem = qmtest::read_file(tmp.file("mem.out"));
        if (traced && access(tmp.file("trace").c_str(), F_OK) == 0)
            o.trace = qmtest::read_file(tmp.file("trace"));
        return o;
    }

    std::string image(size_t n) {
        std::string img = pattern(n, 99);
        qmtest::write_file(tmp.file("img"), img);
        return img;
    }

    void expect_outside_untouched(const Outcome &o) {
        ASSERT_EQ(o.mem.size(), memsize);
        EXPECT_TRUE(o.mem.compare(0, winbase, memin, 0, winbase) == 0) << "below the window";
        size_t top = winbase + winsize;
        EXPECT_TRUE(o.mem.compare(top, memsize - top, memin, top, memsize - top) == 0)
            << "above the window";
    }

    qmtest::TempDir tmp;
    std::string memin;
};

struct LoadCase {
    const char *name;
    size_t size; // of the image file
};

void PrintTo(const LoadCase &c, std::ostream *os) {
    *os << c.size << " bytes";
}

class VbloadLoad : public VbloadTest, public ::testing::WithParamInterface<LoadCase> {};

// The window receives the image's first 64 KB and zeros after a short one;
// the rest of memory keeps its contents.
TEST_P(VbloadLoad, FillsTheWholeWindow) {
    size_t size = GetParam().size;
    std::string img = image(size);
    Outcome o = run({tmp.file("img")});

    size_t used = std::min(size, winsize);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "read " + std::to_string(used) + " bytes\ndone");
    EXPECT_EQ(o.out, "");
    ASSERT_TRUE(o.mem_left);
    std::string want = img.substr(0, used) + std::string(winsize - used, '\0');
    EXPECT_TRUE(o.mem.compare(winbase, winsize, want) == 0) << "window contents";
    expect_outside_untouched(o);
}

INSTANTIATE_TEST_SUITE_P(Images, VbloadLoad,
                         ::testing::Values(LoadCase{"half", 32768}, LoadCase{"empty", 0},
                                           LoadCase{"odd", 1001}, LoadCase{"exact", 65536},
                                           LoadCase{"longer", 65536 + 5000}),
                         [](const auto &info) { return std::string(info.param.name); });

// The window is mapped once, executable and writable, shared and fixed over
// the page-aligned block at the video BIOS address; the image is read once.
TEST_F(VbloadTest, MapsTheWindowAndReadsOnce) {
    image(70000);
    Outcome o = run({tmp.file("img")}, Dev::file, true);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.trace, "mmap len=65536 prot=7 flags=0x11 off=0xc0000 at_block=1\n"
                       "read count=65536\n");
}

// The window is mapped with execute rights: a device on a noexec mount refuses it.
TEST_F(VbloadTest, FailedMappingWritesNothing) {
    struct {
        Dev dev;
        const char *err;
    } cases[] = {
        {Dev::fifo, "vbload: error No such device while mmaping\n"},
        {Dev::noexec_file, "vbload: error Operation not permitted while mmaping\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        image(32768);
        Outcome o = run({tmp.file("img")}, c.dev, true);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.trace.find("read"), std::string::npos) << o.trace;
        if (c.dev == Dev::noexec_file) {
            ASSERT_TRUE(o.mem_left);
            EXPECT_TRUE(o.mem == memin);
        }
    }
}

// Failures before the copy leave the memory device exactly as it was.
TEST_F(VbloadTest, FailuresLeaveMemoryAlone) {
    qmtest::run_shell("mkdir " + tmp.file("dir"));
    image(100);
    struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> extra;
        const char *err;
        const char *trace;
    } cases[] = {
        {"no argument", {}, {}, "vbload: usage: vbload VBIOSFILE\n\n", ""},
        {"two arguments",
         {tmp.file("img"), tmp.file("img")},
         {},
         "vbload: usage: vbload VBIOSFILE\n\n",
         ""},
        {"missing image",
         {tmp.file("none")},
         {},
         "vbload: error No such file or directory while opening VBIOSFILE\n",
         ""},
        {"unreadable image",
         {tmp.file("dir")},
         {},
         "vbload: error Is a directory while reading VBIOSFILE\n",
         "mmap len=65536 prot=7 flags=0x11 off=0xc0000 at_block=1\nread count=65536\n"},
        {"no page-aligned block",
         {tmp.file("img")},
         {"VBLOAD_FAIL=valloc"},
         "vbload: cannot allocate 65536 bytes\n",
         ""},
        {"no read buffer",
         {tmp.file("img")},
         {"VBLOAD_FAIL=malloc"},
         "vbload: cannot allocate 65536 bytes\n",
         ""},
        {"no memory before the arguments",
         {},
         {"VBLOAD_FAIL=malloc"},
         "vbload: cannot allocate 65536 bytes\n",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.args, Dev::file, true, c.extra);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.trace, c.trace);
        ASSERT_TRUE(o.mem_left);
        EXPECT_TRUE(o.mem == memin) << "memory changed";
    }
}

// Without a memory device the loader stops before the image and creates nothing.
TEST_F(VbloadTest, MissingMemoryDevice) {
    image(32768);
    Outcome o = run({tmp.file("img")}, Dev::none, true);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vbload: opening /dev/mem\n");
    EXPECT_EQ(o.trace, "");
    EXPECT_FALSE(o.mem_left);
}

} // namespace
