// convert.cpp -- turns an ld86 object into a GNU a.out object in place: its
// header, and its symbol table by way of symtab, or says why it can't.
#include "aoutfix.h"
#include "symtab.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t HDRLEN = 32; // both headers

// Reads a 32-bit little-endian word.
static uint32_t getword(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Stores a 32-bit little-endian word.
static void putword(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = v >> (8 * i);
}

// What the flags bits that ld86 sets for its options mean, for the refusal
// of a flags byte other than 0 and 0x10 (its executable bit).
static const struct {
    unsigned char bit;
    const char *hint;
} flag_hints[] = {
    {0x20, " (separate I&D: link without ld86 -i)"},
    {0x01, " (unmapped zero page: link without ld86 -z)"},
};

// The hint of the first flags bit in the table that the byte holds, or "".
static const char *flag_hint(unsigned char flags) {
    for (const auto &h : flag_hints)
        if (flags & h.bit)
            return h.hint;
    return "";
}

// Why an ld86 output header can't be converted, one line into why, or 0 when
// it can: the magic bytes 01 03, the flags byte 0 or 0x10, the CPU byte 0x10
// (i386), the header-length word 0x20, and all 32 bytes there. Of a header
// cut short, the bytes there are checked first, so that a short file of
// something else is named for what it is.
static int check_header(const unsigned char *ld, size_t got, char *why, size_t n) {
    uint32_t hdrlen = got >= 8 ? getword(ld + 4) : 0x20;
    if (got >= 4 && getword(ld) == 0x107)
        snprintf(why, n, "aoutfix: already converted: a GNU a.out header (magic word 0x107)");
    else if (got >= 2 && (ld[0] != 0x01 || ld[1] != 0x03))
        snprintf(why, n, "aoutfix: not an ld86 object: magic bytes 0x%02x 0x%02x, not 0x01 0x03",
                 ld[0], ld[1]);
    else if (got >= 3 && ld[2] != 0 && ld[2] != 0x10)
        snprintf(why, n, "aoutfix: flags byte 0x%02x is not 0 or 0x10%s", ld[2], flag_hint(ld[2]));
    else if (got >= 4 && ld[3] != 0x10)
        snprintf(why, n, "aoutfix: CPU byte 0x%02x is not 0x10%s", ld[3],
                 ld[3] == 0x04 ? " (an 8086 header: link with ld86 -3)" : "");
    else if (hdrlen != 0x20)
        snprintf(why, n, "aoutfix: header length word 0x%x is not 0x20", hdrlen);
    else if (got < HDRLEN)
        snprintf(why, n, "aoutfix: header cut short: %zu bytes of 32", got);
    else
        return 0;
    return -1;
}

// Fills a GNU a.out header from an ld86 output header: 0, or -1 (gnu left
// alone) when the magic, flags, CPU or header-length bytes are not ld86's.
int header_ld86out_to_gnuasout(const unsigned char *ld, unsigned char *gnu) {
    char why[128];
    if (check_header(ld, HDRLEN, why, sizeof why) != 0)
        return -1;
    putword(gnu, 0x107); // OMAGIC, machine type 0, flags 0
    putword(gnu + 4, getword(ld + 8));
    putword(gnu + 8, getword(ld + 12));
    putword(gnu + 12, getword(ld + 16));
    putword(gnu + 16, getword(ld + 28));
    putword(gnu + 20, getword(ld + 20));
    putword(gnu + 24, 0);
    putword(gnu + 28, 0);
    return 0;
}

// Reads the n bytes at a file offset into a block of their own: null when
// they can't be read whole, or no memory can be had for them (after saying
// so).
static unsigned char *read_block(int fd, uint64_t at, size_t n) {
    unsigned char *p = (unsigned char *)malloc(n ? n : 1);
    if (!p) {
        fprintf(stderr, "aoutfix: no memory for a symbol table of %zu bytes\n", n);
        return NULL;
    }
    ssize_t got = pread(fd, p, n, (off_t)at);
    if (got != (ssize_t)n) {
        if (got < 0)
            perror("problems on reading obj file");
        else
            fputs("problems on reading obj file: the file shrank\n", stderr);
        free(p);
        return NULL;
    }
    return p;
}

// Writes a block at a file offset, counting in *done the bytes that went
// out: 0, or -1 with errno telling why the rest did not.
static int write_at(int fd, off_t at, const unsigned char *p, size_t n, size_t *done) {
    *done = 0;
    while (*done < n) {
        ssize_t w = pwrite(fd, p + *done, n - *done, at + (off_t)*done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return -1;
        }
        *done += (size_t)w;
    }
    return 0;
}

// The blocks a conversion writes: the symbol table and the header, each with
// what the file held there before (oldlen bytes of it: a table that grows
// goes past the old end of the file).
struct change {
    off_t at;
    const unsigned char *now, *before;
    size_t len, oldlen, done;
};

// Gives the bytes written so far their old values again, and the file its
// old size: 0, or -1 when that fails too.
static int undo(int fd, change *ch, int last, off_t oldsize) {
    int r = 0;
    for (int m = last; m >= 0; m--) {
        size_t keep = ch[m].done < ch[m].oldlen ? ch[m].done : ch[m].oldlen, done;
        if (write_at(fd, ch[m].at, ch[m].before, keep, &done) != 0)
            r = -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size > oldsize && ftruncate(fd, oldsize) != 0))
        r = -1;
    return r;
}

