// archive_unpack.cpp -- fuzz target of what takes the distribution archive's
// members into the private folder: any bytes as the archive's one reading go
// through the checks an installation makes of it (check_reading) and, when
// they pass, through the installer's own unpacking (unpack_members) into a
// fresh private folder in a scratch home. Whatever the bytes, nothing is
// written outside files/, and files/ holds only regular files, each a
// regular member of the archive's top level with the size its list gives and
// the bytes the decoding took the SHA-256 of; a decoding that fails leaves
// no member after the one it failed on. The private folder goes whole.
// Each input runs as it is and again with its block headers' own checks
// made right, which lets a changed header field reach the checks after
// the library's.
#include "kit.h"
#include "unpack.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The names an installation keeps for the user's own files.
const char *const reserved[] = {"colors.bak", "language.bak", "installed.sha256", nullptr};

// Members listed larger than this in all are not unpacked: a few bytes of a
// compressed member may stand for gigabytes, which says nothing more.
const long long most_bytes = 8 << 20;

// The scratch folder of the process, removed at exit: it holds a file and
// a home that are not the private folder's, which must stay as they are.
std::string scratch;
const char outside_text[] = "not the archive's\n";

void remove_scratch() {
    char stuck[256];
    remove_tree(AT_FDCWD, scratch.c_str(), stuck);
}

