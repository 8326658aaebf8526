// scan.cpp -- the scans of the source filter: plain text copied in bulk, one
// byte at a time or with SSE2, AVX2 or AVX-512, up to the next keyword.
#include "filter.h"

#include <cstddef>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

scanfn *fastest_scan(void) {
    return scans[pickscan()];
}
