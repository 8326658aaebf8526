// mkrar -- writes a RAR archive (1.5 to 4.x block format) that stores files uncompressed.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Block types, flags and fields of the format.
const unsigned char marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
const int type_main = 0x73;
const int type_file = 0x74;
const int type_end = 0x7b;
const unsigned flag_long_block = 0x8000; // a data area follows the header
const unsigned flag_large = 0x0100;      // 64-bit sizes: high words follow the name
const unsigned flag_end_no_next = 0x4000;
const int host_unix = 3;
const int unpack_version = 20; // the oldest that has the Unix host
const int method_store = 0x30;

static uint32_t crc_table[256];

// Where the archive is being built before it takes its final name.
std::string tmpname;
static int out = -1;

// The latest modification time stored, when SOURCE_DATE_EPOCH sets one: a
// file changed later is stored at that time, so that one source gives the
// same archive whenever its files were made.
struct clamp {
    bool on;
    time_t latest;
};

// Prints the command line summary.
static void usage() {
    fprintf(stderr, "usage: mkrar ARCHIVE FILE...\n"
                    "A file modified after SOURCE_DATE_EPOCH, when set, is stored at that time.\n");
}

// Reads SOURCE_DATE_EPOCH, when set, into the clamp: a decimal count of
// seconds since 1970, digits alone. A value that is empty, holds anything
// else or is past what a time holds is said and sets no clamp; then 0.
static int read_epoch(const char *text, clamp *c) {
    *c = clamp{false, 0};
    if (!text)
        return 1;
    const char *why = *text ? nullptr : "is not a number of seconds";
    int64_t v = 0;
    for (const char *p = text; *p && !why; p++) {
        if (*p < '0' || *p > '9')
            why = "is not a number of seconds";
        else if (v > (INT64_MAX - (*p - '0')) / 10)
            why = "is out of range";
        else
            v = v * 10 + (*p - '0');
    }
    if (why) {
        fprintf(stderr, "mkrar: SOURCE_DATE_EPOCH '%s' %s; the files' own times are stored\n", text,
                why);
        return 0;
    }
    *c = clamp{true, static_cast<time_t>(v)};
    return 1;
}

// Fills the table of the reflected CRC-32 (polynomial 0xEDB88320).
static void crc_init() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

