// line_editor.cpp -- fuzz target of the line editor (get_string), driven by
// terminal bytes through the real key decoder over the stand-in curses, in
// the C locale or a UTF-8 one. At every key wait the cursor stands in the
// field, the field shows text then empty cells, and nothing outside the
// field and its two indicator cells has changed; the text never grows past
// its maximum and the caller's buffer is never written past it; the field's
// last drawing shows the text from its start, a whole UTF-8 character a
// cell in a UTF-8 locale and a byte a cell otherwise.
#include "kit.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "curses.h"
#include "keyb.h"
#include "keyb_lnx.h"
#include "screen.h"

namespace {

// The edit being checked.
struct Field {
    int x, y, max, width, flags;
    char tattr, eattr, iattr;
    bool utf8;
};
Field field;
std::vector<uint32_t> start_screen;
int shells = 0;

void check_wait();

// Bytes of the input with a meaning of their own instead of a terminal byte.
enum : uint8_t { IN_TIMEOUT = 0xFE, IN_SMALL = 0xFD, IN_FULL = 0xFC };

// The input ran out inside an edit that the Enter keys after it did not end.
void out_of_input() {
    fuzzkit::broken("Enter ends every edit", "");
}

} // namespace

// The shell escape counts instead of running a shell. The real one (in the
// shell layer) is never linked in: nothing else of its file is used here.
void shell_dos() {
    shells++;
}

