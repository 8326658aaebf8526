// key_decoder.cpp -- fuzz target of the key decoder: terminal bytes, tenths
// of a second without a byte, window resizes and a hang-up, read through a
// stand-in curses. Every code is a valid one, a 0 is always followed by its
// scan code without another read, a resize is never a key, and the codes and
// the input taken are those of a model of the decoding rules.
#include "kit.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "curses.h"
#include "keyb_lnx.h"

namespace {

// The status the stand-in's end of input is reported with (no exit status is
// 256), and the one the decoder's end-of-input hook leaves with.
const int input_over = 256;
const int terminal_gone = 1;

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

// The decoder found the terminal gone: the program would end here.
void input_gone() {
    fuzz_exit(terminal_gone);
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
};

struct Over {};

// The decoding rules, read from the same items. A resize is no input at all.
// A second model on purpose: it writes the key tables of
// keydecode/termkeys.cpp, the Alt rows of keydecode/scancodes.cpp and the Alt
// table and byte rules of keydecode/keyb_lnx.cpp again as bare scan codes,
// apart from their names, so that a slip there shows here. A key added to
// those tables is added here too (the README's recipe for adding a key).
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

    // A key's codes alone, with Shift, with Ctrl and with Alt.
    using codes = std::array<int, 4>;

    // The cursor letters of ESC [ X, ESC O X and their modifier forms.
    static const codes *letter(int fin) {
        static const std::map<int, codes> t = {
            {'A', {72, 72, 141, 152}}, {'B', {80, 80, 145, 160}}, {'C', {77, 77, 116, 157}},
            {'D', {75, 75, 115, 155}}, {'H', {71, 71, 119, 151}}, {'F', {79, 79, 117, 159}},
            {'E', {76, 76, 143, 254}}, {'P', {59, 84, 94, 104}},  {'Q', {60, 85, 95, 105}},
            {'R', {61, 86, 96, 106}},  {'S', {62, 87, 97, 107}},
        };
        auto i = t.find(fin);
        return i == t.end() ? nullptr : &i->second;
    }

