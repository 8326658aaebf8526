// aoutfix.cpp -- turns ld86 object headers into GNU a.out headers in place, and
// filters as86 source, expanding .REPT blocks and "!!!" line breaks.
#include "aoutfix.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

static const size_t HDRLEN = 32;          // both headers
static const size_t SYMLEN = 12;          // one GNU a.out symbol record
static const size_t DELAY = 8;            // characters held back for the look-behind
static const size_t COPYMAX = 16384;      // repeat body store; a body may hold one less
static const size_t TOKMAX = 39;          // characters of one number in a count
static const int NESTMAX = 64;            // parentheses a count may nest
static const size_t IOBLOCK = 128 * 1024; // input block of the filter
static const size_t OBLOCK = 2 * IOBLOCK; // output block, with room for a whole input block

// Tells how to call the program: the status 1.
static int usage(void) {
    fputs("USAGE:\n\naoutfix objfile\n"
          "  if called like above, it converts the header of a ld86 output\n"
          "  to GNU-a.out format, so you can use it later with ld as a normal\n"
          "  linkable *.o object file. But you must only have *one* segment\n"
          "  (e.g. .text or .data, but not both).\n\naoutfix -E\n"
          "  if called like above, it preprocesses stdin to stdout to support some\n"
          "  features, the as86 normally does not support\n",
          stderr);
    return 1;
}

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

/* The source filter. Input and output go in blocks through the two streams.
 * The delay line is the tail of the output block that has not left it yet,
 * obuf[cpos, olen), at most DELAY characters, in which the keywords are
 * recognised by looking backwards. A character leaves the delay line when
 * DELAY newer ones stand behind it; only what has left it is ever written.
 *
 * Most input is copied as it comes: a scan stores it into the output block
 * while it looks for whole "!!!", ".REPT" and ".ENDR" tokens with vector
 * compares, turns each "!!!" into a line feed on the spot, and stops only
 * before a keyword, which the rules below take one character at a time. */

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
    long count;      // the count of the open repeat block
    int nest;        // parentheses open in the count being read
    ptrdiff_t shift; // where a scan stores input position j: obuf + j + shift
    size_t (*scan)(filter *, size_t, const char *);
    bool failed;
};

// Ends the run on a stream's error, in the perror form: false.
static bool stream_failed(filter *f, const char *msg) {
    perror(msg);
    f->failed = true;
    return false;
}

// Writes the characters that have left the delay line, and moves the delay
// line to the front of the block.
static bool oflush(filter *f) {
    if (f->cpos && fwrite(f->obuf, 1, f->cpos, f->dst) != f->cpos)
        return stream_failed(f, "aoutfix: error writing output");
    memmove(f->obuf, f->obuf + f->cpos, f->olen - f->cpos);
    f->olen -= f->cpos;
    f->cpos = 0;
    return true;
}

// Ends the run with a message, after the output made so far; an output
// that can't take it gives the write error instead, as it would have given
// at once without a stream buffer. False, always.
static bool quit(filter *f, const char *msg) {
    if (!oflush(f))
        return false;
    if (fflush(f->dst) != 0)
        return stream_failed(f, "aoutfix: error writing output");
    fputs(msg, stderr);
    f->failed = true;
    return false;
}

// Lets the n oldest characters of the delay line go, recording them while a
// body is open. The character that fills the copy buffer is still written,
// and nothing after.
static bool commit(filter *f, size_t n) {
    if (f->recording) {
        if (f->clen + n >= COPYMAX) {
            f->cpos += COPYMAX - f->clen;
            f->olen = f->cpos;
            return quit(f, "copy buffer overflow\n");
        }
        memcpy(f->copybuf + f->clen, f->obuf + f->cpos, n);
        f->clen += n;
    }
    f->cpos += n;
    return true;
}

// Pushes one character into the delay line.
static bool push1(filter *f, int c) {
    if (f->olen == OBLOCK && !oflush(f))
        return false;
    f->obuf[f->olen++] = c;
    if (f->olen - f->cpos > DELAY)
        return commit(f, 1);
    return true;
}

// Drops the n most recent characters of the delay line.
static void unpush(filter *f, size_t n) {
    f->olen -= n;
}

