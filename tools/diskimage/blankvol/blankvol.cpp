// blankvol.cpp -- writes the header of an empty hdimage file to standard output.
#include "blankvol.h"

#include "../hdimage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// One run of the writer: the header's settings, and how its writes went.
struct blankvol_state {
    int heads, sectors, cylinders, header_size;
    bool write_failed; // a write failed or went out in part; the run then ends with status 1
};

// Prints the command line summary.
static void usage() {
    fprintf(stderr, "blankvol [-h <heads>] [-s <sectors>] [-c|-t <cylinders>]\n");
}

// Converts an option value as strtol does in base 10, kept within the 32 bits of a field.
static int number(const char *s) {
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The name of a source file without its directories, for the write error report.
static const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Writes one piece to standard output in one call, repeated while interrupted. A piece that
// fails for good is reported with the line of the write statement and counts as 0 bytes; one
// written in part (a full disk, a file size limit) is reported too and counts what went out.
static long piece(blankvol_state *st, const void *buf, size_t n, int line) {
    ssize_t r;
    while ((r = write(1, buf, n)) < 0 && errno == EINTR)
        ;
    if (r >= 0 && static_cast<size_t>(r) < n) {
        fprintf(stderr, "blankvol: short write: %zd of %zu bytes\n", r, n);
        st->write_failed = true;
    }
    if (r >= 0)
        return r;
    int e = errno;
    fprintf(stderr, "WRITE ERROR: %d, *%s* in file %s, line %d\n", e, strerror(e),
            base_name(__FILE__), line);
    st->write_failed = true;
    return 0;
}

// Writes one header field as four little-endian bytes.
static long field(blankvol_state *st, int v, int line) {
    unsigned char b[4];
    put_le32(b, v);
    return piece(st, b, sizeof b, line);
}

// Writes the header: the magic, the four fields, then zeros up to header_size.
static void blank_volume(blankvol_state *st) {
    long pos = 0;
    pos += piece(st, hd_magic, hd_magic_len, __LINE__);
    pos += field(st, st->heads, __LINE__);
    pos += field(st, st->sectors, __LINE__);
    pos += field(st, st->cylinders, __LINE__);
    pos += field(st, st->header_size, __LINE__);

    char zeros[256];
    memset(zeros, 0, sizeof zeros);
    long fill = st->header_size - pos;
    if (fill < 0)
        fill = 0;
    if (fill > static_cast<long>(sizeof zeros))
        fill = sizeof zeros;
    pos += piece(st, zeros, static_cast<size_t>(fill), __LINE__);
    fprintf(stderr, "Pos now is %ld\n", pos);
}

// Reads the options into the settings and writes the header.
int blankvol_main(int argc, char **argv) {
    blankvol_state st = {hd_default_heads, hd_default_sectors, hd_default_cylinders,
                         hd_default_header_size, false};
    int c;
    while ((c = getopt(argc, argv, "h:s:c:t:")) != -1) {
        switch (c) {
        case 'h':
            st.heads = number(optarg);
            break;
        case 's':
            st.sectors = number(optarg);
            break;
        case 'c':
        case 't':
            st.cylinders = number(optarg);
            break;
        default:
            fprintf(stderr, "Unknown option '%c'\n", c);
            usage();
            return 1;
        }
    }
    blank_volume(&st);
    return st.write_failed ? 1 : 0;
}
