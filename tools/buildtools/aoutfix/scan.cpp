// scan.cpp -- the scans of the source filter: plain text copied in bulk, one
// byte at a time or with SSE2, AVX2 or AVX-512, up to the next keyword.
#include "filter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// The careful way through the 64 input bytes at i, for a block with a run of
// more than three marks, a line feed of the block before too close, or what
// may be a keyword: stores them at *out one by one. Gives the position of a
// keyword, or i + 64 with *blocked telling which places of the next block a
// line feed made here covers.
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

/* The vector scans below work on whole 64-byte blocks, each made from one
 * load, and keep three masks of a block in general registers: bang, the
 * places where three marks in a row end, and, for the block before, pbang.
 * A line feed at place 62 or 63 covers the next block's first places
 * (blocked = pbang >> 62 | pbang >> 63), which the rules do not look at.
 * Where no four marks stand in a row and no line feed of the block before
 * comes too close, every three marks in a row are a line feed; the rest,
 * and every block where a keyword may end, take the careful way. */

// The places covered by the line feeds of the block before, from its bang.
static inline uint64_t covered(uint64_t pbang) {
    return pbang >> 62 | pbang >> 63;
}

// The careful way for one block, in place of the scan's own: the keyword's
// position, or i + 64 with *out and *pbang moved on.
static inline size_t careful(const unsigned char *ibuf, size_t i, unsigned char **out,
                             uint64_t *pbang, const char *kw) {
    uint64_t blocked = covered(*pbang);
    size_t j = slowblock(ibuf, i, out, &blocked, kw);
    // what the next block must know of this one's line feeds, as a bang
    *pbang = blocked == 3 ? uint64_t(1) << 63 : blocked << 62;
    return j;
}

// The places of a 32-byte word pair p[0..32) where a keyword kw may end: its
// key with a full stop four places before.
__attribute__((target("avx2"))) static inline __m256i keyat_avx2(const unsigned char *p,
                                                                 __m256i key) {
    __m256i c4 = _mm256_loadu_si256((const __m256i *)(p - 4));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)p), key),
                            _mm256_cmpeq_epi8(c4, _mm256_set1_epi8('.')));
}

// Stores the 64 input bytes at p, lo and hi, at out with the line feeds of
// bang: the piece from the n-th line feed (from 0), at place j, goes to
// out + j - 2 - 2n, with the line feed as its first byte. Two pieces are
// always stored, so that the usual block needs no branch on how many line
// feeds it holds: one that isn't there sends its piece past the block's
// output, where the next block writes.
__attribute__((target("avx2,bmi"))) static inline void
pieces_avx2(const unsigned char *p, unsigned char *out, __m256i lo, __m256i hi, uint64_t bang) {
    const __m256i lf = _mm256_set1_epi8('\n'),
                  first = _mm256_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    _mm256_storeu_si256((__m256i *)out, lo);
    _mm256_storeu_si256((__m256i *)(out + 32), hi);
    if (!bang)
        return;
    uint64_t rest = bang & (bang - 1);
    size_t j1 = __builtin_ctzll(bang), j2 = rest ? __builtin_ctzll(rest) : 66;
    __m256i a = _mm256_loadu_si256((const __m256i *)(p + j1));
    _mm256_storeu_si256((__m256i *)(out + j1 - 2), _mm256_blendv_epi8(a, lf, first));
    _mm256_storeu_si256((__m256i *)(out + j1 + 30),
                        _mm256_loadu_si256((const __m256i *)(p + j1 + 32)));
    const unsigned char *q = p + (j2 & 63); // within the block when j2 is 66
    _mm256_storeu_si256((__m256i *)(out + j2 - 4),
                        _mm256_blendv_epi8(_mm256_loadu_si256((const __m256i *)q), lf, first));
    _mm256_storeu_si256((__m256i *)(out + j2 + 28), _mm256_loadu_si256((const __m256i *)(q + 32)));
    for (uint64_t more = rest & (rest - 1), n = 2; more; more &= more - 1, n++) {
        size_t j = __builtin_ctzll(more);
        __m256i c = _mm256_loadu_si256((const __m256i *)(p + j));
        _mm256_storeu_si256((__m256i *)(out + j - 2 - 2 * n), _mm256_blendv_epi8(c, lf, first));
        _mm256_storeu_si256((__m256i *)(out + j + 30 - 2 * n),
                            _mm256_loadu_si256((const __m256i *)(p + j + 32)));
    }
}

