// rarwrite.cpp -- writes RAR archives of the 1.5 to 4.x block format for the
// tests: stored members under any name, folders, symbolic links, files many
// folders deep, and members damaged on purpose.
//
// usage: rarwrite [--no-end] ARCHIVE [ITEM...]
// An ITEM is an entry, one of
//   file NAME PATH               a regular file stored as NAME, its bytes read
//                                from the regular file PATH, its mode PATH's
//                                permission bits
//   dir NAME                     a folder, mode 0755
//   link NAME TARGET             a symbolic link to TARGET, mode 0777
//   deep N FOLDER NAME PATH      N folder entries FOLDER, FOLDER/FOLDER, ...,
//                                then the file FOLDER/.../FOLDER/NAME from PATH
// or a word that changes the entry after it, and that entry alone (for deep,
// the file at the bottom):
//   --mode=OCTAL      its permission bits (up to 07777)
//   --attr=OCTAL      its whole attribute word, type bits too, as stored (the
//                     folder flag of the header still follows the entry's kind)
//   --bad-crc         its stored CRC-32 is the true one with every bit inverted
//   --flip=OFFSET     its data byte at OFFSET is inverted after the CRC is taken
//   --bad-head-crc    its header's own check is inverted
// --no-end leaves out the end-of-archive block.
//
// Each entry is one file header, in the order given. NAME is stored byte for
// byte ('/' between folders, no Unicode form). Every member is stored (method
// 0x30) from a Unix host, its attribute word the Unix st_mode, at the fixed
// time 2001-02-03 04:05:06 (DOS time, local), so one command line always
// gives the same bytes. The archive is written under a temporary name in
// ARCHIVE's folder and renamed to ARCHIVE when complete.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// One file header and the data behind it.
struct member {
    std::string name;
    std::string data;
    uint32_t attr = 0;
    bool folder = false;
    bool bad_crc = false;
    bool bad_head = false;
    long long flip = -1;
};

// What the words before an entry ask of it.
struct change {
    long long mode = -1;
    long long attr = -1;
    bool bad_crc = false;
    bool bad_head = false;
    long long flip = -1;
};

const char marker[] = "Rar!\x1a\x07\x00";
const uint8_t main_head = 0x73, file_head = 0x74, end_head = 0x7b;
const uint16_t long_block = 0x8000, skip_if_unknown = 0x4000, folder_window = 0x00e0;
const uint8_t unix_host = 3, store = 0x30, version_20 = 20;
// 2001-02-03 04:05:06: year since 1980, month, day, hour, minute, second / 2.
const uint32_t fixed_time = (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;
// A header's size is 16 bits, and a file header is 32 bytes before its name.
const size_t name_max = 0xffff - 32;

int usage() {
    fputs("usage: rarwrite [--no-end] ARCHIVE [ITEM...]\n"
          "  file NAME PATH | dir NAME | link NAME TARGET | deep N FOLDER NAME PATH\n"
          "  --mode=OCTAL | --attr=OCTAL | --bad-crc | --flip=OFFSET | --bad-head-crc\n",
          stderr);
    return 1;
}

// Reports a failure the way every message of the writer goes out; false.
bool fail(const std::string &what) {
    fprintf(stderr, "rarwrite: %s\n", what.c_str());
    return false;
}

void put16(std::string &s, uint32_t v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

uint32_t crc_of(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// Appends a block: its check, then type, flags, size and the rest of the
// header; the check is the low half of the CRC-32 of all after it.
void put_block(std::string &out, uint8_t type, uint16_t flags, const std::string &rest,
               bool bad_head) {
    std::string head(1, char(type));
    put16(head, flags);
    put16(head, uint32_t(7 + rest.size())); // check, type, flags and size take 7 bytes
    head += rest;
    uint32_t check = crc_of(head) & 0xffff;
    put16(out, bad_head ? check ^ 0xffff : check);
    out += head;
}

// Appends a member's file header and its data.
void put_member(std::string &out, const member &m) {
    uint32_t crc = crc_of(m.data);
    std::string data = m.data;
    if (m.flip >= 0)
        data[size_t(m.flip)] ^= char(0xff);
    std::string rest;
    put32(rest, uint32_t(data.size()));
    put32(rest, uint32_t(data.size()));
    rest += char(unix_host);
    put32(rest, m.bad_crc ? ~crc : crc);
    put32(rest, fixed_time);
    rest += char(version_20);
    rest += char(store);
    put16(rest, uint32_t(m.name.size()));
    put32(rest, m.attr);
    rest += m.name;
    put_block(out, file_head, uint16_t(long_block | (m.folder ? folder_window : 0)), rest,
              m.bad_head);
    out += data;
}

// The whole archive: marker, main header, members and, unless left out, the end.
std::string archive_of(const std::vector<member> &members, bool end) {
    std::string out(marker, sizeof marker - 1);
    put_block(out, main_head, 0, std::string(6, '\0'), false);
    for (const member &m : members)
        put_member(out, m);
    if (end)
        put_block(out, end_head, skip_if_unknown, "", false);
    return out;
}

// Reads what an open file holds to its end; false on a read error.
bool read_all(int fd, std::string &data) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            data.append(buf, size_t(n));
    }
}

// Reads the regular file at path whole, and its permission bits. It is
// opened without waiting, so a named pipe is refused rather than waited on.
bool read_path(const std::string &path, std::string &data, mode_t &mode) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return fail(path + ": " + strerror(errno));
    struct stat st {};
    std::string problem;
    data.clear();
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && !read_all(fd, data)))
        problem = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    close(fd);
    mode = st.st_mode & 07777;
    return problem.empty() ? true : fail(path + ": " + problem);
}