    // The numbered keys of ESC [ n ~.
    static const codes *tilde(uint32_t n) {
        static const std::map<uint32_t, codes> t = [] {
            std::map<uint32_t, codes> m = {
                {1, {71, 71, 119, 151}},    {2, {82, 82, 146, 162}}, {3, {83, 83, 147, 163}},
                {4, {79, 79, 117, 159}},    {5, {73, 73, 132, 153}}, {6, {81, 81, 118, 161}},
                {7, {71, 71, 119, 151}},    {8, {79, 79, 117, 159}}, {23, {133, 135, 137, 139}},
                {24, {134, 136, 138, 140}},
            };
            const uint32_t f[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
            for (int i = 0; i < 10; i++)
                m[f[i]] = {59 + i, 84 + i, 94 + i, 104 + i};
            // The F13 to F20 of the console, rxvt and PuTTY: Shift-F3 to Shift-F10.
            const uint32_t g[] = {25, 26, 28, 29, 31, 32, 33, 34};
            for (int i = 0; i < 8; i++)
                m[g[i]] = {86 + i, 86 + i, 96 + i, 106 + i};
            return m;
        }();
        auto i = t.find(n);
        return i == t.end() ? nullptr : &i->second;
    }

    // A key from the tables with modifiers (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
    int pick(const codes &c, int mods) {
        int code = mods & 10 ? c[3] : mods & 4 ? c[2] : mods & 1 ? c[1] : c[0];
        if (code == 93)
            r_.reader_info++;
        return ext(code);
    }

    // The key of a whole sequence.
    int decide(char intro, const std::string &body, int fin) {
        if (body.empty())
            return intro == '[' ? csi_plain(fin) : ss3_plain(fin);
        std::vector<uint32_t> n(1, 0);
        for (char ch : body) {
            if (ch == ';')
                n.push_back(0);
            else if (ch >= '0' && ch <= '9')
                n.back() = n.back() * 10 + uint32_t(ch - '0');
            else
                return ext(254);
        }
        if (n.size() > 2)
            return ext(254);
        uint32_t m = n.size() == 2 ? n[1] : intro == 'O' ? n[0] : 1;
        int mods = m <= 1 ? 0 : int((m - 1) & 15);
        if (intro == '[' && n.size() == 1) {
            const codes *k = tilde(n[0]);
            int rx = fin == '$' ? 1 : fin == '^' ? 4 : fin == '@' ? 5 : -1;
            if (rx >= 0)
                return k ? pick(*k, rx) : ext(254);
            return k ? pick(*k, 0) : ext(int((n[0] - 56) & 0xFF));
        }
        if (intro == '[' && fin == '~') {
            const codes *k = tilde(n[0]);
            return k ? pick(*k, mods) : ext(254);
        }
        const codes *k = letter(fin);
        return k ? pick(*k, mods) : ext(254);
    }

    int csi_plain(int fin) {
        switch (fin) {
        case 'G':
            return ext(76);
        case 'Z':
            return ext(15);
        case 'a':
        case 'b':
        case 'c':
        case 'd':
            return ext(letter(fin - 'a' + 'A')->at(1));
        }
        const codes *k =
            fin == 'P' || fin == 'Q' || fin == 'R' || fin == 'S' ? nullptr : letter(fin);
        return k ? pick(*k, 0) : ext(fin);
    }

    int ss3_plain(int fin) {
        if (fin >= 'a' && fin <= 'd')
            return ext(letter(fin - 'a' + 'A')->at(2));
        if (const codes *k = letter(fin))
            return pick(*k, 0);
        static const std::string pad = "pqrstuvwxyjklmnoX", chars = "0123456789*+,-./=";
        size_t i = pad.find(char(fin));
        if (fin == 'M')
            return 13;
        return i != std::string::npos && fin > 0 ? chars[i] : ext(254);
    }

    // The bytes of a sequence up to its final byte; false when cut short. A
    // byte that can't be in it is left for the next read, and fin is -1.
    bool gather(bool csi, std::string &body, int &fin) {
        for (;;) {
            if (!available())
                return false;
            int c = read() & 0xFF;
            bool digits =
                !body.empty() && body.find_first_not_of("0123456789") == std::string::npos;
            if ((c >= 0x40 && c <= 0x7E) || (c == '$' && digits)) {
                fin = c;
                return true;
            }
            if (c > 0x3F || c < (csi ? 0x20 : 0x30)) {
                back_.push_back(c);
                fin = -1;
                return true;
            }
            body += char(c);
        }
    }

    int control() {
        std::string body;
        int fin;
        if (!gather(true, body, fin))
            return 27;
        if (body.empty() && fin == '[') {
            if (!available())
                return '[';
            int c = getch();
            return ext(c >= 'A' && c <= 'E' ? c - 'A' + 59 : c);
        }
        if (body.empty() && fin < 0)
            return ext(getch());
        return decide('[', body, fin);
    }

    int ss3() {
        std::string body;
        int fin;
        bool whole = gather(false, body, fin);
        if (body.empty() && (!whole || fin < 0))
            return alt('O');
        return whole ? decide('O', body, fin) : 27;
    }

    int escape() {
        int c = read();
        if (c == ERR)
            return 27;
        c &= 0xFF;
        return c == '[' ? control() : c == 'O' ? ss3() : alt(c);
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
    input_end_hook = input_gone;
    initscr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<int> items = items_of(data, size);
    fresh_terminal();
    reset_keys();
    stub::feed(items.data(), int(items.size()));
    reader_info_calls = resize_calls = 0;

    Outcome tool;
    Drive d{&tool};
    fuzzkit::Ended end = fuzzkit::call_catching_exit(drive, &d);
    tool.reader_info = reader_info_calls;
    tool.input_ended = end.status != input_over;
    tool.taken = stub::taken();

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
    if (tool.input_ended != model.input_ended || (tool.input_ended && end.status != terminal_gone))
        fuzzkit::broken("a hung-up terminal calls the end-of-input hook", details);
    return 0;
}