// 64 bytes at a time with AVX2: a block without "!!!" is stored as it is,
// one with them in pieces. A block where a keyword may end, or whose line
// feeds need the careful way, takes a branch of its own.
__attribute__((target("avx2,bmi,popcnt"))) static size_t scan_avx2(filter *f, size_t i,
                                                                   const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const __m256i mark = _mm256_set1_epi8('!'), key = _mm256_set1_epi8(kw[4]);
    const size_t end = f->ilen;
    unsigned char *out = obuf + (i + f->shift);
    uint64_t pbang = 0;
    uint64_t pm = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                      _mm256_loadu_si256((const __m256i *)(ibuf + i - 32)), mark))))
                  << 32;
    while (i < end) {
        const unsigned char *p = ibuf + i;
        __m256i lo = _mm256_loadu_si256((const __m256i *)p);
        __m256i hi = _mm256_loadu_si256((const __m256i *)(p + 32));
        uint64_t m = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, mark))) |
                     uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, mark)))) << 32;
        uint64_t bang = m & (m << 1 | pm >> 63) & (m << 2 | pm >> 62);
        __m256i ka = keyat_avx2(p, key), kb = keyat_avx2(p + 32, key);
        __m256i k = _mm256_or_si256(ka, kb);
        pm = m;
        if (__builtin_expect(
                (bang & (bang << 1 | covered(pbang))) != 0 || !_mm256_testz_si256(k, k), 0)) {
            if (bang & (bang << 1 | covered(pbang))) {
                size_t j = careful(ibuf, i, &out, &pbang, kw);
                if (j < i + 64) {
                    f->shift = out - obuf - j;
                    return j;
                }
                i = j;
                continue;
            }
            // the block up to its keyword, where the key has all its letters
            uint64_t keys = uint32_t(_mm256_movemask_epi8(ka)) |
                            uint64_t(uint32_t(_mm256_movemask_epi8(kb))) << 32;
            while (keys && !tokenat(ibuf, i + __builtin_ctzll(keys), kw))
                keys &= keys - 1;
            if (keys) {
                size_t stop = __builtin_ctzll(keys);
                bang &= (uint64_t(1) << stop) - 1;
                pieces_avx2(p, out, lo, hi, bang);
                out += stop - 2 * (ptrdiff_t)__builtin_popcountll(bang);
                f->shift = out - obuf - (i + stop);
                return i + stop;
            }
        }
        pieces_avx2(p, out, lo, hi, bang);
        out += 64 - 2 * (ptrdiff_t)__builtin_popcountll(bang);
        pbang = bang;
        i += 64;
    }
    f->shift = out - obuf - i;
    return end;
}

// The places of a 64-byte block where a keyword kw may end, told from two of
// its letters in the 2-byte words of e2, the block two places back made zero
// where a mark is (w1 and w2 are the words so made): kw[2] and kw[3] stand in
// one of them when the keyword starts at an even place of the block, kw[1]
// and kw[2] when at an odd one, also for a keyword that begins in the block
// before.
__attribute__((target("avx512f,avx512bw"))) static inline uint32_t
keywords_avx512(__m512i e2, __m512i w1, __m512i w2) {
    __m512i d = _mm512_min_epu16(_mm512_xor_si512(e2, w1), _mm512_xor_si512(e2, w2));
    return _mm512_testn_epi16_mask(d, d);
}

// A 2-byte word of a keyword's letters a and b, made as e2 is.
static inline short kwword(char a, char b) {
    return short((uint8_t(a) ^ '!') | (uint8_t(b) ^ '!') << 8);
}

// The places where the keyword kw does end, from the block made zero where a
// mark is, e0, and the same the block before, eprev.
__attribute__((target("avx512f,avx512bw"))) static inline uint64_t
keyword_avx512(__m512i e0, __m512i eprev, const char *kw) {
    __m512i t = _mm512_maskz_alignr_epi32(0xffff, e0, eprev, 12);
    __mmask64 m = _mm512_cmpeq_epi8_mask(e0, _mm512_set1_epi8(char(kw[4] ^ '!')));
    for (int k = 1; k <= 4; k++) {
        __m512i back = k == 1   ? _mm512_alignr_epi8(e0, t, 15)
                       : k == 2 ? _mm512_alignr_epi8(e0, t, 14)
                       : k == 3 ? _mm512_alignr_epi8(e0, t, 13)
                                : _mm512_alignr_epi8(e0, t, 12);
        m = _mm512_mask_cmpeq_epi8_mask(m, back, _mm512_set1_epi8(char(kw[4 - k] ^ '!')));
    }
    return _cvtmask64_u64(m);
}

