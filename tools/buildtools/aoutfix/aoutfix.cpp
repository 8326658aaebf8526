// aoutfix.cpp -- turns ld86 object headers into GNU a.out headers in place, and
// filters as86 source, expanding .REPT blocks and "!!!" line breaks.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

static const size_t HDRLEN = 32;          // both headers
static const size_t SYMLEN = 12;          // one GNU a.out symbol record
static const size_t DELAY = 8;            // characters held back for the look-behind
static const size_t COPYMAX = 16384;      // repeat body store; a body may hold one less
static const size_t TOKMAX = 39;          // characters of one number in a count
static const int NESTMAX = 64;            // parentheses a count may nest
static const size_t IOBLOCK = 128 * 1024; // input block of the filter
static const size_t OBLOCK = 2 * IOBLOCK; // output block, with room for a whole input block

// Tells how to call the program, and ends it.
static void usage(void) {
    fputs("USAGE:\n\naoutfix objfile\n"
          "  if called like above, it converts the header of a ld86 output\n"
          "  to GNU-a.out format, so you can use it later with ld as a normal\n"
          "  linkable *.o object file. But you must only have *one* segment\n"
          "  (e.g. .text or .data, but not both).\n\naoutfix -E\n"
          "  if called like above, it preprocesses stdin to stdout to support some\n"
          "  features, the as86 normally does not support\n",
          stderr);
    exit(1);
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

// Fills a GNU a.out header from an ld86 output header: 0, or -1 (out left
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
 * The delay line is the tail of the output block that is not yet committed:
 * its last dcnt characters, at most DELAY, in which the keywords are
 * recognised by looking backwards. A character leaves the delay line when
 * DELAY newer ones stand behind it; only what has left it is ever written. */

static FILE *src, *dst;
static unsigned char ibuf[IOBLOCK], obuf[OBLOCK];
static size_t ipos, ilen, olen;
static size_t dcnt;      // characters of the delay line, at the end of obuf
static int back, backed; // a character put back into the input
static int recording;
static unsigned char copybuf[COPYMAX];
static size_t clen;
static long count; // the count of the open repeat block
static int nest;   // parentheses open in the count being read

// Writes the characters that have left the delay line, and moves the delay
// line to the front of the block.
static void oflush(void) {
    size_t done = olen - dcnt;
    if (done && fwrite(obuf, 1, done, dst) != done) {
        perror("aoutfix: error writing output");
        exit(1);
    }
    memmove(obuf, obuf + done, dcnt);
    olen = dcnt;
}

// Ends the filter with a message, after the output made so far.
static void quit(const char *msg) {
    oflush();
    fflush(dst);
    fputs(msg, stderr);
    exit(1);
}

// Records characters that leave the delay line while a body is open. The
// character that fills the copy buffer is still written, and nothing after.
static void record(const unsigned char *p, size_t n) {
    if (clen + n >= COPYMAX) {
        olen = (p - obuf) + (COPYMAX - clen);
        dcnt = 0;
        quit("copy buffer overflow\n");
    }
    memcpy(copybuf + clen, p, n);
    clen += n;
}

// Pushes a run of characters into the delay line; the oldest ones beyond
// DELAY leave it, in order.
static void push(const unsigned char *p, size_t n) {
    while (n > 0) {
        size_t k = n < IOBLOCK ? n : IOBLOCK;
        if (olen + k > OBLOCK)
            oflush();
        memcpy(obuf + olen, p, k);
        olen += k;
        size_t held = dcnt + k;
        if (held > DELAY && recording)
            record(obuf + olen - held, held - DELAY);
        dcnt = held > DELAY ? DELAY : held;
        p += k;
        n -= k;
    }
}

// Pushes one character into the delay line.
static void push1(int c) {
    if (olen == OBLOCK)
        oflush();
    obuf[olen++] = c;
    if (dcnt < DELAY)
        dcnt++;
    else if (recording)
        record(obuf + olen - 1 - DELAY, 1);
}

// Drops the n most recent characters of the delay line.
static void unpush(size_t n) {
    dcnt -= n;
    olen -= n;
}

// Lets every character in the delay line go.
static void flushline(void) {
    if (recording)
        record(obuf + olen - dcnt, dcnt);
    dcnt = 0;
}

// True when the most recent characters in the delay line spell kw.
static int lineends(const char *kw) {
    size_t n = strlen(kw);
    return dcnt >= n && memcmp(obuf + olen - n, kw, n) == 0;
}

// Gets the next input character, or EOF.
static int rd(void) {
    if (backed) {
        backed = 0;
        return back;
    }
    if (ipos == ilen) {
        ilen = fread(ibuf, 1, IOBLOCK, src);
        ipos = 0;
        if (ilen == 0) {
            if (ferror(src)) {
                perror("aoutfix: error reading input");
                exit(1);
            }
            return EOF;
        }
    }
    return ibuf[ipos++];
}

// Puts a character back so that the next read gets it again.
static void unrd(int c) {
    if (c != EOF) {
        back = c;
        backed = 1;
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
static void skipspace(void) {
    int c;
    while (isspc(c = rd()))
        ;
    unrd(c);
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

static long nextnum(void);

// Reads the count inside a parenthesis, within the nesting bound.
static long nested(void) {
    if (++nest > NESTMAX)
        quit("aoutfix: .REPT count nested deeper than 64 parentheses\n");
    long v = nextnum();
    nest--;
    return v;
}

// Reads one count expression after .REPT: signed numbers added up, with
// parentheses that group them. White space ends it and is consumed whole;
// another punctuation character ends it and stays in the input.
static long nextnum(void) {
    long total = 0;
    int c;
    do {
        char tok[TOKMAX + 1];
        size_t len = 0;
        int toolong = 0;
        long sum = 0;
        skipspace();
        for (;;) {
            c = rd();
            if (c == EOF || c == ')')
                break;
            if (c == '(') {
                sum = addsat(sum, nested());
                continue;
            }
            if (isspc(c)) {
                skipspace();
                if ((c = rd()) != ')')
                    unrd(c);
                break;
            }
            if ((c == '+' || c == '-') ? len > 0 : ispct(c)) {
                unrd(c);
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

// A '!': the third of three in a row becomes a line feed.
static void bang(void) {
    if (lineends("!!")) {
        unpush(2);
        push1('\n');
    } else {
        push1('!');
    }
}

// A 'T' outside a block: .REPT reads its count and starts recording.
static void rept(void) {
    if (!lineends(".REP")) {
        push1('T');
        return;
    }
    unpush(4);
    count = nextnum();
    flushline();
    clen = 0;
    recording = 1;
}

// An 'R' inside a block: .ENDR ends the body, already written once, and
// writes it count - 1 more times.
static void endr(void) {
    if (!lineends(".END")) {
        push1('R');
        return;
    }
    unpush(4);
    flushline();
    recording = 0;
    if (count <= 1)
        quit("aoutfix: illegal repeat count after .REPT\n");
    for (long i = 1; i < count; i++)
        push(copybuf, clen);
}

// The character k places before input position j, once the input from
// ipos up to j has gone into the delay line as it is; -1 when the delay
// line does not reach back that far.
static inline int before(size_t j, size_t k) {
    if (j - ipos >= k)
        return ibuf[j - k];
    size_t back = k - (j - ipos);
    return back <= dcnt ? obuf[olen - back] : -1;
}

// True when the '!' or key at input position j needs the main loop: a
// third '!' in a row, or a key behind kw (".REP" or ".END").
static inline int needed(size_t j, const char *kw) {
    if (ibuf[j] == '!')
        return before(j, 1) == '!' && before(j, 2) == '!';
    for (size_t k = 1; k <= 4; k++)
        if (before(j, k) != (unsigned char)kw[4 - k])
            return 0;
    return 1;
}

// The input position of the next character that a rule would not simply
// push, ilen when there is none in the block. Only '!' and key can be one;
// they are looked for 32 bytes at a time where the processor allows.
static size_t plainend(unsigned char key, const char *kw) {
    size_t i = ipos;
#ifdef __SSE2__
    const __m128i bang = _mm_set1_epi8('!'), want = _mm_set1_epi8(key);
    for (; i + 32 <= ilen; i += 32) {
        __m128i a = _mm_loadu_si128((const __m128i *)(ibuf + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(ibuf + i + 16));
        a = _mm_or_si128(_mm_cmpeq_epi8(a, bang), _mm_cmpeq_epi8(a, want));
        b = _mm_or_si128(_mm_cmpeq_epi8(b, bang), _mm_cmpeq_epi8(b, want));
        uint32_t m = _mm_movemask_epi8(a) | (uint32_t)_mm_movemask_epi8(b) << 16;
        for (; m; m &= m - 1)
            if (needed(i + __builtin_ctz(m), kw))
                return i + __builtin_ctz(m);
    }
#endif
    for (; i < ilen; i++)
        if ((ibuf[i] == '!' || ibuf[i] == key) && needed(i, kw))
            return i;
    return ilen;
}

// Pushes in one piece the input that the rules would push unchanged; the
// main loop handles the character after it.
static void plainrun(void) {
    if (backed)
        return;
    size_t i = recording ? plainend('R', ".END") : plainend('T', ".REP");
    if (i > ipos) {
        push(ibuf + ipos, i - ipos);
        ipos = i;
    }
}

// Copies assembler source from in to out, expanding the repeat blocks and
// the "!!!" line breaks. Ends the program itself on the filter's errors.
int preprocess(FILE *in, FILE *out) {
    src = in;
    dst = out;
    ipos = ilen = olen = dcnt = clen = 0;
    backed = recording = nest = 0;
    count = 0;
    for (;;) {
        plainrun();
        int c = rd();
        if (c == EOF)
            break;
        if (c == '!')
            bang();
        else if (c == 'T' && !recording)
            rept();
        else if (c == 'R' && recording)
            endr();
        else
            push1(c);
    }
    flushline();
    oflush();
    if (fflush(dst) != 0) {
        perror("aoutfix: error writing output");
        exit(1);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2)
        usage();
    // only the first argument counts
    if (strcmp(argv[1], "-E") == 0)
        return preprocess(stdin, stdout);
    if (change_aout(argv[1], 1) != 0) {
        fputs("conv_aout: error on converting\n", stderr);
        return 1;
    }
    return 0;
}
