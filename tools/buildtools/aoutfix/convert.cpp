// convert.cpp -- turns the header of an ld86 object into a GNU a.out header
// in place, and its absolute symbols into external text ones.
#include "aoutfix.h"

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
static const size_t SYMLEN = 12; // one GNU a.out symbol record

// Reads a 32-bit little-endian word.
static uint32_t getword(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Stores a 32-bit little-endian word.
static void putword(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = v >> (8 * i);
}

// Fills a GNU a.out header from an ld86 output header: 0, or -1 (gnu left
// alone) when the magic, flags, CPU or header-length bytes are not ld86's.
int header_ld86out_to_gnuasout(const unsigned char *ld, unsigned char *gnu) {
    if (getword(ld) != 0x10000301 || getword(ld + 4) != 0x20)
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

// Turns the absolute symbols (type word 2) of whole records into external
// text symbols (5); the bytes of a last, incomplete record stay as they are.
static void fix_symbols(unsigned char *tab, uint32_t size) {
    for (uint32_t i = 0; size - i >= SYMLEN; i += SYMLEN)
        if (getword(tab + i + 4) == 2)
            putword(tab + i + 4, 5);
}

// Reads the symbol table into a block of its own, followed by a copy of it
// as it was; null when the table does not lie wholly within the file, or no
// memory can be had for it.
static unsigned char *read_symbols(int fd, off_t size_of_file, off_t at, uint32_t size) {
    if (at + (off_t)size > size_of_file)
        return NULL;
    unsigned char *tab = (unsigned char *)malloc(2 * (size_t)size);
    if (!tab)
        return NULL;
    if (pread(fd, tab, size, at) != (ssize_t)size) {
        free(tab);
        return NULL;
    }
    memcpy(tab + size, tab, size);
    return tab;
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

// The two blocks a conversion writes: the symbol table and the header, each
// with what the file held there before.
struct change {
    off_t at;
    const unsigned char *now, *before;
    size_t len, done;
};

// Writes the blocks in turn. Should one not go out whole, the bytes written
// so far, of it and of those before, are given their old values again: -1,
// after saying so. A file size limit gives its error here, not its signal,
// until the old bytes are back.
static int write_changes(int fd, change *ch, int n) {
    sigset_t xfsz, old;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &xfsz, &old);
    int k = 0;
    while (k < n && write_at(fd, ch[k].at, ch[k].now, ch[k].len, &ch[k].done) == 0)
        k++;
    int r = 0;
    if (k < n) {
        perror("problems on writing obj file");
        r = -1;
        int back = 0;
        for (int m = k; m >= 0; m--) {
            size_t done;
            if (write_at(fd, ch[m].at, ch[m].before, ch[m].done, &done) != 0)
                back = -1;
        }
        if (back == 0)
            fputs("conv_aout: obj file left as it was\n", stderr);
        else
            perror("problems on writing the old bytes back");
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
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
    unsigned char ld[HDRLEN], gnu[HDRLEN];
    unsigned char *tab = NULL;
    uint32_t size = 0;
    off_t at = 0;
    int r = -1;
    if (pread(fd, ld, HDRLEN, 0) == (ssize_t)HDRLEN && header_ld86out_to_gnuasout(ld, gnu) == 0) {
        size = fixsyms ? getword(ld + 28) : 0;
        at = HDRLEN + (off_t)getword(ld + 8);
        if (size == 0 || (tab = read_symbols(fd, st.st_size, at, size)) != NULL)
            r = 0;
    }
    if (r == 0) {
        change ch[2];
        int n = 0;
        if (tab) {
            fix_symbols(tab, size);
            ch[n++] = change{at, tab, tab + size, size, 0};
        }
        ch[n++] = change{0, gnu, ld, HDRLEN, 0};
        r = write_changes(fd, ch, n);
    }
    free(tab);
    if (close(fd) != 0)
        r = -1;
    return r;
}
