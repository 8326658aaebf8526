// key_decoder.cpp -- fuzz target of the key decoder: terminal bytes, tenths
// of a second without a byte, window resizes and a hang-up, read through a
// stand-in curses. Every code is a valid one, a 0 is always followed by its
// scan code without another read, a resize is never a key, and the codes and
// the input taken are those of a model of the decoding rules.
#include "kit.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "curses.h"
#include "keyb_lnx.h"

void reset_decoder();
[[noreturn]] void fuzz_exit(int status);

namespace {

// The status the stand-in's end of input is reported with (no exit status is 256).
const int input_over = 256;

int reader_info_calls = 0;
int resize_calls = 0;
int hang_fd = -1; // the writing end of the pipe that stands for the terminal

void count_resize() {
    resize_calls++;
}

// Standard input becomes a pipe that is open and empty: a live terminal with
// nothing typed. A hang-up closes its writing end.
void fresh_terminal() {
    if (hang_fd >= 0)
        close(hang_fd);
    int p[2];
    if (pipe(p) != 0)
        fuzzkit::broken("a pipe can be made");
    dup2(p[0], 0);
    close(p[0]);
    hang_fd = p[1];
}

void hang_up() {
    if (hang_fd >= 0)
        close(hang_fd);
    hang_fd = -1;
}

[[noreturn]] void out_of_input() {
    fuzz_exit(input_over);
}

// The input's items: a byte, or after the byte 0xFE: 0 a tenth of a second
// with nothing, 1 a resize, 2 a hang-up, anything else that byte itself.
std::vector<int> items_of(const uint8_t *data, size_t size) {
    std::vector<int> items;
    for (size_t i = 0; i < size; i++) {
        if (data[i] != 0xFE || i + 1 == size) {
            items.push_back(data[i]);
            continue;
        }
        int m = data[++i];
        items.push_back(m == 0 ? stub::TIMEOUT : m == 1 ? stub::RESIZE : m == 2 ? stub::HANGUP : m);
    }
    return items;
}

// What a run gives.
struct Outcome {
    std::vector<int> codes;
    int reader_info = 0;
    bool input_ended = false; // ended as a closed terminal ends the program
    int taken = 0;            // items taken from the input
    std::string err;
};

struct Over {};

// The decoding rules, read from the same items. A resize is no input at all.
class Model {
  public:
    explicit Model(const std::vector<int> &items) : in_(items) {}

    Outcome run() {
        try {
            bool after_zero = false;
            for (;;) {
                if (!after_zero)
                    while (!available()) {
                    }
                int c = getch();
                r_.codes.push_back(c);
                after_zero = c == 0 && !after_zero;
            }
        } catch (Over &) {
        }
        r_.taken = int(pos_);
        return r_;
    }

  private:
    // One read: a byte, or ERR after a tenth of a second (or from a hung-up terminal).
    int read() {
        while (pos_ < in_.size() && in_[pos_] == stub::RESIZE)
            pos_++;
        if (!back_.empty()) {
            int c = back_.back();
            back_.pop_back();
            return c;
        }
        if (pos_ >= in_.size())
            throw Over{};
        int c = in_[pos_++];
        if (c == stub::HANGUP)
            hung_ = true;
        return c < 0 ? ERR : c;
    }

    // The availability check; a terminal that is gone ends the run.
    bool available() {
        int c = read();
        if (c == ERR) {
            if (hung_) {
                r_.input_ended = true;
                r_.err = "install: terminal input ended\n";
                throw Over{};
            }
            return false;
        }
        back_.push_back(c);
        return true;
    }

    int wait_byte() {
        while (!available()) {
        }
        return read() & 0xFF;
    }

    int ext(int code) {
        waiting_ = code & 0xFF;
        return 0;
    }

    int alt(int b) {
        meta_ = false;
        static const char row[] = "qwertyuiopasdfghjklzxcvbnm";
        for (int i = 0; i < 26; i++)
            if (b == row[i])
                return ext(i <= 9 ? i + 16 : i <= 18 ? i + 20 : i + 25);
        if (b >= '1' && b <= '9')
            return ext(b + 71);
        switch (b) {
        case '0':
            return ext(129);
        case 8:
            return ext(14);
        case 9:
            return ext(165);
        case 10:
            return ext(28);
        case 27:
            esc_ = true;
            return 27;
        }
        return ext(b);
    }

    static int numbered(uint32_t n) {
        switch (n) {
        case 1:
            return 71;
        case 2:
            return 82;
        case 3:
            return 83;
        case 4:
            return 79;
        case 5:
            return 73;
        case 6:
            return 81;
        case 23:
            return 133;
        case 24:
            return 134;
        case 25:
            return 86;
        case 26:
            return 87;
        case 28:
            return 88;
        case 29:
            return 89;
        }
        if (n >= 17 && n <= 21)
            return int(n) + 47;
        if (n >= 31 && n <= 34)
            return int(n) + 59;
        return int((n - 56) & 0xFF);
    }