namespace {

// The code point of a UTF-8 character of n bytes at s, by the general rule
// (lead byte, continuation bytes 0x80-0xBF), then the forms UTF-8 forbids:
// overlong, surrogates, past U+10FFFF. 0 when it is none.
uint32_t utf8_char(const unsigned char *s, size_t left, size_t *n) {
    size_t k = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 0;
    if (k == 0 || s[0] > 0xF7 || left < k)
        return 0;
    uint32_t c = s[0] & (0x7F >> k);
    for (size_t i = 1; i < k; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[k] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return 0;
    *n = k;
    return c;
}

// The cells a text shows as: a UTF-8 character a cell in a UTF-8 locale,
// every other byte a cell.
std::vector<uint32_t> faces(const char *text) {
    std::vector<uint32_t> out;
    const unsigned char *s = (const unsigned char *)text;
    size_t len = strlen(text);
    for (size_t i = 0; i < len;) {
        size_t n = 1;
        uint32_t code = field.utf8 ? utf8_char(s + i, len - i, &n) : 0;
        uint32_t c = code ? ucell(code) : s[i];
        if (!code && (s[i] < 32 || s[i] == 127))
            c = '?';
        out.push_back(field.flags & GS_SECRET ? '*' : c);
        i += code ? n : 1;
    }
    return out;
}

// True when a cell character is one a text character may show as.
bool text_face(uint32_t c) {
    if (field.flags & GS_SECRET)
        return c == '*';
    if (c & CELL_UNICODE) {
        uint32_t code = c & CELL_CODE;
        return field.utf8 && c == ucell(code) && code >= 0x80 && code <= 0x10FFFF &&
               (code < 0xD800 || code > 0xDFFF);
    }
    return c <= 255 && c >= 32 && c != 127 ? true : c == '?';
}

std::string where() {
    return "field at " + std::to_string(field.x) + "," + std::to_string(field.y) + " width " +
           std::to_string(field.width) + " max " + std::to_string(field.max) + " flags " +
           std::to_string(field.flags) + ", cursor " + std::to_string(wherex) + "," +
           std::to_string(wherey);
}

// Nothing outside the field and its indicator cells has changed; those hold
// an arrow, a blank in the indicator attribute, or what they held before.
// Only the field's row, or every row.
void check_outside(bool every_row) {
    bool arrows = !(field.flags & GS_NOARROWS);
    for (int y = every_row ? 1 : field.y; y <= (every_row ? 25 : field.y); y++)
        for (int x = 1; x <= 80; x++) {
            uint32_t now = vscr_at(x, y), was = start_screen[size_t((y - 1) * 80 + x - 1)];
            if (y == field.y && x >= field.x && x < field.x + field.width)
                continue;
            bool left = x == field.x - 1, right = x == field.x + field.width;
            if (y == field.y && arrows && (left || right) &&
                (now == vcell(field.iattr, ' ') ||
                 now == vcell(field.iattr, uint32_t(left ? ACS_LARROW : ACS_RARROW))))
                continue;
            if (now != was)
                fuzzkit::broken("cells outside the field stay as they were",
                                where() + ", cell " + std::to_string(x) + "," + std::to_string(y));
        }
    if (stub::bad_moves() != 0)
        fuzzkit::broken("every cursor move stays on the screen", where());
}

// At a key wait: the cursor in the field, text cells then empty cells.
void check_wait() {
    if (wherey != field.y || wherex < field.x || wherex >= field.x + field.width)
        fuzzkit::broken("the cursor stands in the field at every key wait", where());
    int text = 0;
    bool empty_seen = false;
    for (int i = 0; i < field.width; i++) {
        uint32_t c = vscr_at(field.x + i, field.y);
        if (c == vcell(field.eattr, uint32_t(ACS_BOARD))) {
            empty_seen = true;
            continue;
        }
        if (empty_seen || c >> 24 != (unsigned char)field.tattr || !text_face(c & 0xFFFFFF))
            fuzzkit::broken("the field shows text cells, then empty ones", where());
        text++;
    }
    if (wherex - field.x + 1 > text + 1)
        fuzzkit::broken("the cursor is on the text or just after it", where());
    // A change to another row would stay: the end of the edit looks at them all.
    check_outside(false);
}

// The field after the edit: the text from its first character, blanks after it.
void check_last_drawing(const char *text) {
    std::vector<uint32_t> want = faces(text);
    int n = int(want.size());
    if (n > field.width)
        n = field.width;
    bool drawn = !(field.flags & GS_KEEPEND) || (field.flags & GS_SECRET);
    for (int i = 0; i < field.width; i++) {
        uint32_t c = vscr_at(field.x + i, field.y);
        if (i < n && drawn && c != vcell(field.eattr, want[size_t(i)]))
            fuzzkit::broken("the last drawing shows the text from its start", where());
        if (i >= n && c != vcell(field.eattr, ' '))
            fuzzkit::broken("the last drawing blanks the cells after the text", where());
    }
    check_outside(true);
}

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t next() {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
};

// The terminal's input: the key bytes, then what ends any edit still going
// (the full size back, a pause that ends a lone Escape, Enter keys).
std::vector<int> items_of(const uint8_t *p, size_t n) {
    std::vector<int> items;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == IN_TIMEOUT)
            items.push_back(stub::TIMEOUT);
        else if (p[i] == IN_SMALL)
            items.push_back(stub::resize_item(20, 60));
        else if (p[i] == IN_FULL)
            items.push_back(stub::resize_item(25, 80));
        else
            items.push_back(p[i]);
    }
    items.push_back(stub::resize_item(25, 80));
    items.push_back(stub::TIMEOUT);
    for (int i = 0; i < 8; i++)
        items.push_back('\r');
    return items;
}

// The screen in the locale's character type: UTF-8 or C. The screen takes
// over the signals that end a program; the fuzzer's own handlers (its
// timeout runs on SIGALRM) are put back after it.
void start_screen_in(bool utf8) {
    LINES = 25;
    COLS = 80;
    static int mode = -1;
    if (mode == int(utf8))
        return;
    mode = int(utf8);
    setenv("LC_ALL", utf8 ? "C.UTF-8" : "C", 1);
    // No signal comes in between: the fuzzer's alarm would meet the screen's handler.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    struct sigaction kept[NSIG];
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, nullptr, &kept[sig]);
    InitScreen();
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &kept[sig], nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (screen_utf8() != utf8)
        fuzzkit::broken("the screen takes the locale's character type", utf8 ? "UTF-8" : "C");
}