// Carries a running CRC-32 (kept inverted between calls) over n more bytes.
static uint32_t crc_add(uint32_t crc, const unsigned char *p, size_t n) {
    while (n--)
        crc = crc_table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

// The CRC-32 of a whole block of bytes.
static uint32_t crc32(const unsigned char *p, size_t n) {
    return crc_add(0xffffffffu, p, n) ^ 0xffffffffu;
}

// Appends a little-endian number of n bytes.
static void put(std::vector<unsigned char> &b, uint64_t v, int n) {
    for (int i = 0; i < n; i++)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Starts a block header; the CRC and size are filled in by seal().
static std::vector<unsigned char> head(int type, unsigned flags) {
    std::vector<unsigned char> b;
    put(b, 0, 2);
    put(b, static_cast<unsigned>(type), 1);
    put(b, flags, 2);
    put(b, 0, 2);
    return b;
}

// Stores the header's size and its check: the low 16 bits of the CRC-32 of
// everything after the check field.
static void seal(std::vector<unsigned char> &b) {
    b[5] = static_cast<unsigned char>(b.size());
    b[6] = static_cast<unsigned char>(b.size() >> 8);
    uint32_t c = crc32(b.data() + 2, b.size() - 2);
    b[0] = static_cast<unsigned char>(c);
    b[1] = static_cast<unsigned char>(c >> 8);
}

// Reports a failure on a named thing with the system's text, and fails.
static int fail(const char *what, const char *name) {
    fprintf(stderr, "mkrar: %s %s: %s\n", what, name, strerror(errno));
    return 0;
}

// Writes all n bytes to the archive.
static int put_out(const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t r = write(out, c, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return fail("can't write", tmpname.c_str());
        c += r;
        n -= static_cast<size_t>(r);
    }
    return 1;
}

// The modification time in the DOS layout, local time, held to the years 1980 to 2107.
static uint32_t dos_time(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80)
        return (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    if (tm.tm_year > 207)
        return 0xff9fbf7du; // 2107-12-31 23:59:58
    return (static_cast<uint32_t>(tm.tm_year - 80) << 25) |
           (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
           (static_cast<uint32_t>(tm.tm_min) << 5) | (static_cast<uint32_t>(tm.tm_sec / 2));
}

// The name a file is stored under: its path without directories.
static const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Builds the file header, with the file's time held to the clamp; data_crc
// is only known after the data is read.
static std::vector<unsigned char> file_head(const char *name, const struct stat &st, uint64_t size,
                                            uint32_t data_crc, const clamp &cl) {
    time_t mtime = cl.on && st.st_mtime > cl.latest ? cl.latest : st.st_mtime;
    size_t len = strlen(name);
    unsigned flags = flag_long_block | (size > 0xffffffffu ? flag_large : 0);
    std::vector<unsigned char> b = head(type_file, flags);
    put(b, size, 4); // packed size: stored as is
    put(b, size, 4); // unpacked size
    put(b, host_unix, 1);
    put(b, data_crc, 4);
    put(b, dos_time(mtime), 4);
    put(b, unpack_version, 1);
    put(b, method_store, 1);
    put(b, len, 2);
    put(b, st.st_mode, 4); // the Unix host keeps the whole mode, permissions included
    if (flags & flag_large) {
        put(b, size >> 32, 4);
        put(b, size >> 32, 4);
    }
    b.insert(b.end(), name, name + len);
    seal(b);
    return b;
}

// Stores one file: a header with a zero check, the data, then the header again
// with the data's CRC, written over the first.
static int add_file(const char *path, const clamp &cl) {
    // Not blocking on open keeps a named pipe given by mistake from hanging the run.
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return fail("can't open", path);
    struct stat st;
    if (fstat(fd, &st) < 0) {
        close(fd);
        return fail("can't read", path);
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "mkrar: not a regular file %s\n", path);
        close(fd);
        return 0;
    }
    const char *name = base_name(path);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    off_t at = lseek(out, 0, SEEK_CUR);
    std::vector<unsigned char> h = file_head(name, st, size, 0, cl);
    if (!put_out(h.data(), h.size())) {
        close(fd);
        return 0;
    }
    std::vector<unsigned char> buf(1 << 16);
    uint32_t crc = 0xffffffffu;
    uint64_t done = 0;
    ssize_t r;
    while ((r = read(fd, buf.data(), buf.size())) != 0) {
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || done + static_cast<uint64_t>(r) > size)
            break;
        crc = crc_add(crc, buf.data(), static_cast<size_t>(r));
        done += static_cast<uint64_t>(r);
        if (!put_out(buf.data(), static_cast<size_t>(r))) {
            close(fd);
            return 0;
        }
    }
    int e = errno;
    close(fd);
    if (r < 0) {
        errno = e;
        return fail("can't read", path);
    }
    if (done != size) {
        fprintf(stderr, "mkrar: file changed while read %s\n", path);
        return 0;
    }
    h = file_head(name, st, size, crc ^ 0xffffffffu, cl);
    if (pwrite(out, h.data(), h.size(), at) != static_cast<ssize_t>(h.size()))
        return fail("can't write", tmpname.c_str());
    return 1;
}

// Refuses two files that would be stored under the same name.
static int names_unique(int n, char **files) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++)
            if (strcmp(base_name(files[i]), base_name(files[j])) == 0) {
                fprintf(stderr, "mkrar: two files stored as %s\n", base_name(files[i]));
                return 0;
            }
    for (int i = 0; i < n; i++)
        if (*base_name(files[i]) == '\0') {
            fprintf(stderr, "mkrar: no file name in %s\n", files[i]);
            return 0;
        }
    return 1;
}

// Writes marker, archive header, the files and the end block.
static int write_blocks(int n, char **files, const clamp &cl) {
    if (!put_out(marker, sizeof marker))
        return 0;
    std::vector<unsigned char> m = head(type_main, 0);
    put(m, 0, 6); // two reserved fields
    seal(m);
    if (!put_out(m.data(), m.size()))
        return 0;
    for (int i = 0; i < n; i++)
        if (!add_file(files[i], cl))
            return 0;
    std::vector<unsigned char> e = head(type_end, flag_end_no_next);
    seal(e);
    return put_out(e.data(), e.size());
}

// Builds the archive under a temporary name beside it, so that a failure
// leaves no half-written archive and an input may be the old archive itself.
static int make_archive(const char *archive, int n, char **files, const clamp &cl) {
    if (!names_unique(n, files))
        return 0;
    tmpname = std::string(archive) + ".XXXXXX";
    out = mkstemp(tmpname.data());
    if (out < 0)
        return fail("can't create", archive);
    mode_t mask = umask(0);
    umask(mask);
    int ok = write_blocks(n, files, cl);
    if (ok && fchmod(out, 0666 & ~mask) < 0)
        ok = fail("can't write", tmpname.c_str());
    if (close(out) < 0 && ok)
        ok = fail("can't write", tmpname.c_str());
    if (ok && rename(tmpname.c_str(), archive) < 0)
        ok = fail("can't create", archive);
    if (!ok)
        unlink(tmpname.c_str());
    return ok;
}

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "")) != -1) {
        usage();
        return 1;
    }
    if (argc - optind < 2) {
        usage();
        return 1;
    }
    crc_init();
    // A refused SOURCE_DATE_EPOCH still gives the archive, and the status 1,
    // so that a build given one does not pass for a reproducible one.
    clamp cl;
    int epoch_ok = read_epoch(getenv("SOURCE_DATE_EPOCH"), &cl);
    int ok = make_archive(argv[optind], argc - optind - 1, argv + optind + 1, cl);
    return ok && epoch_ok ? 0 : 1;
}
