// aoutfix_filter.cpp -- fuzz target of the assembler source filter (aoutfix -E):
// its output, exit status and message held against a model of the rules written
// out one character at a time, with the eight-character delay line.
#include "aoutfix.h"
#include "kit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The output kept of one run: a repeat block may ask for any amount.
const size_t output_cap = 256 * 1024;

const char msg_count[] = "aoutfix: illegal repeat count after .REPT\n";
const char msg_overflow[] = "copy buffer overflow\n";
const char msg_write[] = "aoutfix: error writing output";

// What a run gives: the output, and how it ended.
struct Outcome {
    std::string out;
    int status = 0;
    std::string err;
    bool capped = false; // the output went past output_cap
};

// The model's way out of a run that has ended.
struct Stop {};

// A value of a count that an int can't hold, as written.
struct Range {
    std::string value;
};

// The filter's rules, one character at a time: a second model of
// tools/buildtools/aoutfix/filter.cpp and scan.cpp on purpose, written apart
// from them (its limits, messages and delay line too); change it with them.
class Model {
  public:
    Model(const uint8_t *data, size_t n) : in_(data), n_(n) {}

    Outcome run() {
        try {
            loop();
            flush();
        } catch (Stop &) {
        }
        return r_;
    }

  private:
    int get() {
        if (back_ >= 0) {
            int c = back_;
            back_ = -1;
            return c;
        }
        return pos_ < n_ ? in_[pos_++] : EOF;
    }
    void unget(int c) {
        if (c != EOF)
            back_ = c;
    }

    [[noreturn]] void fail(const char *msg) {
        r_.status = 1;
        r_.err = msg;
        throw Stop{};
    }

    void emit(unsigned char c) {
        r_.out += char(c);
        if (r_.out.size() > output_cap) {
            r_.capped = true;
            throw Stop{};
        }
    }

    // The oldest character leaves the delay line: out, and into the copy
    // buffer while a body is recorded.
    void leave(unsigned char c) {
        emit(c);
        if (recording_) {
            copy_ += char(c);
            if (copy_.size() == 16384)
                fail(msg_overflow);
        }
    }

    void push(unsigned char c) {
        if (fill_ == 8)
            leave(ring_[wpos_]);
        else
            fill_++;
        ring_[wpos_] = c;
        wpos_ = (wpos_ + 1) % 8;
    }

    void drop(int k) {
        wpos_ = (wpos_ + 8 - k) % 8;
        fill_ -= k;
    }

    void flush() {
        for (int j = 0; j < fill_; j++)
            leave(ring_[(wpos_ + 8 - fill_ + j) % 8]);
        fill_ = 0;
        wpos_ = 0;
    }

    // The most recent characters in the delay line spell kw.
    bool ends_with(const char *kw) const {
        int k = int(strlen(kw));
        if (fill_ < k)
            return false;
        for (int j = 0; j < k; j++)
            if (ring_[(wpos_ + 8 - 1 - j) % 8] != (unsigned char)kw[k - 1 - j])
                return false;
        return true;
    }