// A number in the given base, the whole word and no more than max; -1 otherwise.
long long number(const char *s, int base, long long max) {
    if (!*s)
        return -1;
    char *end;
    errno = 0;
    long long v = strtoll(s, &end, base);
    return *end || errno || v < 0 || v > max ? -1 : v;
}

// Reads one word that changes the next entry; false when it is none or bad.
bool read_change(const std::string &w, change &c) {
    if (w == "--bad-crc" || w == "--bad-head-crc") {
        (w == "--bad-crc" ? c.bad_crc : c.bad_head) = true;
        return true;
    }
    struct valued {
        const char *prefix;
        int base;
        long long max;
        long long *to;
    } table[] = {{"--mode=", 8, 07777, &c.mode},
                 {"--attr=", 8, 0xffffffffll, &c.attr},
                 {"--flip=", 10, 0xffffffffll, &c.flip}};
    for (const valued &o : table) {
        size_t n = strlen(o.prefix);
        if (w.compare(0, n, o.prefix) != 0)
            continue;
        *o.to = number(w.c_str() + n, o.base, o.max);
        return *o.to >= 0 ? true : fail("bad value in " + w);
    }
    return fail("unknown option " + w);
}

// A member of the given type and default mode, changed as asked; false when
// the name or the data can't be stored.
bool add(std::vector<member> &out, const std::string &name, std::string data, uint32_t type,
         mode_t mode, const change &c) {
    if (name.empty())
        return fail("an entry without a name");
    if (name.size() > name_max)
        return fail("name of " + std::to_string(name.size()) + " bytes is longer than " +
                    std::to_string(name_max));
    if (data.size() > 0xffffffffu)
        return fail(name + ": larger than 4 GiB less a byte");
    if (c.flip >= 0 && size_t(c.flip) >= data.size())
        return fail(name + ": byte " + std::to_string(c.flip) + " to flip is past its " +
                    std::to_string(data.size()) + " bytes");
    member m;
    m.name = name;
    m.data = std::move(data);
    m.folder = type == S_IFDIR;
    m.attr = c.attr >= 0 ? uint32_t(c.attr) : type | uint32_t(c.mode >= 0 ? c.mode : mode);
    m.bad_crc = c.bad_crc;
    m.bad_head = c.bad_head;
    m.flip = c.flip;
    out.push_back(std::move(m));
    return true;
}

// The N folders and the file of a deep entry.
bool add_deep(std::vector<member> &out, const std::string &count, const std::string &folder,
              const std::string &name, const std::string &path, const change &c) {
    long long n = number(count.c_str(), 10, 100000);
    if (n < 0)
        return fail("bad depth " + count);
    std::string data;
    mode_t mode;
    if (!read_path(path, data, mode))
        return false;
    std::string at;
    for (long long i = 0; i < n; i++) {
        at += (i ? "/" : "") + folder;
        if (!add(out, at, "", S_IFDIR, 0755, {}))
            return false;
    }
    return add(out, at.empty() ? name : at + "/" + name, std::move(data), S_IFREG, mode, c);
}

// Reads the items from argv[i] on into members; false on any bad one.
bool read_items(int argc, char **argv, int i, std::vector<member> &out) {
    change c;
    while (i < argc) {
        std::string kind = argv[i];
        int left = argc - i - 1;
        if (kind.rfind("--", 0) == 0) {
            if (!read_change(kind, c))
                return false;
            i++;
            continue;
        }
        bool ok;
        if (kind == "file" && left >= 2) {
            std::string data;
            mode_t mode;
            ok = read_path(argv[i + 2], data, mode) &&
                 add(out, argv[i + 1], std::move(data), S_IFREG, mode, c);
            i += 3;
        } else if (kind == "dir" && left >= 1) {
            ok = add(out, argv[i + 1], "", S_IFDIR, 0755, c);
            i += 2;
        } else if (kind == "link" && left >= 2) {
            ok = add(out, argv[i + 1], argv[i + 2], S_IFLNK, 0777, c);
            i += 3;
        } else if (kind == "deep" && left >= 4) {
            ok = add_deep(out, argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], c);
            i += 5;
        } else {
            return fail("bad entry starting at '" + kind + "'");
        }
        if (!ok)
            return false;
        c = change{};
    }
    return c.mode < 0 && c.attr < 0 && !c.bad_crc && !c.bad_head && c.flip < 0
               ? true
               : fail("an option at the end changes no entry");
}

// Writes bytes under a temporary name beside path, then renames it to path.
bool write_whole(const std::string &path, const std::string &bytes) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return fail(path + ": " + strerror(errno));
    mode_t mask = umask(0);
    umask(mask);
    int err = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    for (size_t done = 0; !err && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n == 0 || errno != EINTR)
            err = n == 0 ? EIO : errno;
    }
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (!err)
        return true;
    unlink(tmp.c_str());
    return fail(path + ": " + strerror(err));
}

} // namespace

int main(int argc, char **argv) {
    int i = 1;
    bool end = true;
    if (i < argc && std::string(argv[i]) == "--no-end") {
        end = false;
        i++;
    }
    if (argc - i < 1)
        return usage();
    std::string path = argv[i];
    std::vector<member> members;
    if (!read_items(argc, argv, i + 1, members))
        return 1;
    return write_whole(path, archive_of(members, end)) ? 0 : 1;
}