// Lets every character in the delay line go.
static bool flushline(filter *f) {
    return commit(f, f->olen - f->cpos);
}

// True when the most recent characters in the delay line spell kw.
static int lineends(const filter *f, const char *kw) {
    size_t n = strlen(kw);
    return f->olen - f->cpos >= n && memcmp(f->obuf + f->olen - n, kw, n) == 0;
}

// Reads the next input block; false at the end of the input, and on a read
// error, which ends the run. The bytes behind the block read as 0, which is
// in no token.
static bool refill(filter *f) {
    f->ilen = fread(f->ibuf, 1, IOBLOCK, f->src);
    f->ipos = 0;
    memset(f->ibuf + f->ilen, 0, PAD);
    if (f->ilen == 0 && ferror(f->src))
        return stream_failed(f, "aoutfix: error reading input");
    return f->ilen > 0;
}

// Gets the next input character, or EOF (also on a read error, which sets failed).
static int rd(filter *f) {
    if (f->backed) {
        f->backed = 0;
        return f->back;
    }
    if (f->ipos == f->ilen && !refill(f))
        return EOF;
    return f->ibuf[f->ipos++];
}

// Puts a character back so that the next read gets it again.
static void unrd(filter *f, int c) {
    if (c != EOF) {
        f->back = c;
        f->backed = 1;
    }
}