// Writes the blocks in turn, then cuts the file to its new size when that is
// smaller. Should a block not go out whole, or the cut fail, the file is put
// back as it was: -1, after saying so. A file size limit gives its error
// here, not its signal, until the old bytes are back.
static int write_changes(int fd, change *ch, int n, off_t oldsize, off_t newsize) {
    sigset_t xfsz, old;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &xfsz, &old);
    int k = 0;
    while (k < n && write_at(fd, ch[k].at, ch[k].now, ch[k].len, &ch[k].done) == 0)
        k++;
    int r = 0;
    if (k < n || (newsize < oldsize && ftruncate(fd, newsize) != 0)) {
        perror("problems on writing obj file");
        r = -1;
        if (undo(fd, ch, k < n ? k : n - 1, oldsize) == 0)
            fputs("conv_aout: obj file left as it was\n", stderr);
        else
            perror("problems on writing the old bytes back");
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
    return r;
}

// Reads and checks the whole object, then converts it: the header, and the
// symbol table made GNU's. The symbol table lies behind the text and the
// data, where ld86 and GNU both put it. 0, or -1 after saying why.
static int convert(int fd, off_t filesize, int fixsyms) {
    unsigned char ld[HDRLEN], gnu[HDRLEN];
    char why[160];
    ssize_t got = pread(fd, ld, HDRLEN, 0);
    if (got < 0) {
        perror("problems on reading obj file");
        return -1;
    }
    if (check_header(ld, (size_t)got, why, sizeof why) != 0) {
        fprintf(stderr, "%s\n", why);
        return -1;
    }
    header_ld86out_to_gnuasout(ld, gnu);
    uint32_t size = getword(ld + 28);
    uint64_t at = HDRLEN + (uint64_t)getword(ld + 8) + getword(ld + 12), end = at + size;
    if (end > (uint64_t)filesize) {
        fprintf(stderr,
                "aoutfix: object cut short: its header gives %llu bytes, the file holds %llu\n",
                (unsigned long long)end, (unsigned long long)filesize);
        return -1;
    }
    change ch[2];
    int n = 0;
    symtab tab;
    unsigned char *old = NULL;
    off_t newsize = filesize;
    if (size != 0) {
        // the table, and the size word of a string table behind it
        uint64_t rest = (uint64_t)filesize - end;
        if (!(old = read_block(fd, at, size + (rest < 4 ? rest : 4))))
            return -1;
        if (convert_symbols(old, size, rest, fixsyms, &tab) != 0) {
            fprintf(stderr, "%s\n", tab.why.c_str());
            free(old);
            return -1;
        }
        putword(gnu + 16, tab.size);
        ch[n++] = change{(off_t)at, tab.bytes.data(), old, tab.bytes.size(), size, 0};
        newsize = filesize - size + (off_t)tab.bytes.size();
    }
    ch[n++] = change{0, gnu, ld, HDRLEN, HDRLEN, 0};
    int r = write_changes(fd, ch, n, filesize, newsize);
    free(old);
    return r;
}

// Converts an ld86 object in place. Everything is read and checked before
// the first byte is written, so a refused file stays as it was, and a
// conversion that can't be written whole is undone. The symbol block goes
// out before the header: should the header write fail and its undoing too,
// the file still carries the ld86 header. Only a regular file is taken: a
// named pipe or a device, opened without waiting, is refused at once.
int change_aout(const char *path, int fixsyms) {
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        perror("problems on opening obj file");
        return err;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fputs("problems on opening obj file: not a regular file\n", stderr);
        close(fd);
        return -1;
    }
    int r = convert(fd, st.st_size, fixsyms);
    if (close(fd) != 0)
        r = -1;
    return r;
}
