// keyb.cpp -- the one-line editor: a field that scrolls sideways under a
// longer text, insert and overwrite, key filters, hot keys and the shell
// escape; in a UTF-8 terminal a character typed in UTF-8 is one character.
#include "keyb.h"

#include <cstdint>
#include <cstring>
#include <curses.h>

#include "charset.h"
#include "hooks.h"
#include "keyb_lnx.h"
#include "screen.h"
#include "shell.h"
#include "vars.h"

// What a key writes into an indicator cell, by whether its arrow is due:
// the arrow when due, a blank when not, or either.
enum { IND_ARROW = 1, IND_BLANK = 2, IND_EITHER = 3 };

// Everything one edit works on. The text is bytes; a character of it is one
// byte, or in a UTF-8 terminal a whole valid UTF-8 sequence. Positions,
// cells and the scroll offset count characters; the maximum counts bytes.
struct field {
    int x, y, max, width, flags;
    char tattr, eattr, iattr;
    char text[256];
    unsigned char size[256]; // bytes of each character of the text
    int len;                 // characters in text
    int bytes;               // bytes in text
    int room;                // bytes the caller's buffer takes besides its zero: 0 to max
    int off;                 // characters hidden left of the field
    int cell;                // cursor cell, 1 to width
    bool utf8;               // characters are UTF-8 sequences
    bool insert, replace, literal, hot, done;
    unsigned char seq[4]; // the bytes of a UTF-8 character being typed
    int seqlen;
    int pending; // a key to process again, 0 for none
    int result;
    uint32_t shown[256]; // what each cell shows, attribute << 24 | character
};

// The cursor's position in the text, counting characters from 1.
static int pos(const field *e) {
    return e->off + e->cell;
}

// Where character p (from 1; len + 1 for the end) starts among the bytes.
static int byte_at(const field *e, int p) {
    int b = 0;
    for (int i = 1; i < p; i++)
        b += e->size[i - 1];
    return b;
}

// True when the cursor may stand at position p: on a character, or just
// after the text while the text has room for another byte.
static bool can_stand(const field *e, int p) {
    return p <= e->len || (p == e->len + 1 && e->bytes < e->max);
}

// Cuts the text into its characters.
static void split_text(field *e) {
    e->len = 0;
    for (int b = 0; b < e->bytes;) {
        uint32_t code;
        int n = e->utf8 ? utf8_scan((const unsigned char *)e->text + b, e->bytes - b, &code) : 1;
        if (n < 1)
            n = 1;
        e->size[e->len++] = (unsigned char)n;
        b += n;
    }
}

// Cuts the text into characters again after a change that may have joined
// single bytes into a UTF-8 character: the cursor stays at its byte, on the
// character that holds it, and within the field.
static void resplit(field *e) {
    if (!e->utf8)
        return;
    int at = byte_at(e, pos(e));
    split_text(e);
    int p = 1;
    for (int b = 0; p <= e->len && b + e->size[p - 1] <= at; p++)
        b += e->size[p - 1];
    if (!can_stand(e, p) && p > 1)
        p--;
    if (p - e->off < 1)
        e->off = p - 1;
    else if (p - e->off > e->width)
        e->off = p - e->width;
    e->cell = p - e->off;
}

// The character a cell shows for text character p. Control characters would
// take two cells on the terminal (or move its cursor), so they show as '?'.
static uint32_t face(const field *e, int p) {
    const unsigned char *s = (const unsigned char *)e->text + byte_at(e, p);
    if (e->flags & GS_SECRET)
        return '*';
    uint32_t code;
    if (e->size[p - 1] > 1 && utf8_scan(s, e->size[p - 1], &code) > 1)
        return ucell(code);
    if (*s < 32 || *s == 127)
        return '?';
    return *s;
}

// What cell i of the field should show now.
static uint32_t cell_of(const field *e, int i) {
    int p = e->off + i;
    if (p <= e->len)
        return vcell(e->tattr, face(e, p));
    return vcell(e->eattr, uint32_t(ACS_BOARD));
}

