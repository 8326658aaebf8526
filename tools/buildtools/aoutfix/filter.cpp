// filter.cpp -- the as86 source filter of aoutfix -E: the delay line, the
// .REPT blocks with their counts, and the "!!!" line breaks.
#include "aoutfix.h"
#include "filter.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    f->scan = fastest_scan();
    f->failed = false;
    int status = filter_run(f) ? 0 : 1;
    free(f);
    return status;
}
