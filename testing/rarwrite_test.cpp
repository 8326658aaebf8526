// rarwrite_test -- the tests' own RAR writer against the real readers of this
// machine: bsdtar (libarchive) and the unrar of unrar-free lists and unpack
// what it writes as written, and its damaged members are damaged as asked.
#include "proc.h"
#include "unpacker_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace qmtest;

namespace {

const std::string rarwrite = RARWRITE_PATH;
const std::string unrar = "/usr/bin/unrar";
const std::string bsdtar = "/usr/bin/bsdtar";
// The readers print names in a UTF-8 locale and the writer's fixed DOS time in UTC.
const ProcOptions peer_env = [] {
    ProcOptions o;
    o.env = {"LC_ALL=C.UTF-8", "TZ=UTC0"};
    return o;
}();

uint32_t crc(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

uint32_t le(const std::string &s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

// One block of an archive as read back here, byte by byte.
struct block {
    int type = 0;
    uint32_t flags = 0;
    uint32_t check = 0;    // the header's check as stored
    uint32_t computed = 0; // the low half of the CRC-32 of the header after the check
    // File headers only:
    uint32_t unp_size = 0, host = 0, file_crc = 0, time = 0, version = 0, method = 0, attr = 0;
    std::string name, data;
};

// The blocks after the marker; a test failure when the archive is cut short.
std::vector<block> blocks_of(const std::string &a) {
    std::vector<block> out;
    EXPECT_EQ(a.substr(0, 7), std::string("Rar!\x1a\x07\x00", 7));
    for (size_t at = 7; at < a.size();) {
        if (a.size() - at < 7) {
            ADD_FAILURE() << "a block cut short at " << at;
            break;
        }
        block b;
        b.check = le(a, at, 2);
        b.type = uint8_t(a[at + 2]);
        b.flags = le(a, at + 3, 2);
        size_t size = le(a, at + 5, 2);
        if (size < 7 || a.size() - at < size || (b.type == 0x74 && size < 32)) {
            ADD_FAILURE() << "a header of " << size << " bytes at " << at;
            break;
        }
        b.computed = crc(a.substr(at + 2, size - 2)) & 0xffff;
        size_t data = b.flags & 0x8000 ? le(a, at + 7, 4) : 0;
        if (b.type == 0x74) {
            b.unp_size = le(a, at + 11, 4);
            b.host = uint8_t(a[at + 15]);
            b.file_crc = le(a, at + 16, 4);
            b.time = le(a, at + 20, 4);
            b.version = uint8_t(a[at + 24]);
            b.method = uint8_t(a[at + 25]);
            b.attr = le(a, at + 28, 4);
            b.name = a.substr(at + 32, le(a, at + 26, 2));
            b.data = a.substr(at + size, data);
        }
        out.push_back(b);
        at += size + data;
    }
    return out;
}

// A member as the archive should hold it: a deep entry is its folders and its file.
struct member {
    std::string name;
    mode_t type;
    int mode;
    std::string data;
};

std::vector<member> members_of(const std::vector<rar_entry> &entries) {
    std::vector<member> out;
    for (const rar_entry &e : entries) {
        if (e.kind == rar_kind::dir)
            out.push_back({e.name, S_IFDIR, e.mode < 0 ? 0755 : e.mode, ""});
        else if (e.kind == rar_kind::link)
            out.push_back({e.name, S_IFLNK, e.mode < 0 ? 0777 : e.mode, e.data});
        else if (e.kind == rar_kind::file)
            out.push_back({e.name, S_IFREG, e.mode < 0 ? 0644 : e.mode, e.data});
        else {
            std::string at;
            for (int i = 0; i < e.depth; i++) {
                at += (i ? "/" : "") + e.folder;
                out.push_back({at, S_IFDIR, 0755, ""});
            }
            out.push_back({at + "/" + e.name, S_IFREG, e.mode < 0 ? 0644 : e.mode, e.data});
        }
    }
    return out;
}

// A mode as ls and bsdtar -tv show it: "drwxr-x---", "-rwsr-x--x".
std::string mode_text(mode_t type, int mode) {
    std::string s = type == S_IFDIR ? "d" : type == S_IFLNK ? "l" : "-";
    for (int bit = 8; bit >= 0; bit--)
        s += mode & (1 << bit) ? "rwx"[(8 - bit) % 3] : '-';
    // The set-user, set-group and sticky bits show in the execute places.
    const struct {
        int bit;
        size_t at;
        char set, unset;
    } special[] = {{04000, 3, 's', 'S'}, {02000, 6, 's', 'S'}, {01000, 9, 't', 'T'}};
    for (const auto &b : special)
        if (mode & b.bit)
            s[b.at] = s[b.at] == 'x' ? b.set : b.unset;
    return s;
}

// What bsdtar -tv lists of a member: mode, size and name, " -> target" for a link.
std::string bsdtar_line(const member &m) {
    std::string size = m.type == S_IFREG ? std::to_string(m.data.size()) : "0";
    return mode_text(m.type, m.mode) + " " + size + " " + m.name +
           (m.type == S_IFLNK ? " -> " + m.data : "");
}

// bsdtar -tv's lines cut to the same fields: links, owner, group and date left out.
std::vector<std::string> bsdtar_listing(const std::string &out) {
    std::vector<std::string> lines;
    for (const std::string &l : lines_of(out)) {
        std::vector<std::string> f;
        size_t at = 0;
        for (int i = 0; i < 8 && at < l.size(); i++) {
            size_t end = l.find(' ', at);
            f.push_back(l.substr(at, end - at));
            at = l.find_first_not_of(' ', end);
        }
        lines.push_back(f.size() == 8 && at != std::string::npos
                            ? f[0] + " " + f[4] + " " + l.substr(at)
                            : "unparsed: " + l);
    }
    return lines;
}

// The names unrar-free's listing gives: the lines that start with one blank
// between the two rules of dashes; each is followed by a line of its size.
std::vector<std::string> unrar_names(const std::string &out) {
    std::vector<std::string> names;
    int rules = 0;
    for (const std::string &l : lines_of(out)) {
        if (l.rfind("-----", 0) == 0)
            rules++;
        else if (rules == 1 && l.size() > 1 && l[0] == ' ' && l[1] != ' ')
            names.push_back(l.substr(1));
    }
    return names;
}

std::vector<std::string> names(const std::vector<member> &ms) {
    std::vector<std::string> out;
    for (const member &m : ms)
        out.push_back(m.name);
    return out;
}

// A name short enough for a failure's message.
std::string shown(const std::string &name) {
    return name.size() <= 80 ? name : name.substr(0, 40) + "..." + name.substr(name.size() - 37);
}

// Two lists of lines alike; else the first that differs, cut short.
::testing::AssertionResult same(const std::vector<std::string> &got,
                                const std::vector<std::string> &want) {
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "line " << i << ": " << shown(got[i]) << "\n  wanted " << shown(want[i]);
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " lines, wanted " << want.size();
    return ::testing::AssertionSuccess();
}

// Checks what an unpacker left under dir: each member's kind, its bytes or
// target and, where the unpacker keeps them, its permission bits.
void check_tree(const std::string &dir, const std::vector<member> &ms, bool modes, bool links) {
    for (const member &m : ms) {
        if (m.type == S_IFLNK && !links)
            continue;
        std::string at = dir + "/" + m.name;
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            ADD_FAILURE() << shown(m.name) << " was not unpacked";
            continue;
        }
        EXPECT_EQ(st.st_mode & S_IFMT, m.type) << shown(m.name);
        if (modes && m.type != S_IFLNK) {
            EXPECT_EQ(int(st.st_mode & 07777), m.mode) << shown(m.name);
        }
        if (m.type == S_IFREG) {
            EXPECT_TRUE(read_file(at) == m.data) << shown(m.name) << " holds other bytes";
        }
        if (m.type == S_IFLNK) {
            char target[4096];
            ssize_t n = readlink(at.c_str(), target, sizeof target);
            EXPECT_EQ(std::string(target, size_t(n > 0 ? n : 0)), m.data) << shown(m.name);
        }
    }
}

struct Case {
    std::string name;
    std::vector<rar_entry> entries;
};

std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

class RarwritePeers : public ::testing::TestWithParam<Case> {};

// The blocks hold every member as asked, and bsdtar and unrar-free list and
// unpack them so. unrar-free leaves every file 0666 less the umask and makes
// no links (RarwritePeers.LinkUnderUnrarFree): it is held to names, kinds
// and bytes.
TEST_P(RarwritePeers, ListAndUnpackAsWritten) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    std::string a = t.file("a.rar");
    write_rar(a, GetParam().entries);
    std::vector<member> ms = members_of(GetParam().entries);

    std::vector<block> bs = blocks_of(read_file(a));
    ASSERT_EQ(bs.size(), ms.size() + 2);
    EXPECT_EQ(bs.front().type, 0x73);
    EXPECT_EQ(bs.back().type, 0x7b);
    for (const block &b : bs)
        EXPECT_EQ(b.check, b.computed) << "header check of block type " << b.type;
    for (size_t i = 0; i < ms.size(); i++) {
        const block &b = bs[i + 1];
        SCOPED_TRACE(shown(ms[i].name));
        EXPECT_EQ(b.type, 0x74);
        EXPECT_TRUE(b.name == ms[i].name);
        EXPECT_TRUE(b.data == ms[i].data);
        EXPECT_EQ(b.unp_size, ms[i].data.size());
        EXPECT_EQ(b.file_crc, crc(ms[i].data));
        EXPECT_EQ(b.host, 3u);
        EXPECT_EQ(b.method, 0x30u);
        EXPECT_EQ(b.attr, ms[i].type | uint32_t(ms[i].mode));
        EXPECT_EQ((b.flags & 0xe0) == 0xe0, ms[i].type == S_IFDIR);
    }

    auto list = run_process({bsdtar, "-tvf", a}, peer_env);
    EXPECT_EQ(list.status, 0) << list.err;
    std::vector<std::string> want;
    for (const member &m : ms)
        want.push_back(bsdtar_line(m));
    EXPECT_TRUE(same(bsdtar_listing(list.out), want));
    ASSERT_EQ(mkdir(t.file("bsdtar").c_str(), 0755), 0);
    auto x = run_process({bsdtar, "-xpf", a, "-C", t.file("bsdtar")}, peer_env);
    EXPECT_EQ(x.status, 0) << x.err;
    check_tree(t.file("bsdtar"), ms, true, true);

    auto ulist = run_process({unrar, "t", a}, peer_env);
    EXPECT_EQ(ulist.status, 0) << ulist.err;
    EXPECT_TRUE(same(unrar_names(ulist.out), names(ms)));
    // unrar-free takes a destination that is not there for a name to pick
    // out of the archive, and ends with 0 having unpacked nothing.
    ASSERT_EQ(mkdir(t.file("unrar").c_str(), 0755), 0);
    auto ux = run_process({unrar, "x", a, t.file("unrar") + "/"}, peer_env);
    EXPECT_EQ(ux.status, 0) << ux.err;
    check_tree(t.file("unrar"), ms, false, false);
}

const Case cases[] = {
    {"PlainFiles",
     {rar_file("qml", pattern(3000, 1), 0755), rar_file("language.eng", "english\n"),
      rar_file("private", "secret\n", 0600), rar_file("odd", "odd\n", 04751)}},
    {"EmptyFile", {rar_file("empty", "")}},
    {"OneMebibyte", {rar_file("big", pattern(1 << 20, 2))}},
    {"SpacesAndUtf8",
     {rar_file("with  two spaces.txt", "a\n"), rar_file("päivää ✓ ääkköset 日本", "b\n"),
      rar_file("trailing blank ", "c\n"), rar_file("quote'\"and;semi$x", "d\n")}},
    {"Folder",
     {rar_dir("folder", 0750), rar_file("folder/inside", "in\n"),
      rar_file("implied/folder/file", "deep\n")}},
    {"Links",
     {rar_file("target.txt", "target\n"), rar_link("link", "target.txt"),
      rar_link("dangling", "../no such/file")}},
    {"SeventyDeep", {rar_deep(70, "leaf", "70\n")}},
    {"ThousandDeep", {rar_deep(1000, "leaf", "1000\n", "f")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RarwritePeers, ::testing::ValuesIn(cases),
                         [](const auto &info) { return info.param.name; });

// Names that climb out of the folder or start at the root: both readers
// refuse every name with a ".." part and unpack the rest, a leading '/'
// taken off; nothing lands outside the folder, and each ends with status 1.
TEST(RarwritePeers, ClimbingAndAbsoluteNames) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    write_rar(t.file("a.rar"),
              {rar_file("../x", "x\n"), rar_file("a/../../y", "y\n"), rar_file("/abs", "abs\n"),
               rar_file("a/../b", "b\n"), rar_file("ok", "ok\n")});
    const struct {
        std::string program, out;
        std::vector<std::string> argv;
        std::string before, after; // around each refused name in its message
    } peers[] = {
        {bsdtar, t.file("bsdtar/out"), {"-xf", t.file("a.rar"), "-C"}, "", ": Path contains '..'"},
        {unrar, t.file("unrar/out"), {"x", t.file("a.rar")}, "unsafe filename: '", "'"}};
    for (const auto &p : peers) {
        SCOPED_TRACE(p.program);
        ASSERT_EQ(run_shell("mkdir -p '" + p.out + "'").status, 0);
        std::vector<std::string> argv = {p.program};
        argv.insert(argv.end(), p.argv.begin(), p.argv.end());
        argv.push_back(p.out + "/");
        auto r = run_process(argv, peer_env);
        EXPECT_EQ(r.status, 1);
        for (const char *name : {"../x", "a/../../y", "a/../b"})
            EXPECT_NE(r.err.find(p.before + name + p.after), std::string::npos) << r.err;
        EXPECT_EQ(names_in(p.out), (std::vector<std::string>{"abs", "ok"}));
        EXPECT_EQ(read_file(p.out + "/abs"), "abs\n");
        EXPECT_EQ(names_in(p.out + "/.."), std::vector<std::string>{"out"});
    }
}

// A member 70 folders of 60 bytes deep lies past the 4096 bytes of a path:
// bsdtar unpacks it all the same, unrar-free can't make its folders and ends
// with status 1.
TEST(RarwritePeers, PathPastPathMax) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    std::string folder(60, 'f');
    write_rar(t.file("a.rar"), {rar_deep(70, "leaf", "far\n", folder)});
    ASSERT_EQ(run_shell("mkdir '" + t.file("bsdtar") + "' '" + t.file("unrar") + "'").status, 0);
    auto x = run_process({bsdtar, "-xf", t.file("a.rar"), "-C", t.file("bsdtar")}, peer_env);
    EXPECT_EQ(x.status, 0) << x.err;
    // find reads folders by their handles, so it reaches past the path limit.
    auto found = run_shell("cd '" + t.file("bsdtar") + "' && find . -name leaf -printf '%d ' " +
                           "-execdir cat {} \\;");
    EXPECT_EQ(found.out, "71 far\n");
    auto ux = run_process({unrar, "x", t.file("a.rar"), t.file("unrar") + "/"}, peer_env);
    EXPECT_EQ(ux.status, 1);
    EXPECT_NE(ux.err.find("mkdir failed"), std::string::npos) << ux.err;
}

// unrar-free 0.1.3 lists a link but unpacks it as an empty regular file, its
// target lost; bsdtar makes the link (the table above). Tests of unpacked
// links need bsdtar, or a newer unrar-free when this one fails.
TEST(RarwritePeers, LinkUnderUnrarFree) {
    if (!have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    write_rar(t.file("a.rar"), {rar_link("link", "target")});
    ASSERT_EQ(mkdir(t.file("out").c_str(), 0755), 0);
    auto ux = run_process({unrar, "x", t.file("a.rar"), t.file("out") + "/"}, peer_env);
    EXPECT_EQ(ux.status, 0) << ux.err;
    struct stat st;
    ASSERT_EQ(lstat(t.file("out/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

// Every member carries the fixed time 2001-02-03 04:05:06, local: listed so
// by both readers and set on what bsdtar unpacks.
TEST(RarwritePeers, FixedTime) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    write_rar(t.file("a.rar"), {rar_file("f", "f\n")});
    auto bs = blocks_of(read_file(t.file("a.rar")));
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(bs[1].time, (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u);
    EXPECT_NE(run_process({bsdtar, "-tvf", t.file("a.rar")}, peer_env).out.find(" Feb  3  2001 f"),
              std::string::npos);
    EXPECT_NE(run_process({unrar, "t", t.file("a.rar")}, peer_env).out.find(" 03-02-01 04:05 "),
              std::string::npos);
    ASSERT_EQ(run_process({bsdtar, "-xf", t.file("a.rar"), "-C", t.path()}, peer_env).status, 0);
    struct stat st;
    ASSERT_EQ(stat(t.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106); // 2001-02-03 04:05:06 UTC
}

// The damage asked for is in the bytes, and nowhere else. bsdtar 3.6.2 does
// not check the data CRC-32 of a stored member, so the stored field is read
// back here; a spoilt header check is one both readers refuse.
TEST(RarwriteDamage, BadCrcFlipAndHeaderCheck) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    std::string data = pattern(100, 3), flipped = data;
    flipped[7] = char(~flipped[7]);
    rar_entry bad = rar_file("bad", data), flip = rar_file("flip", data),
              good = rar_file("good", data);
    bad.bad_crc = true;
    flip.flip = 7;
    write_rar(t.file("a.rar"), {bad, flip, good});
    auto bs = blocks_of(read_file(t.file("a.rar")));
    ASSERT_EQ(bs.size(), 5u);
    for (const block &b : bs)
        EXPECT_EQ(b.check, b.computed) << b.name;
    EXPECT_EQ(bs[1].file_crc, ~crc(data));
    EXPECT_TRUE(bs[1].data == data);
    EXPECT_EQ(bs[2].file_crc, crc(data));
    EXPECT_TRUE(bs[2].data == flipped);
    EXPECT_EQ(bs[3].file_crc, crc(data));
    EXPECT_TRUE(bs[3].data == data);
    auto x = run_process({bsdtar, "-xf", t.file("a.rar"), "-C", t.path()}, peer_env);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(read_file(t.file("flip")) == flipped);

    rar_entry head = rar_file("head", data);
    head.bad_head_crc = true;
    write_rar(t.file("b.rar"), {good, head});
    bs = blocks_of(read_file(t.file("b.rar")));
    ASSERT_EQ(bs.size(), 4u);
    EXPECT_EQ(bs[1].check, bs[1].computed);
    EXPECT_EQ(bs[2].check, bs[2].computed ^ 0xffff);
    EXPECT_EQ(bs[2].file_crc, crc(data));
    auto l = run_process({bsdtar, "-tf", t.file("b.rar")}, peer_env);
    EXPECT_NE(l.status, 0);
    EXPECT_NE(l.err.find("Header CRC error"), std::string::npos) << l.err;
    EXPECT_NE(run_process({unrar, "t", t.file("b.rar")}, peer_env).status, 0);
}

// An attribute word stored as given, its type bits too, and an archive
// without its end block; both readers still list it.
TEST(RarwriteDamage, AttributeWordAndNoEnd) {
    if (!have_peer(bsdtar, "libarchive-tools") || !have_peer(unrar, "unrar-free"))
        return;
    TempDir t;
    rar_entry fifo = rar_file("fifo", "");
    fifo.attr = S_IFIFO | 0600;
    write_rar(t.file("a.rar"), {rar_file("f", "f\n"), fifo}, false);
    auto bs = blocks_of(read_file(t.file("a.rar")));
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(bs.back().type, 0x74);
    EXPECT_EQ(bs.back().attr, uint32_t(S_IFIFO | 0600));
    auto l = run_process({bsdtar, "-tvf", t.file("a.rar")}, peer_env);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(bsdtar_listing(l.out),
              (std::vector<std::string>{"-rw-r--r-- 2 f", "prw------- 0 fifo"}));
    EXPECT_EQ(unrar_names(run_process({unrar, "t", t.file("a.rar")}, peer_env).out),
              (std::vector<std::string>{"f", "fifo"}));
}

// Names past 255 bytes fit the format's 16-bit name size: bsdtar lists one
// of 300 bytes and one of the longest a header can hold; one more byte is refused.
TEST(RarwriteNames, LongerThan255) {
    if (!have_peer(bsdtar, "libarchive-tools"))
        return;
    TempDir t;
    std::string longest(65535 - 32, 'n');
    write_rar(t.file("a.rar"), {rar_file(std::string(300, 'm'), "m\n"), rar_file(longest, "n\n")});
    auto l = run_process({bsdtar, "-tf", t.file("a.rar")}, peer_env);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(l.out == std::string(300, 'm') + "\n" + longest + "\n");
    EXPECT_THROW(write_rar(t.file("b.rar"), {rar_file(longest + "n", "")}), std::runtime_error);
}

// The writer's refusals: a message "rarwrite: ..." (or its usage), status 1,
// and nothing left behind: an archive already there keeps its bytes, and no
// temporary file stays in its folder.
struct Refusal {
    std::string name;
    std::vector<std::string> args; // after the archive's path
    std::string message;
};

std::ostream &operator<<(std::ostream &os, const Refusal &r) {
    return os << r.name;
}

class RarwriteRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(RarwriteRefusals, LeaveNothingBehind) {
    TempDir t;
    write_file(t.file("in"), "in\n");
    write_file(t.file("a.rar"), "before\n");
    std::vector<std::string> argv = {rarwrite, t.file("a.rar")};
    for (const std::string &a : GetParam().args)
        argv.push_back(a == "IN" ? t.file("in") : a);
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(GetParam().message, 0), 0u) << r.err;
    EXPECT_EQ(read_file(t.file("a.rar")), "before\n");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a.rar", "in"}));
}

const Refusal refusals[] = {
    {"UnknownEntry", {"tarball", "x"}, "rarwrite: bad entry starting at 'tarball'"},
    {"EntryCutShort", {"file", "x"}, "rarwrite: bad entry starting at 'file'"},
    {"MissingFile", {"file", "x", "/nonexistent/in"}, "rarwrite: /nonexistent/in: No such file"},
    {"SourceIsAFolder", {"file", "x", "/"}, "rarwrite: /: not a regular file"},
    {"UnknownOption", {"--shiny", "file", "x", "IN"}, "rarwrite: unknown option --shiny"},
    {"ModeNotOctal", {"--mode=0689", "file", "x", "IN"}, "rarwrite: bad value in --mode=0689"},
    {"ModeTooLarge", {"--mode=010000", "file", "x", "IN"}, "rarwrite: bad value in --mode="},
    {"FlipPastTheEnd", {"--flip=3", "file", "x", "IN"}, "rarwrite: x: byte 3 to flip is past"},
    {"FlipInAFolder", {"--flip=0", "dir", "x"}, "rarwrite: x: byte 0 to flip is past"},
    {"OptionAtTheEnd", {"file", "x", "IN", "--bad-crc"}, "rarwrite: an option at the end"},
    {"EmptyName", {"dir", ""}, "rarwrite: an entry without a name"},
    {"NameTooLong", {"dir", std::string(65504, 'n')}, "rarwrite: name of 65504 bytes"},
    {"BadDepth", {"deep", "x", "d", "leaf", "IN"}, "rarwrite: bad depth x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RarwriteRefusals, ::testing::ValuesIn(refusals),
                         [](const auto &info) { return info.param.name; });

// The archive is written under another name and renamed when whole: one
// that can't be renamed into place (a folder stands there) leaves no trace.
TEST(RarwriteRefusals, ArchiveIsAFolder) {
    TempDir t;
    write_file(t.file("in"), "in\n");
    ASSERT_EQ(mkdir(t.file("a.rar").c_str(), 0755), 0);
    auto r = run_process({rarwrite, t.file("a.rar"), "file", "x", t.file("in")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rarwrite: " + t.file("a.rar") + ": Is a directory\n");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a.rar", "in"}));
    EXPECT_EQ(names_in(t.file("a.rar")), std::vector<std::string>{});
}

// A complete archive replaces the name, not the file: a hard link to the
// archive that was there keeps its bytes, and no temporary file stays.
TEST(RarwriteWrites, NewFileRenamedIntoPlace) {
    TempDir t;
    write_file(t.file("in"), "in\n");
    write_file(t.file("a.rar"), "before\n");
    ASSERT_EQ(link(t.file("a.rar").c_str(), t.file("old").c_str()), 0);
    auto r = run_process({rarwrite, t.file("a.rar"), "file", "x", t.file("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t.file("old")), "before\n");
    EXPECT_EQ(blocks_of(read_file(t.file("a.rar"))).size(), 3u);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a.rar", "in", "old"}));
}

// Without arguments it shows how it is used.
TEST(RarwriteRefusals, Usage) {
    auto r = run_process({rarwrite});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("usage: rarwrite ", 0), 0u) << r.err;
}

// A file's mode comes from its source's permission bits unless --mode says otherwise.
TEST(RarwriteModes, FromTheSourceFile) {
    TempDir t;
    write_file(t.file("in"), "in\n");
    ASSERT_EQ(chmod(t.file("in").c_str(), 04751), 0);
    auto r = run_process({rarwrite, t.file("a.rar"), "file", "own", t.file("in"), "--mode=0604",
                          "file", "set", t.file("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto bs = blocks_of(read_file(t.file("a.rar")));
    ASSERT_EQ(bs.size(), 4u);
    EXPECT_EQ(bs[1].attr, uint32_t(S_IFREG | 04751));
    EXPECT_EQ(bs[2].attr, uint32_t(S_IFREG | 0604));
}

} // namespace