// White space as the POSIX locale has it.
static int isspc(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Printable characters other than letters, digits and the space.
static int ispct(int c) {
    return c > ' ' && c < 127 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
           !(c >= 'A' && c <= 'Z');
}

// Skips white space in the input.
static void skipspace(filter *f) {
    int c;
    while (isspc(c = rd(f)))
        ;
    unrd(f, c);
}

// Adds two counts, holding at the limits instead of wrapping.
static long addsat(long a, long b) {
    long r;
    if (__builtin_add_overflow(a, b, &r))
        return a > 0 ? LONG_MAX : LONG_MIN;
    return r;
}

// The value of one number: C notation (0x hex, leading-0 octal, a sign),
// read up to the first character that does not fit. An empty number, one
// out of range and one longer than TOKMAX characters count as 0.
static long tokvalue(const char *tok, size_t len, int toolong) {
    if (len == 0 || toolong)
        return 0;
    errno = 0;
    long v = strtol(tok, NULL, 0);
    return errno == ERANGE ? 0 : v;
}

static long nextnum(filter *f);

// Reads the count inside a parenthesis, within the nesting bound.
static long nested(filter *f) {
    if (++f->nest > NESTMAX) {
        quit(f, "aoutfix: .REPT count nested deeper than 64 parentheses\n");
        return 0;
    }
    long v = nextnum(f);
    f->nest--;
    return v;
}

// Reads one count expression after .REPT: signed numbers added up, with
// parentheses that group them. White space ends it and is consumed whole;
// another punctuation character ends it and stays in the input. After an
// error (failed set) the value means nothing.
static long nextnum(filter *f) {
    long total = 0;
    int c;
    do {
        char tok[TOKMAX + 1];
        size_t len = 0;
        int toolong = 0;
        long sum = 0;
        skipspace(f);
        for (;;) {
            c = rd(f);
            if (c == EOF || c == ')')
                break;
            if (c == '(') {
                sum = addsat(sum, nested(f));
                if (f->failed)
                    return 0;
                continue;
            }
            if (isspc(c)) {
                skipspace(f);
                if ((c = rd(f)) != ')')
                    unrd(f, c);
                break;
            }
            if ((c == '+' || c == '-') ? len > 0 : ispct(c)) {
                unrd(f, c);
                break;
            }
            if (len < TOKMAX)
                tok[len++] = c;
            else
                toolong = 1;
        }
        tok[len] = 0;
        total = addsat(total, addsat(sum, tokvalue(tok, len, toolong)));
        // a sign ends one number and begins the next
    } while (c == '+' || c == '-');
    return total;
}

// Pushes the recorded body times times more, neither matched nor recorded.
// The copies already made are copied again, so that a short body costs no
// more per byte written than a long one, and an empty one costs nothing.
static bool repeat(filter *f, long times) {
    const size_t clen = f->clen;
    while (clen > 0 && times > 0) {
        if (OBLOCK - f->olen < clen && !oflush(f))
            return false;
        size_t fit = (OBLOCK - f->olen) / clen;
        size_t k = (unsigned long)times < fit ? (size_t)times : fit;
        unsigned char *p = f->obuf + f->olen;
        size_t have = clen, want = k * clen;
        memcpy(p, f->copybuf, clen);
        while (have < want) {
            size_t n = have < want - have ? have : want - have;
            memcpy(p + have, p, n);
            have += n;
        }
        f->olen += want;
        times -= k;
        if (f->olen - f->cpos > DELAY && !commit(f, f->olen - f->cpos - DELAY))
            return false;
    }
    return true;
}

// A '!': the third of three in a row becomes a line feed.
static bool bang(filter *f) {
    if (lineends(f, "!!")) {
        unpush(f, 2);
        return push1(f, '\n');
    }
    return push1(f, '!');
}

// A 'T' outside a block: .REPT reads its count and starts recording.
static bool rept(filter *f) {
    if (!lineends(f, ".REP"))
        return push1(f, 'T');
    unpush(f, 4);
    f->count = nextnum(f);
    if (f->failed || !flushline(f))
        return false;
    f->clen = 0;
    f->recording = 1;
    return true;
}

// An 'R' inside a block: .ENDR ends the body, already written once, and
// writes it count - 1 more times.
static bool endr(filter *f) {
    if (!lineends(f, ".END"))
        return push1(f, 'R');
    unpush(f, 4);
    if (!flushline(f))
        return false;
    f->recording = 0;
    if (f->count <= 1)
        return quit(f, "aoutfix: illegal repeat count after .REPT\n");
    return repeat(f, f->count - 1);
}

/* A scan stores input position j at output position j + shift; each "!!!"
 * lowers the shift by two. Its look-behind reads the input bytes before j,
 * which must show what the delay line holds: the four before the scan's
 * start are set from it. Behind a line feed made from "!!!" the input and
 * the delay line differ, but a token ending within the next four places
 * would need the line feed or the third mark to be one of its letters; the
 * next two places are not looked at, and the two after cannot match.
 *
 * After a scan the delay line is taken to hold the last DELAY characters
 * made. Right after a line feed the rules hold one fewer, having let one
 * more go when the marks came in; the two agree again at the next
 * character, and nothing that could tell them apart (a keyword, an error
 * that drops the delay line) can come first. */

// Turns the "!!!" that ends at input position j into a line feed, with sh
// the scan's shift, and gives the position the scan goes on from: the next
// two characters are stored without a look.
static inline size_t linebreak(const unsigned char *ibuf, unsigned char *obuf, size_t j,
                               ptrdiff_t *sh) {
    obuf[j + *sh - 2] = '\n';
    *sh -= 2;
    obuf[j + *sh + 1] = ibuf[j + 1];
    obuf[j + *sh + 2] = ibuf[j + 2];
    return j + 3;
}

// True when a token ends at input position j: "!!!", or the keyword kw
// (".REPT" or ".ENDR").
static inline int tokenat(const unsigned char *ibuf, size_t j, const char *kw) {
    const unsigned char *q = ibuf + j;
    if (*q == '!')
        return q[-1] == '!' && q[-2] == '!';
    return *q == kw[4] && q[-1] == kw[3] && q[-2] == kw[2] && q[-3] == kw[1] && q[-4] == kw[0];
}

// The first place among those marked in m, bit k for input position i + k,
// where a token ends; i + 64 when there is none.
static inline size_t firsttoken(const unsigned char *ibuf, size_t i, uint64_t m, const char *kw) {
    for (; m; m &= m - 1)
        if (tokenat(ibuf, i + __builtin_ctzll(m), kw))
            return i + __builtin_ctzll(m);
    return i + 64;
}

/* The scans: from input position i they store the input and make the line
 * feeds up to the next keyword, whose position they return, ilen when there
 * is none in the block. kw is the keyword looked for, ".REPT" or ".ENDR".
 * Each keeps the blocks and the shift in locals while it runs.
 * The vector ones mark with two compares the places where a token may end,
 * a mark two after a mark or the key four after a full stop, and check
 * those few whole; the bytes after the block read as 0, in no token. */

// One byte at a time.
static size_t scan_bytes(filter *f, size_t i, const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const size_t end = f->ilen;
    ptrdiff_t sh = f->shift;
    while (i < end) {
        obuf[i + sh] = ibuf[i];
        if ((ibuf[i] == '!' || ibuf[i] == kw[4]) && tokenat(ibuf, i, kw)) {
            if (ibuf[i] != '!')
                break;
            i = linebreak(ibuf, obuf, i, &sh);
        } else {
            i++;
        }
    }
    f->shift = sh;
    return i < end ? i : end;
}

#ifdef __SSE2__
// Marks the places of p[0..16) where a token may end.
static inline uint32_t maybe_sse2(const unsigned char *p, __m128i key) {
    const __m128i mark = _mm_set1_epi8('!'), stop = _mm_set1_epi8('.');
    __m128i c0 = _mm_loadu_si128((const __m128i *)p);
    __m128i c2 = _mm_loadu_si128((const __m128i *)(p - 2));
    __m128i c4 = _mm_loadu_si128((const __m128i *)(p - 4));
    __m128i b = _mm_and_si128(_mm_cmpeq_epi8(c0, mark), _mm_cmpeq_epi8(c2, mark));
    __m128i k = _mm_and_si128(_mm_cmpeq_epi8(c0, key), _mm_cmpeq_epi8(c4, stop));
    return _mm_movemask_epi8(_mm_or_si128(b, k));
}

// 64 bytes at a time with SSE2.
static size_t scan_sse2(filter *f, size_t i, const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const __m128i key = _mm_set1_epi8(kw[4]);
    const size_t end = f->ilen;
    ptrdiff_t sh = f->shift;
    while (i < end) {
        const unsigned char *p = ibuf + i;
        for (int k = 0; k < 64; k += 16)
            _mm_storeu_si128((__m128i *)(obuf + i + sh + k),
                             _mm_loadu_si128((const __m128i *)(p + k)));
        uint64_t m = maybe_sse2(p, key) | maybe_sse2(p + 16, key) << 16 |
                     (uint64_t)(maybe_sse2(p + 32, key) | maybe_sse2(p + 48, key) << 16) << 32;
        size_t j = m ? firsttoken(ibuf, i, m, kw) : i + 64;
        if (j == i + 64) {
            i = j;
        } else if (ibuf[j] != '!') {
            f->shift = sh;
            return j;
        } else {
            i = linebreak(ibuf, obuf, j, &sh);
        }
    }
    f->shift = sh;
    return end;
}
#else
#define scan_sse2 scan_bytes
#endif

#if defined(__x86_64__) || defined(__i386__)
// Marks the places of p[0..32) where a token may end.
__attribute__((target("avx2"))) static inline __m256i maybe_avx2(const unsigned char *p,
                                                                 __m256i key) {
    const __m256i mark = _mm256_set1_epi8('!'), stop = _mm256_set1_epi8('.');
    __m256i c0 = _mm256_loadu_si256((const __m256i *)p);
    __m256i c2 = _mm256_loadu_si256((const __m256i *)(p - 2));
    __m256i c4 = _mm256_loadu_si256((const __m256i *)(p - 4));
    __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(c0, mark), _mm256_cmpeq_epi8(c2, mark));
    __m256i k = _mm256_and_si256(_mm256_cmpeq_epi8(c0, key), _mm256_cmpeq_epi8(c4, stop));
    return _mm256_or_si256(b, k);
}

