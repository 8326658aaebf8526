// aoutfix.cpp -- turns ld86 object headers into GNU a.out headers in place, and
// filters as86 source, expanding .REPT blocks and "!!!" line breaks.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

enum {
    HDRLEN = 32,          // both headers
    SYMLEN = 12,          // one GNU a.out symbol record
    DELAY = 8,            // characters held back for the keyword look-behind
    COPYMAX = 16384,      // repeat body store; a body may hold one less
    TOKMAX = 39,          // characters of one number in a count
    NESTMAX = 64,         // parentheses a count may nest
    IOBLOCK = 128 * 1024, // input and output blocks of the filter
};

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

/* The source filter. Its input and output go in blocks through the two
 * streams; characters pass a delay line of DELAY characters, kept oldest
 * first, in which the keywords are recognised by looking backwards. */

static FILE *src, *dst;
static unsigned char ibuf[IOBLOCK], obuf[IOBLOCK];
static size_t ipos, ilen, olen;
static int back, backed; // a character put back into the input
static unsigned char dline[DELAY];
static size_t dcnt;
static int recording;
static unsigned char copybuf[COPYMAX];
static size_t clen;
static long count; // the count of the open repeat block
static int nest;   // parentheses open in the count being read

// Writes what the filter has produced so far to its output stream.
static void oflush(void) {
    if (olen && fwrite(obuf, 1, olen, dst) != olen) {
        perror("aoutfix: error writing output");
        exit(1);
    }
    olen = 0;
}

// Ends the filter with a message, after the output made so far.
static void quit(const char *msg) {
    oflush();
    fflush(dst);
    fputs(msg, stderr);
    exit(1);
}

// Appends bytes to the output block.
static void wout(const unsigned char *p, size_t n) {
    if (olen + n > IOBLOCK)
        oflush();
    if (n >= IOBLOCK) {
        if (fwrite(p, 1, n, dst) != n) {
            perror("aoutfix: error writing output");
            exit(1);
        }
        return;
    }
    memcpy(obuf + olen, p, n);
    olen += n;
}

// Takes characters leaving the delay line: they go out, and into the copy
// buffer while a body is recorded. The character that fills the copy buffer
// is still written.
static void emit(const unsigned char *p, size_t n) {
    if (recording) {
        if (clen + n >= COPYMAX) {
            wout(p, COPYMAX - clen);
            quit("copy buffer overflow\n");
        }
        memcpy(copybuf + clen, p, n);
        clen += n;
    }
    wout(p, n);
}

// Pushes a run of characters into the delay line; the oldest ones beyond
// DELAY leave it, in order.
static void push(const unsigned char *p, size_t n) {
    if (dcnt + n <= DELAY) {
        memcpy(dline + dcnt, p, n);
        dcnt += n;
        return;
    }
    size_t leave = dcnt + n - DELAY;
    size_t old = leave < dcnt ? leave : dcnt;
    emit(dline, old);
    emit(p, leave - old);
    memmove(dline, dline + old, dcnt - old);
    memcpy(dline + dcnt - old, p + (leave - old), n - (leave - old));
    dcnt = DELAY;
}

// Pushes one character into the delay line.
static void push1(int c) {
    unsigned char b = c;
    push(&b, 1);
}

// Writes out everything in the delay line and empties it.
static void flushline(void) {
    emit(dline, dcnt);
    dcnt = 0;
}

// True when the most recent characters in the delay line spell kw.
static int lineends(const char *kw) {
    size_t n = strlen(kw);
    return dcnt >= n && memcmp(dline + dcnt - n, kw, n) == 0;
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
        dcnt -= 2;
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
    dcnt -= 4;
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
    dcnt -= 4;
    flushline();
    recording = 0;
    if (count <= 1)
        quit("aoutfix: illegal repeat count after .REPT\n");
    for (long i = 1; i < count; i++)
        push(copybuf, clen);
}

// Pushes a run of characters that no rule looks at, straight from the
// input block: only '!', and 'T' or 'R' by the state, need a closer look.
static void plainrun(void) {
    if (backed)
        return;
    unsigned char key = recording ? 'R' : 'T';
    size_t i = ipos;
    while (i < ilen && ibuf[i] != '!' && ibuf[i] != key)
        i++;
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
