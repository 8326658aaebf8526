// content.cpp -- file content utilities: line reading, copy, compare, moving
// byte ranges inside a file, and opening names regardless of letter case.
#include "filepriv.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

constexpr size_t COPYBLOCK = 4096;
constexpr size_t STREAMBUF = 256 * 1024; // stream buffers of a copy, each
constexpr size_t CMPBLOCK = 2048;
constexpr unsigned long MOVEBLOCK = 16384;
constexpr unsigned long SMALLBLOCK = 128;

// Reads one line and cuts it at the first carriage return or line feed.
char *_fgets(char *buf, int size, FILE *fp) {
    if (!fgets(buf, size, fp)) {
        return nullptr;
    }
    buf[strcspn(buf, "\r\n")] = 0;
    return buf;
}

// True when the destination name is the very regular file the source stream
// reads. Devices and pipes lose nothing when opened for writing.
static bool same_file(FILE *in, const char *dst) {
    char buf[PATHBUF];
    struct stat a, b;
    return expand_home(dst, buf, sizeof buf) == 0 && fstat(fileno(in), &a) == 0 &&
           S_ISREG(a.st_mode) && stat(buf, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the stream in to out block by block; true when every byte was read and written.
static bool copy_blocks(FILE *in, FILE *out) {
    char *buf = (char *)malloc(COPYBLOCK);
    if (!buf) {
        return false;
    }
    bool ok = true;
    for (;;) {
        size_t n = fread(buf, 1, COPYBLOCK, in);
        if (n > 0 && fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
        if (n < COPYBLOCK) {
            ok = !ferror(in);
            break;
        }
    }
    free(buf);
    return ok;
}

bool copy_and_close(FILE *in, FILE *out) {
    // Large stream buffers let the 4096-byte blocks go to the system in
    // far fewer calls; without them the streams keep their own.
    char *sbuf = (char *)malloc(2 * STREAMBUF);
    if (sbuf) {
        setvbuf(in, sbuf, _IOFBF, STREAMBUF);
        setvbuf(out, sbuf + STREAMBUF, _IOFBF, STREAMBUF);
    }
    bool ok = copy_blocks(in, out);
    int e = errno;
    fclose(in);
    bool closed = fclose(out) == 0;
    if (!closed) {
        e = errno;
    }
    free(sbuf);
    errno = e;
    return ok && closed;
}

// Copies a whole file; true only when the destination holds every byte.
bool copyfile(const char *src, const char *dst) {
    FILE *in = FileOpen(src, "rb");
    if (!in) {
        return false;
    }
    // Truncating the destination would empty the source itself.
    if (same_file(in, dst)) {
        fclose(in);
        errno = EINVAL;
        return false;
    }
    FILE *out = FileOpen(dst, "w+b");
    if (!out) {
        int e = errno;
        fclose(in);
        errno = e;
        return false;
    }
    return copy_and_close(in, out);
}

// Compares two streams block by block.
static bool same_blocks(FILE *f1, FILE *f2, char *b1, char *b2) {
    for (;;) {
        size_t n1 = fread(b1, 1, CMPBLOCK, f1);
        size_t n2 = fread(b2, 1, CMPBLOCK, f2);
        if (n1 != n2 || memcmp(b1, b2, n1) != 0) {
            return false;
        }
        if (n1 == 0) {
            return true;
        }
    }
}

// True when no difference was found, also when either file can't be opened.
bool cmpfile(const char *first, const char *second) {
    FILE *f1 = FileOpen(first, "rb");
    if (!f1) {
        return true;
    }
    FILE *f2 = FileOpen(second, "rb");
    if (!f2) {
        fclose(f1);
        return true;
    }
    char *b1 = (char *)malloc(CMPBLOCK);
    char *b2 = (char *)malloc(CMPBLOCK);
    bool same = b1 && b2 && same_blocks(f1, f2, b1, b2);
    free(b1);
    free(b2);
    fclose(f1);
    fclose(f2);
    return same;
}

// Picks the move buffer for n bytes: a heap block above 128 bytes, else (or
// when the heap refuses) the caller's 128-byte local one.
static char *move_buffer(unsigned long n, char *local, unsigned long *bs) {
    *bs = n < MOVEBLOCK ? n : MOVEBLOCK;
    if (*bs > SMALLBLOCK) {
        char *p = (char *)malloc(*bs);
        if (p) {
            return p;
        }
    }
    *bs = SMALLBLOCK;
    return local;
}

// Reads len bytes at from and writes them at to. While *fd is the stream's
// descriptor, each goes in one positioned call; a transfer that the
// descriptor did not complete is done again through the stream, from the same
// buffer, which leaves errno, the stream and the file as the stream alone
// would, and the stream does the rest (*fd = -1). Through the stream, each
// read and write comes after a seek to its offset.
static bool move_block(FILE *fp, int *fd, char *buf, unsigned long from, unsigned long to,
                       unsigned long len) {
    if (*fd < 0 || pread(*fd, buf, len, (off_t)from) != (ssize_t)len) {
        *fd = -1;
        if (fseeko(fp, (off_t)from, SEEK_SET) != 0 || fread(buf, 1, len, fp) != len) {
            return false;
        }
    }
    if (*fd >= 0 && pwrite(*fd, buf, len, (off_t)to) == (ssize_t)len) {
        return true;
    }
    *fd = -1;
    return fseeko(fp, (off_t)to, SEEK_SET) == 0 && fwrite(buf, 1, len, fp) == len;
}

// The descriptor that moves may use directly, after the stream has written
// what it holds; -1 for a stream without one. False when that write fails.
static bool move_start(FILE *fp, int *fd) {
    *fd = fileno(fp);
    return *fd < 0 || fflush(fp) == 0;
}

// Ends a run of moves: what the stream holds is written, and a stream that
// the descriptor went around is placed where its last write ended.
static bool move_end(FILE *fp, int fd, unsigned long end) {
    return fflush(fp) == 0 && (fd < 0 || fseeko(fp, (off_t)end, SEEK_SET) == 0);
}

// True when every offset up to end + count fits the stream's offsets.
static bool offsets_fit(unsigned long end, unsigned long count) {
    if (count > LONG_MAX || end > LONG_MAX - count) {
        errno = EOVERFLOW;
        return false;
    }
    return true;
}

// Moves everything from pos to the end count bytes on, last block first.
bool make_space(FILE *fp, unsigned long pos, unsigned long count, unsigned long length) {
    if (pos > length) {
        errno = EINVAL;
        return false;
    }
    unsigned long n = length - pos, bs;
    if (n == 0 || !offsets_fit(length, count)) {
        return false;
    }
    char local[SMALLBLOCK];
    char *buf = move_buffer(n, local, &bs);
    int fd;
    bool ok = move_start(fp, &fd);
    unsigned long end = 0;
    for (unsigned long i = 1; ok && i <= n / bs; i++) {
        ok = move_block(fp, &fd, buf, length - i * bs, length - i * bs + count, bs);
        end = length - (i - 1) * bs + count;
    }
    if (ok && n % bs) {
        ok = move_block(fp, &fd, buf, pos, pos + count, n % bs);
        end = pos + count + n % bs;
    }
    ok = ok && move_end(fp, fd, end);
    if (buf != local) {
        free(buf);
    }
    return ok;
}

// Moves everything after the count bytes at pos count bytes towards the
// front; the file keeps its length.
bool delete_space(FILE *fp, unsigned long pos, unsigned long count, unsigned long length) {
    if (count > length || pos > length - count) {
        errno = EINVAL;
        return false;
    }
    unsigned long n = length - pos - count, bs;
    if (n == 0 || !offsets_fit(length, 0)) {
        return false;
    }
    char local[SMALLBLOCK];
    char *buf = move_buffer(n, local, &bs);
    int fd;
    bool ok = move_start(fp, &fd);
    for (unsigned long i = 0; ok && i < n / bs; i++) {
        ok = move_block(fp, &fd, buf, pos + count + i * bs, pos + i * bs, bs);
    }
    unsigned long whole = n / bs * bs;
    if (ok && n % bs) {
        ok = move_block(fp, &fd, buf, pos + count + whole, pos + whole, n % bs);
    }
    ok = ok && move_end(fp, fd, pos + n);
    if (buf != local) {
        free(buf);
    }
    return ok;
}

// How well an entry stands for a pattern: 2 the same name, 1 a whole-name
// match regardless of case, 0 a match of the search alone (a prefix).
static int fit(const char *entry, const char *pat) {
    if (strcmp(entry, pat) == 0) {
        return 2;
    }
    return name_matches(entry, pat, strlen(pat), true) ? 1 : 0;
}

// Finds the file a name stands for regardless of case: the best fit, the
// first in directory order among equals.
static bool find_ign(const char *name, char *entry) {
    find_t f;
    if (_dos_findfirst(name, A_FILES, &f) != 0) {
        return false;
    }
    strcpy(entry, f.name);
    int best = fit(f.name, f.pattern);
    while (best < 2 && _dos_findnext(&f) == 0) {
        int r = fit(f.name, f.pattern);
        if (r > best) {
            best = r;
            strcpy(entry, f.name);
        }
    }
    _dos_findclose(&f);
    return true;
}

// Opens the file that the name stands for regardless of letter case.
FILE *fopen_ign(const char *name, const char *mode) {
    char entry[NAMEBUF], path[PATHBUF];
    if (!find_ign(name, entry)) {
        return nullptr;
    }
    const char *slash = strrchr(name, '/');
    size_t dirlen = slash ? (size_t)(slash - name) + 1 : 0;
    if (dirlen + strlen(entry) >= sizeof path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(path, name, dirlen);
    strcpy(path + dirlen, entry);
    return FileOpen(path, mode);
}

// Writes the listed name of the matching file over the name's last
// component, in a buffer of size bytes.
char *search_ign_file(char *name, size_t size) {
    char entry[NAMEBUF];
    if (!find_ign(name, entry)) {
        return nullptr;
    }
    char *slash = strrchr(name, '/');
    size_t dirlen = slash ? (size_t)(slash - name) + 1 : 0;
    if (dirlen + strlen(entry) >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    strcpy(name + dirlen, entry);
    return name;
}