    int control() {
        if (!available())
            return 27;
        int c = getch();
        if (c >= 'A' && c <= 'D')
            return ext(c == 'A' ? 72 : c == 'B' ? 80 : c == 'C' ? 77 : 75);
        if (c == '[') {
            if (!available())
                return '[';
            c = getch();
            return ext(c >= 'A' && c <= 'E' ? c - 'A' + 59 : c);
        }
        if (c < '0' || c > '9')
            return ext(c);
        uint32_t n = 0;
        while (c >= '0' && c <= '9') {
            n = n * 10 + uint32_t(c - '0');
            if (!available())
                return 27;
            c = getch();
        }
        if (n == 34)
            r_.reader_info++;
        return ext(numbered(n));
    }

    int escape() {
        int c = read();
        if (c == ERR)
            return 27;
        c &= 0xFF;
        return c == '[' ? control() : alt(c);
    }

    int getch() {
        if (waiting_ >= 0) {
            int w = waiting_;
            waiting_ = -1;
            return (signed char)w;
        }
        if (esc_) {
            esc_ = false;
            return escape();
        }
        int b = wait_byte();
        if (b == 24) {
            meta_ = true;
            return 24;
        }
        if (b == 10)
            b = 13;
        if (b == 127)
            return 8;
        if (meta_)
            return (signed char)alt(b);
        if (b == 0)
            return ext(3);
        return b == 27 ? escape() : (signed char)b;
    }

    const std::vector<int> &in_;
    size_t pos_ = 0;
    std::vector<int> back_;
    bool hung_ = false, meta_ = false, esc_ = false;
    int waiting_ = -1;
    Outcome r_;
};

struct Drive {
    Outcome *out;
    bool scan_code_read = false; // a 0's scan code needed a read of its own
};

// Reads keys as the program's waiting loops do: sk_kbhit until a key is
// there, then sk_getch, and after a 0 its scan code at once.
int drive(void *arg) {
    Drive *d = static_cast<Drive *>(arg);
    bool after_zero = false;
    for (;;) {
        if (!after_zero)
            while (!sk_kbhit()) {
            }
        int reads = stub::reads();
        int c = sk_getch();
        if (after_zero && stub::reads() != reads)
            d->scan_code_read = true;
        d->out->codes.push_back(c);
        after_zero = c == 0 && !after_zero;
    }
}

std::string list(const std::vector<int> &v) {
    std::string s;
    for (int c : v)
        s += std::to_string(c) + " ";
    return s;
}

} // namespace

// Counts the calls of the reader-information hook.
void reader_info() {
    reader_info_calls++;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    stub::exhausted = out_of_input;
    stub::hangup = hang_up;
    resize_hook = count_resize;
    initscr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<int> items = items_of(data, size);
    fresh_terminal();
    reset_decoder();
    stub::feed(items.data(), int(items.size()));
    reader_info_calls = resize_calls = 0;

    Outcome tool;
    Drive d{&tool};
    fuzzkit::Sink err(4096);
    FILE *e = fuzzkit::write_stream(&err);
    FILE *saved = stderr;
    stderr = e;
    fuzzkit::Ended end = fuzzkit::call_catching_exit(drive, &d);
    fflush(e);
    stderr = saved;
    fclose(e);
    tool.reader_info = reader_info_calls;
    tool.input_ended = end.status != input_over;
    tool.taken = stub::taken();
    tool.err = err.bytes;

    Outcome model = Model(items).run();
    std::string details = "tool:  " + list(tool.codes) + "\nmodel: " + list(model.codes) +
                          "\ntaken " + std::to_string(tool.taken) + " / " +
                          std::to_string(model.taken);
    for (int c : tool.codes)
        if (c < -128 || c > 127)
            fuzzkit::broken("every code is a character code from -128 to 127", details);
    if (d.scan_code_read)
        fuzzkit::broken("the scan code after a 0 comes without another read", details);
    int resizes = 0;
    for (int i = 0; i < tool.taken; i++)
        resizes += items[size_t(i)] == stub::RESIZE;
    if (resize_calls != resizes)
        fuzzkit::broken("every resize goes to the resize hook, once", details);
    if (tool.codes != model.codes || tool.taken != model.taken)
        fuzzkit::broken("the codes and the input taken are the model's", details);
    if (tool.reader_info != model.reader_info)
        fuzzkit::broken("the reader-information hook runs as often as the model says", details);
    if (tool.input_ended != model.input_ended || tool.err != model.err ||
        (tool.input_ended && end.status != 1))
        fuzzkit::broken("a hung-up terminal ends the run with status 1 and its message",
                        details + "\nerr " + fuzzkit::shown(tool.err));
    return 0;
}
