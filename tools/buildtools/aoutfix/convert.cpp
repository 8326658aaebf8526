// convert.cpp -- turns the header of an ld86 object into a GNU a.out header
// in place, and its absolute symbols into external text ones.
#include "aoutfix.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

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

// Reads the symbol table into a block of its own; null when the table does
// not lie wholly within the file, or no memory can be had for it.
static unsigned char *read_symbols(FILE *f, off_t at, uint32_t size) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || at + (off_t)size > st.st_size)
        return NULL;
    unsigned char *tab = (unsigned char *)malloc(size);
    if (!tab)
        return NULL;
    if (fseeko(f, at, SEEK_SET) != 0 || fread(tab, 1, size, f) != size) {
        free(tab);
        return NULL;
    }
    return tab;
}

// Writes a block at a file offset and pushes it to the system: 0 or -1.
static int write_at(FILE *f, off_t at, const unsigned char *p, size_t n) {
    if (fseeko(f, at, SEEK_SET) != 0 || fwrite(p, 1, n, f) != n || fflush(f) != 0)
        return -1;
    return 0;
}

// Converts an ld86 object in place. Everything is read and checked before
// the first byte is written, so a refused file stays as it was. The symbol
// block goes out before the header: should the header write fail, the file
// still carries the ld86 header and a second run finishes the job.
int change_aout(const char *path, int fixsyms) {
    FILE *f = fopen(path, "r+");
    if (!f) {
        int err = errno;
        perror("problems on opening obj file");
        return err;
    }
    unsigned char ld[HDRLEN], gnu[HDRLEN];
    unsigned char *tab = NULL;
    uint32_t size = 0;
    off_t at = 0;
    int r = -1;
    if (fread(ld, 1, HDRLEN, f) == HDRLEN && header_ld86out_to_gnuasout(ld, gnu) == 0) {
        size = fixsyms ? getword(ld + 28) : 0;
        at = HDRLEN + (off_t)getword(ld + 8);
        if (size == 0 || (tab = read_symbols(f, at, size)) != NULL)
            r = 0;
    }
    if (r == 0 && tab) {
        fix_symbols(tab, size);
        r = write_at(f, at, tab, size);
    }
    if (r == 0)
        r = write_at(f, 0, gnu, HDRLEN);
    free(tab);
    if (fclose(f) != 0)
        r = -1;
    return r;
}