    static bool space(int c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    static bool punct(int c) {
        return c > ' ' && c < 127 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
               !(c >= 'A' && c <= 'Z');
    }
    void skip_space() {
        int c;
        while (space(c = get())) {
        }
        unget(c);
    }

    // A number as strtol with base 0 reads it; empty and longer than 39
    // characters count 0. One that an int can't hold stops the run.
    static long value(const std::string &tok, bool too_long) {
        if (tok.empty() || too_long)
            return 0;
        errno = 0;
        char *end;
        long v = strtol(tok.c_str(), &end, 0);
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
            throw Range{tok.substr(0, size_t(end - tok.c_str()))};
        return v;
    }

    // The count: signed parts, each its parenthesised groups plus its number,
    // added up, groups nested to any depth. White space ends it and is
    // consumed (with a ')' right after it); other punctuation ends it and
    // stays; a sign begins the next part.
    long long count() {
        long long total = 0;
        int c;
        do {
            std::string tok;
            bool too_long = false;
            long long sum = 0;
            skip_space();
            for (;;) {
                c = get();
                if (c == EOF || c == ')')
                    break;
                if (c == '(') {
                    sum += count();
                    continue;
                }
                if (space(c)) {
                    skip_space();
                    if ((c = get()) != ')')
                        unget(c);
                    break;
                }
                if ((c == '+' || c == '-') ? !tok.empty() : punct(c)) {
                    unget(c);
                    break;
                }
                if (tok.size() < 39)
                    tok += char(c);
                else
                    too_long = true;
            }
            total += sum + value(tok, too_long);
        } while (c == '+' || c == '-');
        return total;
    }

    void loop() {
        for (;;) {
            int c = get();
            if (c == EOF)
                return;
            if (c == '!') {
                if (ends_with("!!")) {
                    drop(2);
                    push('\n');
                } else {
                    push('!');
                }
            } else if (c == 'T' && !recording_ && ends_with(".REP")) {
                drop(4);
                try {
                    long long n = count();
                    if (n < INT_MIN || n > INT_MAX)
                        throw Range{std::to_string(n)};
                    count_ = int(n);
                } catch (const Range &bad) {
                    // the text before .REPT goes out first
                    flush();
                    r_.status = 1;
                    r_.err = "aoutfix: .REPT count " + bad.value + " out of range\n";
                    throw Stop{};
                }
                flush();
                copy_.clear();
                recording_ = true;
            } else if (c == 'R' && recording_ && ends_with(".END")) {
                drop(4);
                flush();
                recording_ = false;
                if (count_ <= 1)
                    fail(msg_count);
                // An empty body adds nothing however often it is repeated.
                for (int k = 1; k < count_ && !copy_.empty(); k++)
                    for (char ch : copy_)
                        push((unsigned char)ch);
            } else {
                push((unsigned char)c);
            }
        }
    }

    const uint8_t *in_;
    size_t n_, pos_ = 0;
    int back_ = -1;
    unsigned char ring_[8] = {};
    int wpos_ = 0, fill_ = 0;
    bool recording_ = false;
    std::string copy_;
    int count_ = 0;
    Outcome r_;
};

// The tool's own run on the bytes, its messages caught from standard error.
Outcome run_tool(const uint8_t *data, size_t n) {
    fuzzkit::Sink out(output_cap);
    FILE *in = fuzzkit::read_stream(data, n), *o = fuzzkit::write_stream(&out);
    fuzzkit::Capture cap(0, 4096);
    int status = preprocess(in, o);
    cap.stop();
    // what the output stream still holds goes out as the program's end would push it
    fflush(o);
    fclose(in);
    fclose(o);
    Outcome r;
    r.out = out.bytes;
    r.status = status;
    r.err = cap.err.bytes;
    r.capped = out.refused;
    return r;
}

std::string both(const Outcome &tool, const Outcome &model) {
    return "tool:  status " + std::to_string(tool.status) + " err \"" + fuzzkit::shown(tool.err) +
           "\"\n       out " + fuzzkit::shown(tool.out) + "\nmodel: status " +
           std::to_string(model.status) + " err \"" + fuzzkit::shown(model.err) +
           "\"\n       out " + fuzzkit::shown(model.out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Outcome tool = run_tool(data, size);
    Outcome model = Model(data, size).run();
    if (model.capped) {
        // More than the cap was due: the tool stopped on the refused write,
        // after writing a part of what the model wrote.
        if (tool.status != 1 || tool.err.rfind(msg_write, 0) != 0)
            fuzzkit::broken("output past the cap ends with a write error", both(tool, model));
        if (tool.out.size() > output_cap || model.out.compare(0, tool.out.size(), tool.out) != 0)
            fuzzkit::broken("output past the cap begins as the model's", both(tool, model));
        return 0;
    }
    if (tool.out != model.out)
        fuzzkit::broken("the output is the model's, byte for byte", both(tool, model));
    if (tool.status != model.status || tool.err != model.err)
        fuzzkit::broken("the exit status and message are the model's", both(tool, model));
    return 0;
}