// 64 bytes at a time with AVX2.
__attribute__((target("avx2"))) static size_t scan_avx2(filter *f, size_t i, const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const __m256i key = _mm256_set1_epi8(kw[4]);
    const size_t end = f->ilen;
    ptrdiff_t sh = f->shift;
    while (i < end) {
        const unsigned char *p = ibuf + i;
        _mm256_storeu_si256((__m256i *)(obuf + i + sh), _mm256_loadu_si256((const __m256i *)p));
        _mm256_storeu_si256((__m256i *)(obuf + i + sh + 32),
                            _mm256_loadu_si256((const __m256i *)(p + 32)));
        __m256i a = maybe_avx2(p, key), b = maybe_avx2(p + 32, key);
        __m256i ab = _mm256_or_si256(a, b);
        size_t j = i + 64;
        if (!_mm256_testz_si256(ab, ab))
            j = firsttoken(ibuf, i,
                           (uint32_t)_mm256_movemask_epi8(a) |
                               (uint64_t)(uint32_t)_mm256_movemask_epi8(b) << 32,
                           kw);
        if (j == i + 64) {
            i = j;
        } else if (ibuf[j] != '!') {
            f->shift = sh;
            return j;
        } else {
            i = linebreak(ibuf, obuf, j, &sh);
        }
    }
    f->shift = sh;
    return end;
}