void make_scratch() {
    if (!scratch.empty())
        return;
    std::string t = fuzzkit::scratch_dir() + "/qmfuzz.XXXXXX";
    if (!mkdtemp(t.data()))
        fuzzkit::broken("a scratch folder can be made", t);
    scratch = t;
    atexit(remove_scratch);
    std::string home = scratch + "/home";
    int fd = open((scratch + "/outside").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mkdir(home.c_str(), 0700) != 0 || fd < 0 ||
        write(fd, outside_text, sizeof outside_text - 1) != ssize_t(sizeof outside_text - 1))
        fuzzkit::broken("the scratch folder can be filled", scratch);
    close(fd);
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The scratch folder holds its own two entries and nothing more, the home
// nothing but what is given.
void expect_scratch(const std::vector<std::string> &in_home, const std::string &when) {
    std::vector<std::string> top = names_in(scratch);
    if (top.size() != 2 || fuzzkit::read_whole((scratch + "/outside").c_str()) != outside_text)
        fuzzkit::broken("nothing is written outside the private folder's files/", when);
    if (names_in(scratch + "/home") != in_home)
        fuzzkit::broken("the home holds the private folder alone", when);
}

// The files the unpacking left against the members it was given.
void check_left(const archive_check &c, const unpack_dir &dir, const std::string &why) {
    std::map<std::string, const member *> wanted;
    for (const member &m : c.members)
        if (m.file && top_level(m))
            wanted[m.name] = &m;
    // The wanted member the decoding ended on, when it failed: the first
    // one in the list's order that was not decoded.
    const member *ended_on = nullptr;
    for (const member &m : c.members)
        if (m.file && top_level(m) && !m.decoded) {
            ended_on = &m;
            break;
        }
    if (why.empty() && ended_on)
        fuzzkit::broken("an unpacking that ends well decodes every member", ended_on->name);
    if (names_in(dir.path) != std::vector<std::string>{"files"})
        fuzzkit::broken("the private folder holds files/ alone", dir.path);
    std::vector<std::string> left = names_in(dir.files);
    size_t decoded = 0;
    for (const std::string &name : left) {
        std::string path = std::string(dir.files) + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fuzzkit::broken("files/ holds regular files alone", name);
        auto w = wanted.find(name);
        if (w == wanted.end())
            fuzzkit::broken("files/ holds only top-level regular members", fuzzkit::shown(name));
        const member &m = *w->second;
        if (!m.decoded) {
            // The member the decoding ended on may hold a part of its bytes,
            // never more than the size its list gives.
            if (&m != ended_on || st.st_size > m.size)
                fuzzkit::broken("a failed decoding leaves no member after the one it failed on",
                                name + " (failed with: " + why + ")");
            continue;
        }
        decoded++;
        unsigned char got[sha256_size];
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (st.st_size != m.size || fd < 0 || fd_sha256(fd, got) != 0 ||
            memcmp(got, m.sha256, sha256_size) != 0)
            fuzzkit::broken("an unpacked member holds the bytes decoded, as many as listed",
                            name + ": " + std::to_string(st.st_size) + " bytes of " +
                                std::to_string(m.size));
        close(fd);
    }
    // Every member decoded before the one the decoding ended on is there.
    size_t want = 0;
    for (const auto &[name, m] : wanted)
        want += m->decoded ? 1 : 0;
    if (decoded != want)
        fuzzkit::broken("every member decoded is unpacked",
                        std::to_string(decoded) + " of " + std::to_string(want));
}

uint32_t le16(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Gives every block header after the marker the check of its own bytes
// that the library refuses a block without, so that a change to a header's
// fields (a name, a size, the attributes) is read as the archive's and not
// refused as damage. False when nothing needed it.
bool fix_header_checks(std::string &a) {
    bool fixed = false;
    for (size_t p = 7; p + 7 <= a.size();) {
        unsigned char *h = (unsigned char *)a.data() + p;
        size_t head = le16(h + 5);
        if (head < 7 || head > a.size() - p)
            break;
        uint32_t crc = uint32_t(crc32(0, h + 2, uInt(head - 2))) & 0xffff;
        if (le16(h) != crc) {
            h[0] = (unsigned char)crc;
            h[1] = (unsigned char)(crc >> 8);
            fixed = true;
        }
        uint64_t area = (le16(h + 3) & 0x8000) && head >= 11 ? le16(h + 7) | le16(h + 9) << 16 : 0;
        if (h[2] == 0x74 && (le16(h + 3) & 0x0100) && head >= 40)
            area |= uint64_t(le16(h + 32) | le16(h + 34) << 16) << 32;
        if (area > a.size() - p - head)
            break;
        p += head + size_t(area);
    }
    return fixed;
}

// One reading through the checks and, when they pass, the unpacking.
void unpack_reading(const std::string &reading) {
    // The reading goes where an installation's goes: a file with no name,
    // read through its descriptor.
    int fd = memfd_create("reading", MFD_CLOEXEC);
    if (fd < 0 || write(fd, reading.data(), reading.size()) != ssize_t(reading.size()))
        fuzzkit::broken("the reading can be written into a file", strerror(errno));
    archive_check c = check_reading(fd, reserved);
    long long listed = 0;
    for (const member &m : c.members)
        if (m.file)
            listed += m.size < 0 || m.size > most_bytes ? most_bytes + 1 : m.size;
    if (c.status != 0 || listed > most_bytes) {
        release_archive(c);
        return;
    }
    std::string home = scratch + "/home";
    unpack_dir dir;
    if (int err = make_unpack_dir(home.c_str(), dir))
        fuzzkit::broken("a private folder can be made", strerror(err));
    std::string why = unpack_members(c, dir, nullptr);
    std::string folder = strrchr(dir.path, '/') + 1;
    expect_scratch({folder}, "after unpacking: " + why);
    check_left(c, dir, why);
    std::string left = remove_unpack_dir(dir);
    if (!left.empty())
        fuzzkit::broken("the private folder is removed whole", left);
    expect_scratch({}, "after the private folder was removed");
    release_archive(c);
}

} // namespace

// A size in a header makes the archive library ask for more memory than
// the sanitizer gives at once: the allocation fails, and the library says
// the archive can't be read, as it does without the sanitizer.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    make_scratch();
    std::string reading(reinterpret_cast<const char *>(data), size);
    unpack_reading(reading);
    // The same with its headers' checks made right, when they were not.
    if (fix_header_checks(reading))
        unpack_reading(reading);
    return 0;
}