// Writes cell i if it should show something else than it does.
static void put_cell(field *e, int i) {
    uint32_t v = cell_of(e, i);
    if (v == e->shown[i])
        return;
    e->shown[i] = v;
    writechr(e->x + i - 1, e->y, v & 0xFFFFFF, char(v >> 24));
}

// Brings the field up to date, writing only the cells that change.
static void show_field(field *e) {
    for (int i = 1; i <= e->width; i++)
        put_cell(e, i);
}

// One indicator cell, by the key's rule.
static void mark(const field *e, int col, bool due, int rule, chtype arrow) {
    if (due && (rule & IND_ARROW))
        writechr(col, e->y, arrow, e->iattr);
    else if (!due && (rule & IND_BLANK))
        writechr(col, e->y, ' ', e->iattr);
}

// The two indicator cells after a key, each by its rule.
static void indicators(const field *e, int left, int right) {
    if (e->flags & GS_NOARROWS)
        return;
    mark(e, e->x - 1, e->off > 0, left, ACS_LARROW);
    mark(e, e->x + e->width, e->len - e->off > e->width, right, ACS_RARROW);
}

// The drawing at the start: arrows where due, every cell of the field.
static void first_drawing(field *e) {
    indicators(e, IND_ARROW, IND_ARROW);
    for (int i = 1; i <= e->width; i++) {
        e->shown[i] = cell_of(e, i);
        writechr(e->x + i - 1, e->y, e->shown[i] & 0xFFFFFF, char(e->shown[i] >> 24));
    }
}

static void place_cursor(const field *e) {
    gotoxy(e->x + e->cell - 1, e->y);
}

// Sets up an edit: limits, hot-key carry-over, the working copy.
static void start(field *e, const char *buf) {
    if (e->max > 255)
        e->max = 255;
    // A maximum below 1 gives a field of one cell that takes no character:
    // the caller's buffer has room for the terminating zero alone.
    e->room = e->max < 0 ? 0 : e->max;
    if (e->max < 1)
        e->max = 1;
    if (e->width > e->max)
        e->width = e->max;
    if (e->width < 1)
        e->width = 1;
    bool hot = e->flags & GS_HOTKEYS;
    if (hot && key_xpos == 0) {
        key_xpos = 1;
        e->replace = true;
    }
    e->insert = true;
    cursorsize(c_height - 3, c_height - 2);
    e->off = hot ? key_xovr : 0;
    e->bytes = int(strnlen(buf, size_t(e->room)));
    memcpy(e->text, buf, size_t(e->bytes));
    e->text[e->bytes] = 0;
    if (e->flags & GS_UPPER)
        strupr(e->text);
    e->utf8 = screen_utf8();
    split_text(e);
    e->cell = hot ? key_xpos : 1;
    // A position carried over from another text is brought into this one.
    int last = can_stand(e, e->len + 1) ? e->len + 1 : e->len;
    if (e->off < 0 || e->off > last - 1)
        e->off = 0;
    if (e->cell < 1 || e->cell > e->width || pos(e) > last)
        e->cell = last - e->off < e->width ? last - e->off : e->width;
    first_drawing(e);
    place_cursor(e);
    key_found = 0;
}