// The careful way through the 64 input bytes at i, for a block with a key
// after a full stop or a run of more than three marks: stores them at *out
// one by one. Gives the position of a keyword, or i + 64 with *blocked
// telling which places of the next block a line feed made here covers.
static size_t slowblock(const unsigned char *ibuf, size_t i, unsigned char **out, uint64_t *blocked,
                        const char *kw) {
    unsigned char *o = *out;
    int skip = __builtin_popcountll(*blocked); // blocked places come first
    for (size_t j = i; j < i + 64; j++) {
        if (skip > 0) {
            skip--;
        } else if (tokenat(ibuf, j, kw)) {
            if (ibuf[j] != '!') {
                *out = o;
                return j;
            }
            o -= 2;
            *o++ = '\n';
            skip = 2;
            continue;
        }
        *o++ = ibuf[j];
    }
    *out = o;
    *blocked = skip == 2 ? 3 : skip;
    return i + 64;
}

// 64 bytes at a time with AVX-512: the "!!!" of a block become line feeds
// in one compress, with no branch on where they are. A run of four marks or
// more, rare, takes the careful way, so that the usual block needs nothing
// of the one before and need not wait for it.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) static size_t
scan_avx512(filter *f, size_t i, const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const __m512i mark = _mm512_set1_epi8('!'), key = _mm512_set1_epi8(kw[4]),
                  stop = _mm512_set1_epi8('.'), lf = _mm512_set1_epi8('\n');
    const size_t end = f->ilen;
    unsigned char *out = obuf + (i + f->shift);
    uint64_t blocked = 0; // places of this block that follow a line feed too closely
    while (i < end) {
        const unsigned char *p = ibuf + i;
        __m512i c0 = _mm512_loadu_si512(p);
        uint64_t m1 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 1), mark);
        uint64_t m2 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 2), mark);
        uint64_t m3 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 3), mark);
        uint64_t bang = _mm512_cmpeq_epi8_mask(c0, mark) & m1 & m2;
        uint64_t maybe = _mm512_cmpeq_epi8_mask(c0, key) &
                         _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p - 4), stop);
        // Where no four marks stand in a row, every three in a row are a
        // line feed and none follows a line feed closely.
        if (__builtin_expect(maybe | (bang & m3), 0)) {
            size_t j = slowblock(ibuf, i, &out, &blocked, kw);
            if (j < i + 64) {
                f->shift = out - obuf - j;
                return j;
            }
            i = j;
            continue;
        }
        if (!bang) {
            _mm512_storeu_si512(out, c0);
            out += 64;
        } else {
            // The two marks before each line feed go; those of a line feed
            // at the block's first two places were stored with the block
            // before.
            uint64_t keep = ~(bang >> 1 | bang >> 2);
            out -= 2 * (bang & 1) + (bang >> 1 & 1);
            _mm512_storeu_si512(
                out, _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(c0, bang, lf)));
            out += __builtin_popcountll(keep);
        }
        blocked = bang >> 62 | bang >> 63;
        i += 64;
    }
    f->shift = out - obuf - i;
    return end;
}
#else
#define scan_avx2 scan_sse2
#define scan_avx512 scan_sse2
#endif