// Standard input and output are a terminal still there with nothing typed:
// a pseudo-terminal whose other end stays open. The key decoder asks the
// input after a pause; the screen asks whether the output is a terminal
// window before it asks for room. Done again whenever the fuzzer has closed
// standard output.
void quiet_terminal() {
    static int slave = -1;
    if (slave < 0) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            fuzzkit::broken("a pseudo-terminal for the program", "");
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0)
        fuzzkit::broken("a pseudo-terminal for the program", "");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    stub::exhausted = out_of_input;
    stub::before_read = check_wait;
    return 0;
}

// The input: the maximum (two bytes), the width, the flags (two bytes; bit
// 15 asks for a UTF-8 locale), the column, the row, the three attributes,
// the first text (its length, then its bytes), the hot keys (their number,
// then them), then the terminal's bytes: 0xFE a tenth of a second without
// one, 0xFD the window made 60x20, 0xFC the window back to 80x25.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!isatty(STDOUT_FILENO))
        quiet_terminal();
    Reader in{data, size};
    int max = (in.next() | in.next() << 8) % 258 - 2;
    int width = in.next() % 82;
    int mode = in.next() | in.next() << 8;
    int flags = mode & 0x1FF;
    bool utf8 = mode & 0x8000;
    int xsel = in.next(), y = in.next() % 25 + 1;
    char tattr = char(in.next()), eattr = char(in.next()), iattr = char(in.next());
    // The width the editor works with, kept on the screen with its indicator cells.
    int room = max < 1 ? 1 : max;
    int w = width < room ? width : room;
    bool arrows = !(flags & GS_NOARROWS);
    int widest = arrows ? 78 : 80;
    if (w > widest)
        w = widest;
    if (w < 1)
        w = 1;
    if (width > w)
        width = w;
    int lo = arrows ? 2 : 1, hi = arrows ? 80 - w : 81 - w;
    int x = lo + xsel % (hi - lo + 1);

    // The caller's buffer: max + 1 bytes, and guard bytes after it.
    const size_t guard = 16;
    size_t bufsize = size_t(max < 0 ? 0 : max) + 1;
    std::vector<char> buf(bufsize + guard, char(0xA5));
    int len = in.next() % (max < 0 ? 1 : max + 1);
    for (int i = 0; i < len; i++) {
        char c = char(in.next());
        buf[size_t(i)] = c ? c : 'a';
    }
    buf[size_t(len)] = 0;
    keyb_keys = in.next() % 21;
    for (int i = 0; i < 20; i++)
        keys[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[in.next() % 36];
    key_xpos = key_xovr = 0;
    std::vector<int> items = items_of(in.p, in.n);
    const int typed = int(items.size()) - 10;

    field = Field{x, y, max, w, flags, tattr, eattr, iattr, utf8};
    start_screen_in(utf8);
    stub::feed(items.data(), int(items.size()));
    // A screen of differing cells all round the field.
    for (int yy = 1; yy <= 25; yy++)
        for (int xx = 1; xx <= 80; xx++)
            vscr_at(xx, yy) = vcell(char(0x30 + yy % 7), uint32_t('A' + (xx + yy) % 26));
    start_screen.assign(vscr, vscr + 2000);

    for (int edit = 0; edit < 4; edit++) {
        int r = get_string(x, y, max, width, buf.data(), flags, tattr, eattr, iattr);
        if (r < 0 || r > 5)
            fuzzkit::broken("the result is one of 0 to 5", where());
        for (size_t i = bufsize; i < buf.size(); i++)
            if (buf[i] != char(0xA5))
                fuzzkit::broken("the buffer is not written past its max + 1 bytes", where());
        if (max >= 0 && strlen(buf.data()) > size_t(max))
            fuzzkit::broken("the text is never longer than its maximum", where());
        if (wherex != 1 || wherey != 1)
            fuzzkit::broken("the cursor goes to the top-left cell after the edit", where());
        check_last_drawing(buf.data());
        if (stub::taken() >= typed)
            break;
    }
    return 0;
}
