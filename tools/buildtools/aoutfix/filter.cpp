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
#include <utility>
#include <vector>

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

// One number of a count as read so far: its first TOKMAX characters, and
// whether more came.
struct number {
    char text[TOKMAX + 1];
    size_t len;
    bool toolong;
};

// A count being read. Parentheses only group, so one total serves every
// level; what a level keeps is the number that its '(' cut in two, which
// goes on after the ')': "2(3)4" is 24 and 3.
struct countread {
    long long total;
    size_t depth;                                // parentheses open
    number num;                                  // the number being read, at the innermost level
    std::vector<std::pair<size_t, number>> held; // numbers cut by a '(', with their depth
    char bad[64];                                // the value out of range, as written
};

// Ends the number being read and adds its value to the total: C notation
// (0x hex, leading-0 octal, a sign) up to the first character that does not
// fit. An empty number and one longer than TOKMAX characters count as 0.
// False, with the number named in bad, when an int can't hold it.
static bool endnumber(countread *cr) {
    number *n = &cr->num;
    long v = 0;
    if (n->len > 0 && !n->toolong) {
        n->text[n->len] = 0;
        char *end;
        errno = 0;
        v = strtol(n->text, &end, 0);
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
            snprintf(cr->bad, sizeof cr->bad, "%.*s", (int)(end - n->text), n->text);
            return false;
        }
    }
    n->len = 0;
    n->toolong = false;
    if (__builtin_add_overflow(cr->total, v, &cr->total))
        cr->total = v > 0 ? LLONG_MAX : LLONG_MIN;
    return true;
}

// A '(' starts a level: the number it cuts is held until its ')'.
static void openlevel(filter *f, countread *cr) {
    if (cr->num.len > 0 || cr->num.toolong)
        cr->held.emplace_back(cr->depth, cr->num);
    cr->num.len = 0;
    cr->num.toolong = false;
    cr->depth++;
    skipspace(f);
}

// Ends the innermost level, whose number has ended: true when that was the
// count's own, the outermost.
static bool closelevel(countread *cr) {
    if (cr->depth == 0)
        return true;
    cr->depth--;
    if (!cr->held.empty() && cr->held.back().first == cr->depth) {
        cr->num = cr->held.back().second;
        cr->held.pop_back();
    }
    return false;
}

// Ends every level open, each with its number.
static bool closeall(countread *cr) {
    if (!endnumber(cr))
        return false;
    while (!cr->held.empty()) {
        cr->num = cr->held.back().second;
        cr->held.pop_back();
        if (!endnumber(cr))
            return false;
    }
    return true;
}

// The total, which must fit an int as well: true when it does.
static bool endcount(countread *cr) {
    if (cr->total >= INT_MIN && cr->total <= INT_MAX)
        return true;
    snprintf(cr->bad, sizeof cr->bad, "%lld", cr->total);
    return false;
}

// White space ends the number and its level, and is consumed whole, with one
// ')' right after it; a sign after it goes on with the next number of the
// level. True when the count has ended.
static bool afterspace(filter *f, countread *cr, bool *ok) {
    skipspace(f);
    int c = rd(f);
    if (c != ')')
        unrd(f, c);
    if (!(*ok = endnumber(cr)))
        return true;
    if (c == '+' || c == '-')
        return false;
    return closelevel(cr);
}

// Reads the count after .REPT into cr->total: signed numbers added up, with
// parentheses, nested to any depth, that group them. Any other punctuation
// character ends every level and stays in the input. False after a read
// error (failed set) or with a value out of range (named in cr->bad).
static bool nextnum(filter *f, countread *cr) {
    bool ok = true;
    skipspace(f);
    for (;;) {
        int c = rd(f);
        if (c == EOF)
            return !f->failed && closeall(cr) && endcount(cr);
        if (c == '(') {
            openlevel(f, cr);
        } else if (c == ')') {
            if (!endnumber(cr))
                return false;
            if (closelevel(cr))
                break;
        } else if (isspc(c)) {
            if (afterspace(f, cr, &ok))
                break;
        } else if (c == '+' || c == '-' ? cr->num.len > 0 || cr->num.toolong : ispct(c)) {
            // a sign ends one number and begins the next
            unrd(f, c);
            if (c != '+' && c != '-')
                return closeall(cr) && endcount(cr);
            if (!endnumber(cr))
                return false;
        } else if (cr->num.len < TOKMAX) {
            cr->num.text[cr->num.len++] = c;
        } else {
            cr->num.toolong = true;
        }
    }
    return ok && endcount(cr);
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
    countread cr{};
    bool ok = nextnum(f, &cr);
    // the text before .REPT goes out whatever the count
    if (f->failed || !flushline(f))
        return false;
    if (!ok) {
        char msg[128];
        snprintf(msg, sizeof msg, "aoutfix: .REPT count %s out of range\n", cr.bad);
        return quit(f, msg);
    }
    f->count = (int)cr.total;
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
    f->back = f->backed = f->recording = 0;
    f->count = 0;
    f->shift = 0;
    f->scan = fastest_scan();
    f->failed = false;
    int status = filter_run(f) ? 0 : 1;
    free(f);
    return status;
}