// The scans by number: 0 bytes, 1 SSE2, 2 AVX2, 3 AVX-512 (each the one
// before where the compiler cannot make it).
static size_t (*const scans[])(filter *, size_t, const char *) = {scan_bytes, scan_sse2, scan_avx2,
                                                                  scan_avx512};

// The number of the fastest scan this processor can run; AOUTFIX_SCAN fixes
// one when the program is built.
static int pickscan(void) {
#if defined(AOUTFIX_SCAN)
    return AOUTFIX_SCAN;
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
        return 3;
    return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
    return 0;
#endif
}

// Pushes the input up to the next keyword or the end of the block, with the
// "!!!" in it made into line feeds.
static bool plainrun(filter *f) {
    if (f->olen + (f->ilen - f->ipos) + PAD > OBLOCK && !oflush(f))
        return false;
    size_t held = f->olen - f->cpos;
    for (size_t k = 1; k <= 4; k++)
        f->ibuf[(ptrdiff_t)f->ipos - (ptrdiff_t)k] = k <= held ? f->obuf[f->olen - k] : 0;
    f->shift = (ptrdiff_t)f->olen - (ptrdiff_t)f->ipos;
    size_t end = f->scan(f, f->ipos, f->recording ? ".ENDR" : ".REPT");
    f->ipos = end;
    f->olen = end + f->shift;
    if (f->olen - f->cpos > DELAY)
        return commit(f, f->olen - f->cpos - DELAY);
    return true;
}

// The filter's run over its streams: true when all went out.
static bool filter_run(filter *f) {
    for (;;) {
        if (!f->backed) {
            if (f->ipos == f->ilen && !refill(f)) {
                if (f->failed)
                    return false;
                break;
            }
            if (!plainrun(f))
                return false;
            if (f->ipos == f->ilen)
                continue;
        }
        int c = rd(f);
        bool ok;
        if (c == '!')
            ok = bang(f);
        else if (c == 'T' && !f->recording)
            ok = rept(f);
        else if (c == 'R' && f->recording)
            ok = endr(f);
        else
            ok = push1(f, c);
        if (!ok)
            return false;
    }
    if (!flushline(f) || !oflush(f))
        return false;
    if (fflush(f->dst) != 0)
        return stream_failed(f, "aoutfix: error writing output");
    return true;
}

// Copies assembler source from in to out, expanding the repeat blocks and
// the "!!!" line breaks: 0, or 1 after the filter's error message.
int preprocess(FILE *in, FILE *out) {
    // the blocks are too large for the stack; the size is a multiple of the alignment
    filter *f = static_cast<filter *>(aligned_alloc(alignof(filter), sizeof(filter)));
    if (!f) {
        fputs("aoutfix: no memory for the filter's blocks\n", stderr);
        return 1;
    }
    f->ibuf = f->iraw + PAD;
    f->src = in;
    f->dst = out;
    f->ipos = f->ilen = f->olen = f->cpos = f->clen = 0;
    f->back = f->backed = f->recording = f->nest = 0;
    f->count = 0;
    f->shift = 0;
    f->scan = scans[pickscan()];
    f->failed = false;
    int status = filter_run(f) ? 0 : 1;
    free(f);
    return status;
}

// Makes a pipe on fd hold a whole block, so that the filter and the program
// at the other end take turns once a block, not once every 64 KiB. A pipe
// that is larger already, or that the system won't widen, stays as it is.
static void widen_pipe(int fd, size_t size) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < (int)size)
        fcntl(fd, F_SETPIPE_SZ, (int)size);
#else
    (void)fd;
    (void)size;
#endif
}

// The command line: the converter on a file, or -E for the filter.
int aoutfix_main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    // only the first argument counts
    if (strcmp(argv[1], "-E") == 0) {
        // the filter reads and writes whole blocks of its own
        setvbuf(stdin, NULL, _IONBF, 0);
        setvbuf(stdout, NULL, _IONBF, 0);
        widen_pipe(0, IOBLOCK);
        widen_pipe(1, OBLOCK);
        return preprocess(stdin, stdout);
    }
    if (change_aout(argv[1], 1) != 0) {
        fputs("conv_aout: error on converting\n", stderr);
        return 1;
    }
    return 0;
}
