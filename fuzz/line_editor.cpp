// line_editor.cpp -- fuzz target of the line editor (get_string), driven by
// key codes on the virtual screen through the stand-in curses. At every key
// wait the cursor stands in the field, the field shows text then empty cells,
// and nothing outside the field and its two indicator cells has changed; the
// text never grows past its maximum and the caller's buffer is never written
// past it; the field's last drawing shows the text from its start.
#include "kit.h"

#include <cstring>
#include <string>
#include <vector>

#include "curses.h"
#include "keyb.h"
#include "keyb_lnx.h"
#include "screen.h"
#include "signals.h"

// ---- stand-ins for what the editor calls beyond the screen ----

void (*resize_hook)() = nullptr;

namespace {

// The keys of the input: a byte is a code; 0 is followed by the extended
// code; 0xFE is a tenth of a second with no key. Past the end: Enter.
const uint8_t *keys_at = nullptr;
size_t keys_left = 0;
int shells = 0;

// The edit being checked.
struct Field {
    int x, y, max, width, flags;
    char tattr, eattr, iattr;
};
Field field;
std::vector<uint32_t> start_screen;
int key_waits = 0;

void check_wait();

} // namespace

int sk_kbhit() {
    check_wait();
    if (keys_left > 0 && *keys_at == 0xFE) {
        keys_at++;
        keys_left--;
        return 0;
    }
    return 1;
}

int sk_getch() {
    if (keys_left == 0)
        return 13;
    keys_left--;
    return (signed char)*keys_at++;
}

int chr_in() {
    return sk_getch();
}

void give_timeslice() {}

void shell_dos() {
    shells++;
}

void start_curses() {
    initscr();
}

void signals_resized() {}
void EndScreen() {
    endwin();
}

namespace {

// What a text character shows as in the field.
uint32_t face(unsigned char c) {
    if (field.flags & GS_SECRET)
        return '*';
    return c < 32 || c == 127 ? '?' : c;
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
    key_waits++;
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
        if (empty_seen || c >> 24 != (unsigned char)field.tattr || (c & 0xFFFFFF) > 255 ||
            (c & 0xFFFFFF) != face((unsigned char)(c & 0xFF)))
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
    int n = int(strlen(text));
    if (n > field.width)
        n = field.width;
    bool drawn = !(field.flags & GS_KEEPEND) || (field.flags & GS_SECRET);
    for (int i = 0; i < field.width; i++) {
        uint32_t c = vscr_at(field.x + i, field.y);
        if (i < n && drawn && c != vcell(field.eattr, face((unsigned char)text[i])))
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InitScreen();
    return 0;
}

// The input: the maximum (two bytes), the width, the flags (two bytes), the
// column, the row, the three attributes, the first text (its length, then
// its bytes), the hot keys (their number, then them), then the keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    int max = (in.next() | in.next() << 8) % 258 - 2;
    int width = in.next() % 82;
    int flags = (in.next() | in.next() << 8) & 0x1FF;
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
    keys_at = in.p;
    keys_left = in.n;

    // A screen of differing cells all round the field.
    for (int yy = 1; yy <= 25; yy++)
        for (int xx = 1; xx <= 80; xx++)
            vscr_at(xx, yy) = vcell(char(0x30 + yy % 7), uint32_t('A' + (xx + yy) % 26));
    start_screen.assign(vscr, vscr + 2000);
    field = Field{x, y, max, w, flags, tattr, eattr, iattr};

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
        if (keys_left == 0)
            break;
    }
    return 0;
}