// 64 bytes at a time with AVX-512: the "!!!" of a block become line feeds in
// one compress, with no branch on where they are. The places before the
// block come from the one before, kept in a register. A block where a
// keyword may end, or with a line feed among its first two places, whose
// marks were stored with the block before, takes a branch of its own.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) static size_t
scan_avx512(filter *f, size_t i, const char *kw) {
    const unsigned char *const ibuf = f->ibuf;
    unsigned char *const obuf = f->obuf;
    const __m512i mark = _mm512_set1_epi8('!'), lf = _mm512_set1_epi8('\n');
    const __m512i w1 = _mm512_set1_epi16(kwword(kw[2], kw[3])),
                  w2 = _mm512_set1_epi16(kwword(kw[1], kw[2]));
    const unsigned char *p = ibuf + i, *const end = ibuf + f->ilen;
    unsigned char *out = obuf + (i + f->shift);
    __m512i eprev = _mm512_xor_si512(_mm512_loadu_si512(p - 64), mark); // zero where a mark is
    uint64_t pbang = 0;
    for (; p < end; p += 64) {
        __m512i c0 = _mm512_loadu_si512(p);
        __m512i e0 = _mm512_xor_si512(c0, mark);
        // the block one and two places back: per 128-bit lane, behind the lane before
        __m512i t = _mm512_maskz_alignr_epi32(0xffff, e0, eprev, 12); // maskz: no warning of GCC 12
        __m512i e2 = _mm512_alignr_epi8(e0, t, 14);
        __m512i z = _mm512_ternarylogic_epi32(_mm512_alignr_epi8(e0, t, 15), e0, e2, 0xFE);
        __mmask64 b = _mm512_testn_epi8_mask(z, z);
        uint64_t bang = _cvtmask64_u64(b);
        asm("" : "+r"(bang)); // moved out of the mask register once, not at each use
        uint32_t kc = keywords_avx512(e2, w1, w2);
        if (__builtin_expect(((bang & (bang << 1 | 3)) | kc) != 0, 0)) {
            if (bang & (bang << 1 | covered(pbang))) {
                size_t j = careful(ibuf, p - ibuf, &out, &pbang, kw);
                if (j < size_t(p - ibuf) + 64) {
                    f->shift = out - obuf - j;
                    return j;
                }
                eprev = e0;
                continue;
            }
            // The block up to its keyword, if it has one; behind line feeds
            // among its first two places, whose marks are already stored.
            uint64_t key = kc ? keyword_avx512(e0, eprev, kw) : 0;
            size_t stop = key ? __builtin_ctzll(key) : 64;
            bang &= stop == 64 ? ~uint64_t(0) : (uint64_t(1) << stop) - 1;
            b = _cvtu64_mask64(bang);
            __mmask64 keep = _kxnor_mask64(_kshiftri_mask64(b, 1), _kshiftri_mask64(b, 2));
            _mm512_storeu_si512(out - (2 * (bang & 1) + (bang >> 1 & 1)),
                                _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(c0, b, lf)));
            out += stop - 2 * (ptrdiff_t)__builtin_popcountll(bang);
            if (stop < 64) {
                f->shift = out - obuf - (p - ibuf) - stop;
                return p - ibuf + stop;
            }
        } else {
            __mmask64 keep = _kxnor_mask64(_kshiftri_mask64(b, 1), _kshiftri_mask64(b, 2));
            _mm512_storeu_si512(out,
                                _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(c0, b, lf)));
            out += 64 - 2 * (ptrdiff_t)__builtin_popcountll(bang);
        }
        pbang = bang;
        eprev = e0;
    }
    f->shift = out - obuf - (p - ibuf);
    return f->ilen;
}
#else
#define scan_avx2 scan_sse2
#define scan_avx512 scan_sse2
#endif

// The scans by number: 0 bytes, 1 SSE2, 2 AVX2, 3 AVX-512 (each the one
// before where the compiler cannot make it), and their names in AOUTFIX_SCAN.
static size_t (*const scans[])(filter *, size_t, const char *) = {scan_bytes, scan_sse2, scan_avx2,
                                                                  scan_avx512};
static const char *const scannames[] = {"bytes", "sse2", "avx2", "avx512"};

// The number of the fastest scan this processor can run.
static int bestscan(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
        return 3;
    return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
    return 0;
#endif
}

// The scan to run: the fastest, or the one AOUTFIX_SCAN names when the
// processor can run it (for measuring and testing each of them on one
// machine); a name it doesn't know, or a scan beyond the processor, counts
// as none.
int pickscan(void) {
    int best = bestscan();
    if (const char *want = getenv("AOUTFIX_SCAN"))
        for (int n = 0; n <= best; n++)
            if (strcmp(want, scannames[n]) == 0)
                return n;
    return best;
}

scanfn *fastest_scan(void) {
    return scans[pickscan()];
}
