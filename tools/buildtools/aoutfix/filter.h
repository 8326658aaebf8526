// filter.h -- the state of one run of the source filter, shared by its rules
// (filter.cpp) and the scans that copy plain text in bulk (scan.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

static const size_t DELAY = 8;            // characters held back for the look-behind
static const size_t COPYMAX = 16384;      // repeat body store; a body may hold one less
static const size_t TOKMAX = 39;          // characters of one number in a count
static const size_t IOBLOCK = 128 * 1024; // input block of the filter
static const size_t OBLOCK = 2 * IOBLOCK; // output block, with room for a whole input block

/* The source filter. Input and output go in blocks through the two streams.
 * The delay line is the tail of the output block that has not left it yet,
 * obuf[cpos, olen), at most DELAY characters, in which the keywords are
 * recognised by looking backwards. A character leaves the delay line when
 * DELAY newer ones stand behind it; only what has left it is ever written.
 *
 * Most input is copied as it comes: a scan stores it into the output block
 * while it looks for whole "!!!", ".REPT" and ".ENDR" tokens with vector
 * compares, turns each "!!!" into a line feed on the spot, and stops only
 * before a keyword, which the rules (filter.cpp) take one character at a
 * time. */

static const size_t PAD = 64; // readable bytes on both sides of the input block

// One run of the filter. A step that ends the run (an error of its own, or
// of the streams) reports it, sets failed and returns false; its callers
// give up at once, writing nothing more.
struct filter {
    alignas(64) unsigned char iraw[PAD + IOBLOCK + PAD];
    alignas(64) unsigned char obuf[OBLOCK + PAD];
    unsigned char copybuf[COPYMAX];
    unsigned char *ibuf; // the input block, iraw past its front pad
    FILE *src, *dst;
    size_t ipos, ilen, olen;
    size_t cpos;      // characters of obuf that have left the delay line
    int back, backed; // a character put back into the input
    int recording;
    size_t clen;
    int count;       // the count of the open repeat block
    ptrdiff_t shift; // where a scan stores input position j: obuf + j + shift
    size_t (*scan)(filter *, size_t, const char *);
    bool failed;
};

// A scan: from input position i it stores the input, making each "!!!" a line
// feed, up to the next keyword kw (".REPT" or ".ENDR"), and gives the
// keyword's position, or the block's end when there is none.
using scanfn = size_t(filter *f, size_t i, const char *kw);

// The scan to run: the fastest this processor can run, or the one that the
// environment's AOUTFIX_SCAN (bytes, sse2, avx2 or avx512) names, when the
// processor can run it.
scanfn *fastest_scan(void);

// The number of that scan: 0 bytes, 1 SSE2, 2 AVX2, 3 AVX-512.
int pickscan(void);