// A key code upper-cased by the rule of strupr: only a to z change.
static int upper_key(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

static void flush_typed(field *e);

// Waits for the next key: the first code, and the extended code after a 0.
// The bytes of a UTF-8 character come together: one that is left unfinished
// when no byte follows goes in as it is.
static void read_key(field *e, int *c, int *ext) {
    *ext = 0;
    if (e->pending) {
        *c = e->pending;
        e->pending = 0;
        return;
    }
    while (!sk_kbhit()) {
        if (e->seqlen)
            flush_typed(e);
        give_timeslice();
    }
    *c = sk_getch();
    if (e->flags & (GS_UPPER | GS_HEX))
        *c = upper_key(*c);
    if (*c == KEY_CODE_EXTENDED)
        *ext = sk_getch();
}

// True when a flag's filter drops the key.
static bool filtered(const field *e, int c) {
    bool always = (c >= '0' && c <= '9') || c == KEY_CODE_EXTENDED || c == KEY_CODE_BACKSPACE ||
                  c == KEY_CODE_ENTER || c == KEY_CODE_ESCAPE;
    if ((e->flags & GS_DIGITS) && !always && !(c == '-' && (e->flags & GS_MINUS)))
        return true;
    if ((e->flags & GS_HEX) && !always && !(c >= 'A' && c <= 'F'))
        return true;
    return false;
}

static void finish_with(field *e, int result) {
    e->result = result;
    e->done = true;
}

// A fresh entry on the first character of a hot-key edit: the text goes and
// the key comes back to be entered on the empty field.
static void restart_entry(field *e, int c) {
    bool was_scrolled = e->off > 0;
    key_xovr = 0;
    key_xpos = 1;
    e->off = 0;
    e->len = 0;
    e->bytes = 0;
    e->text[0] = 0;
    e->cell = 1;
    e->replace = false;
    show_field(e);
    // The left arrow of the old view would stand beside an unscrolled field.
    if (was_scrolled)
        indicators(e, IND_BLANK, 0);
    place_cursor(e);
    e->pending = c;
    e->literal = true;
}

// Moves the cursor one position on after a character; the last position
// takes further characters in place.
static void advance(field *e) {
    if (!can_stand(e, pos(e) + 1))
        return;
    if (e->cell < e->width)
        e->cell++;
    else
        e->off++;
}

// Removes character p (from 1).
static void remove_at(field *e, int p) {
    int at = byte_at(e, p), n = e->size[p - 1];
    memmove(e->text + at, e->text + at + n, size_t(e->bytes - at - n + 1));
    memmove(e->size + p - 1, e->size + p, size_t(e->len - p));
    e->bytes -= n;
    e->len--;
}

// Inserts the character of n bytes at s as character p.
static void insert_at(field *e, int p, const unsigned char *s, int n) {
    int at = byte_at(e, p);
    memmove(e->text + at + n, e->text + at, size_t(e->bytes - at + 1));
    memcpy(e->text + at, s, size_t(n));
    memmove(e->size + p, e->size + p - 1, size_t(e->len - p + 1));
    e->size[p - 1] = (unsigned char)n;
    e->bytes += n;
    e->len++;
}

// Puts a character of n bytes at position p, in place of the one there when
// over is set. Characters at the end of the text go while it would be longer
// than its maximum; false, with nothing changed, when the new character does
// not fit whole even then.
static bool put_text(field *e, int p, const unsigned char *s, int n, bool over) {
    bool replaces = over && p <= e->len;
    int bytes = e->bytes + n - (replaces ? e->size[p - 1] : 0);
    int last = e->len, first_after = replaces ? p + 1 : p;
    while (bytes > e->max && last >= first_after)
        bytes -= e->size[--last];
    if (bytes > e->max)
        return false;
    while (e->len > last)
        remove_at(e, e->len);
    if (replaces)
        remove_at(e, p);
    insert_at(e, p, s, n);
    return true;
}

// Enters one character of n bytes at the cursor, in insert or overwrite mode.
static void enter_text(field *e, const unsigned char *s, int n) {
    if (e->room == 0)
        return;
    if (!put_text(e, pos(e), s, n, !e->insert))
        return;
    advance(e);
    resplit(e);
    show_field(e);
    indicators(e, IND_ARROW, IND_EITHER);
}

// The bytes gathered of a UTF-8 character that was not finished go in as
// they are, a character each.
static void flush_typed(field *e) {
    int n = e->seqlen;
    e->seqlen = 0;
    for (int i = 0; i < n; i++)
        enter_text(e, e->seq + i, 1);
    place_cursor(e);
}

// True when a key's byte goes on the UTF-8 character being gathered.
static bool continues_typed(const field *e, int c) {
    if (!e->seqlen || c >= 0)
        return false;
    unsigned char s[4];
    memcpy(s, e->seq, size_t(e->seqlen));
    s[e->seqlen] = (unsigned char)c;
    uint32_t code;
    return utf8_scan(s, e->seqlen + 1, &code) >= 0;
}

// Gathers a typed byte into a UTF-8 character, which goes in once whole;
// false for a byte that starts none.
static bool gather(field *e, unsigned char b) {
    e->seq[e->seqlen++] = b;
    uint32_t code;
    int k = utf8_scan(e->seq, e->seqlen, &code);
    if (k < 0) {
        e->seqlen--;
        return false;
    }
    if (k > 0) {
        e->seqlen = 0;
        enter_text(e, e->seq, k);
    }
    return true;
}

// Enters a key's character at the cursor: a byte, or in a UTF-8 terminal a
// byte of a UTF-8 character, which is entered once its last byte is there.
static void enter_char(field *e, int c) {
    if (e->replace) {
        restart_entry(e, c);
        return;
    }
    unsigned char b = (unsigned char)c;
    if (e->utf8 && gather(e, b))
        return;
    enter_text(e, &b, 1);
}

static void key_backspace(field *e) {
    if (pos(e) <= 1)
        return;
    remove_at(e, pos(e) - 1);
    if (e->off > 0)
        e->off--;
    else
        e->cell--;
    resplit(e);
    show_field(e);
    indicators(e, IND_BLANK, IND_BLANK);
}

static void key_delete(field *e) {
    if (pos(e) > e->len)
        return;
    remove_at(e, pos(e));
    resplit(e);
    show_field(e);
    indicators(e, IND_BLANK, IND_BLANK);
}

static void key_left(field *e) {
    if (pos(e) <= 1)
        return;
    if (e->cell > 1)
        e->cell--;
    else
        e->off--;
    show_field(e);
    indicators(e, IND_BLANK, IND_ARROW);
}

// True when the cursor may go right: not past the text, not past the last position.
static bool can_go_right(const field *e) {
    return pos(e) <= e->len && can_stand(e, pos(e) + 1);
}

static void key_right(field *e) {
    if (!can_go_right(e))
        return;
    if (e->cell < e->width)
        e->cell++;
    else
        e->off++;
    show_field(e);
    indicators(e, IND_ARROW, IND_BLANK);
}

static void key_home(field *e) {
    if (pos(e) <= 1)
        return;
    e->off = 0;
    e->cell = 1;
    show_field(e);
    indicators(e, IND_BLANK, IND_ARROW);
}

// To just after the text, or onto its last character when it is full.
static void key_end(field *e) {
    if (!can_go_right(e))
        return;
    int t = can_stand(e, e->len + 1) ? e->len + 1 : e->len;
    if (t > e->off + e->width) {
        e->off = t - e->width;
        e->cell = e->width;
    } else {
        e->cell = t - e->off;
    }
    show_field(e);
    indicators(e, IND_ARROW, IND_BLANK);
}

// Insert and overwrite each have their cursor shape.
static void key_insert(field *e) {
    e->insert = !e->insert;
    cursorsize(e->insert ? c_height - 3 : c_height - 2, c_height - 2);
}

static void key_shell(field *e) {
    shell_dos();
    place_cursor(e);
}

// Ends the edit when an Alt key is one of the caller's hot keys.
static void key_hot(field *e, unsigned char code) {
    if (!(e->flags & GS_HOTKEYS))
        return;
    char ch = alt_char(code);
    int n = keyb_keys < int(sizeof keys) ? keyb_keys : int(sizeof keys);
    for (int i = 0; ch && i < n; i++)
        if (keys[i] == ch) {
            key_found = ch;
            e->hot = true;
            finish_with(e, GS_ENTER);
            return;
        }
}

// Ends the edit with a result when the flag for the cursor keys is set.
static void exit_key(field *e, int result) {
    if (e->flags & GS_EXITKEYS)
        finish_with(e, result);
}

static void extended_key(field *e, int ext) {
    e->replace = false;
    unsigned char code = (unsigned char)ext;
    switch (code) {
    case SC_ALT_J:
        key_shell(e);
        break;
    case SC_F5:
        exit_key(e, GS_F5);
        break;
    case SC_F10:
        exit_key(e, GS_F10);
        break;
    case SC_HOME:
        key_home(e);
        break;
    case SC_UP:
        exit_key(e, GS_UP);
        break;
    case SC_LEFT:
        key_left(e);
        break;
    case SC_RIGHT:
        key_right(e);
        break;
    case SC_END:
        key_end(e);
        break;
    case SC_DOWN:
        exit_key(e, GS_DOWN);
        break;
    case SC_INSERT:
        key_insert(e);
        break;
    case SC_DELETE:
        key_delete(e);
        break;
    default:
        key_hot(e, code);
        break;
    }
}

// Acts on one key as a command.
static void command_key(field *e, int c, int ext) {
    switch (c) {
    case KEY_CODE_EXTENDED:
        extended_key(e, ext);
        break;
    case KEY_CODE_BACKSPACE:
        key_backspace(e);
        break;
    case KEY_CODE_TAB:
        exit_key(e, GS_DOWN);
        break;
    case KEY_CODE_ENTER:
        finish_with(e, GS_ENTER);
        break;
    case KEY_CODE_CTRL_P:
        e->literal = true;
        break;
    case KEY_CODE_ESCAPE:
        finish_with(e, GS_ESCAPE);
        break;
    default:
        enter_char(e, c);
        break;
    }
}

// Acts on one key, then puts the cursor back into its cell.
static void handle_key(field *e, int c, int ext) {
    // A key that does not go on with a UTF-8 character being typed ends it.
    if (e->seqlen && !continues_typed(e, c))
        flush_typed(e);
    if (filtered(e, c))
        return;
    if (e->literal) {
        e->literal = false;
        // An extended key has no character: a 0 would end the text there.
        if (c != KEY_CODE_EXTENDED)
            enter_char(e, c);
    } else {
        command_key(e, c, ext);
    }
    if (!e->done)
        place_cursor(e);
}

// The field after the edit: the text from its start in the empty attribute,
// blanks after it; the indicator cells stay as they are.
static void last_drawing(const field *e) {
    int n = e->len < e->width ? e->len : e->width;
    bool text = !(e->flags & GS_KEEPEND) || (e->flags & GS_SECRET);
    for (int i = 1; i <= e->width; i++) {
        if (i <= n && text)
            writechr(e->x + i - 1, e->y, face(e, i), e->eattr);
        else if (i > n)
            writechr(e->x + i - 1, e->y, ' ', e->eattr);
    }
}

int get_string(int x, int y, int maxlen, int width, char *buf, int flags, char tattr, char eattr,
               char iattr) {
    field e{};
    e.x = x;
    e.y = y;
    e.max = maxlen;
    e.width = width;
    e.flags = flags;
    e.tattr = tattr;
    e.eattr = eattr;
    e.iattr = iattr;
    start(&e, buf);
    while (!e.done) {
        int c, ext;
        read_key(&e, &c, &ext);
        handle_key(&e, c, ext);
    }
    // A hot key hands the next edit both the cursor cell and the scroll
    // offset; any other end makes the next one a fresh entry, from offset 0.
    key_xpos = e.hot ? e.cell : 0;
    key_xovr = e.hot ? e.off : 0;
    last_drawing(&e);
    nocursor();
    if (maxlen >= 0)
        memcpy(buf, e.text, size_t(e.bytes) + 1);
    gotoxy(1, 1);
    return e.result;
}
