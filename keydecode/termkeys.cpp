// termkeys.cpp -- the keys of real terminals: which key a whole control
// sequence stands for, with xterm's and rxvt's modifiers, as PC scan codes.
#include "termkeys.h"

#include "scancodes.h"

// The tables of this file have a second model on purpose: the key decoder's
// fuzz target (fuzz/key_decoder.cpp) writes them again as bare scan codes,
// and installer/keys_test.cpp the keypad's characters, so that a slip in a
// row or a name here shows there. A key added or changed here changes there
// too; the README's recipe for adding a key lists every place.
namespace {

// The keys that terminals send sequences for, before any modifier.
enum base_key {
    K_UP,
    K_DOWN,
    K_LEFT,
    K_RIGHT,
    K_HOME,
    K_END,
    K_PGUP,
    K_PGDN,
    K_INSERT,
    K_DELETE,
    K_CENTRE, // the keypad's 5
    K_BACKTAB,
    K_F1, // F1 to F12 follow in order
    K_F11 = K_F1 + 10,
    K_F12,
};

// Modifiers as xterm counts them: its parameter m is 1 + the sum of these.
enum { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_META = 8 };

// A key's scan codes alone, with Shift, with Ctrl and with Alt, as the PC
// gives them. Shift leaves the cursor keys as they are.
struct pc_codes {
    int plain, shift, ctrl, alt;
};

const pc_codes cursor_codes[] = {
    {SC_UP, SC_UP, SC_CTRL_UP, SC_ALT_UP},
    {SC_DOWN, SC_DOWN, SC_CTRL_DOWN, SC_ALT_DOWN},
    {SC_LEFT, SC_LEFT, SC_CTRL_LEFT, SC_ALT_LEFT},
    {SC_RIGHT, SC_RIGHT, SC_CTRL_RIGHT, SC_ALT_RIGHT},
    {SC_HOME, SC_HOME, SC_CTRL_HOME, SC_ALT_HOME},
    {SC_END, SC_END, SC_CTRL_END, SC_ALT_END},
    {SC_PGUP, SC_PGUP, SC_CTRL_PGUP, SC_ALT_PGUP},
    {SC_PGDN, SC_PGDN, SC_CTRL_PGDN, SC_ALT_PGDN},
    {SC_INSERT, SC_INSERT, SC_CTRL_INSERT, SC_ALT_INSERT},
    {SC_DELETE, SC_DELETE, SC_CTRL_DELETE, SC_ALT_DELETE},
    {SC_CENTRE, SC_CENTRE, SC_CTRL_CENTRE, SC_UNKNOWN},
    {SC_SHIFT_TAB, SC_SHIFT_TAB, SC_UNKNOWN, SC_UNKNOWN},
};

// The codes of a key; F1 to F10 count on from their first codes.
pc_codes codes_of(int key) {
    if (key < K_F1)
        return cursor_codes[key];
    if (key == K_F11)
        return {SC_F11, SC_SHIFT_F11, SC_CTRL_F11, SC_ALT_F11};
    if (key == K_F12)
        return {SC_F12, SC_SHIFT_F12, SC_CTRL_F12, SC_ALT_F12};
    int i = key - K_F1;
    return {SC_F1 + i, SC_SHIFT_F1 + i, SC_CTRL_F1 + i, SC_ALT_F1 + i};
}

// The sequences that stand for a key by themselves: the bytes after ESC.
// Where a terminal's cursor keys are in application mode (what the terminal
// descriptions list) they send ESC O; in normal mode, ESC [. The ESC O rows
// of the cursor keys and of F1 to F4 also give the key of the modifier
// forms ESC [ 1 ; m X and ESC O m X.
const struct raw_key {
    const char *seq;
    int key, mods;
} raw_keys[] = {
    {"[A", K_UP, 0},            // the console, rxvt; xterm, VTE, Konsole, st, alacritty,
    {"[B", K_DOWN, 0},          // PuTTY, tmux and screen in normal cursor mode
    {"[C", K_RIGHT, 0},         //
    {"[D", K_LEFT, 0},          //
    {"[H", K_HOME, 0},          // xterm, VTE, Konsole, st, alacritty in normal cursor mode
    {"[F", K_END, 0},           //
    {"[E", K_CENTRE, 0},        // VTE
    {"[G", K_CENTRE, 0},        // the console
    {"[Z", K_BACKTAB, 0},       // Shift-Tab: all (the console also sends ESC Tab, Alt-Tab)
    {"OA", K_UP, 0},            // xterm, VTE, Konsole, st, alacritty, PuTTY, tmux,
    {"OB", K_DOWN, 0},          // screen in application cursor mode
    {"OC", K_RIGHT, 0},         //
    {"OD", K_LEFT, 0},          //
    {"OH", K_HOME, 0},          // xterm, VTE, Konsole, alacritty in application mode
    {"OF", K_END, 0},           //
    {"OE", K_CENTRE, 0},        // xterm, alacritty
    {"OP", K_F1, 0},            // F1 to F4: xterm, VTE, Konsole, st, alacritty, tmux,
    {"OQ", K_F1 + 1, 0},        // screen
    {"OR", K_F1 + 2, 0},        //
    {"OS", K_F1 + 3, 0},        //
    {"[a", K_UP, MOD_SHIFT},    // rxvt: Shift with the arrows
    {"[b", K_DOWN, MOD_SHIFT},  //
    {"[c", K_RIGHT, MOD_SHIFT}, //
    {"[d", K_LEFT, MOD_SHIFT},  //
    {"Oa", K_UP, MOD_CTRL},     // rxvt: Ctrl with the arrows
    {"Ob", K_DOWN, MOD_CTRL},   //
    {"Oc", K_RIGHT, MOD_CTRL},  //
    {"Od", K_LEFT, MOD_CTRL},   //
};

// The keypad in application mode (xterm, rxvt, PuTTY, alacritty): the
// characters on its keys.
const struct {
    char final;
    int code;
} keypad[] = {
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'},
    {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'}, {'j', '*'}, {'k', '+'},
    {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'X', '='}, {'M', KEY_CODE_ENTER},
};

// The keys of ESC [ n ~, with the Shift some terminals' higher numbers hold.
const struct number_row {
    uint32_t n;
    int key, mods;
} numbered[] = {
    {1, K_HOME, 0},   // the console, PuTTY, st, tmux, screen
    {2, K_INSERT, 0}, // all
    {3, K_DELETE, 0}, // all
    {4, K_END, 0},    // the console, PuTTY, st, tmux, screen
    {5, K_PGUP, 0},   // all
    {6, K_PGDN, 0},   // all
    {7, K_HOME, 0},   // rxvt
    {8, K_END, 0},    // rxvt
    {11, K_F1, 0},    // F1 to F4: PuTTY, rxvt
    {12, K_F1 + 1, 0},
    {13, K_F1 + 2, 0},
    {14, K_F1 + 3, 0},
    {15, K_F1 + 4, 0}, // F5: all but the console
    {17, K_F1 + 5, 0}, // F6 to F10: all
    {18, K_F1 + 6, 0},
    {19, K_F1 + 7, 0},
    {20, K_F1 + 8, 0},
    {21, K_F1 + 9, 0},
    {23, K_F11, 0}, // all
    {24, K_F12, 0},
    {25, K_F1 + 2, MOD_SHIFT}, // Shift-F3 to Shift-F10: the console, rxvt,
    {26, K_F1 + 3, MOD_SHIFT}, // PuTTY (their F13 to F20)
    {28, K_F1 + 4, MOD_SHIFT},
    {29, K_F1 + 5, MOD_SHIFT},
    {31, K_F1 + 6, MOD_SHIFT},
    {32, K_F1 + 7, MOD_SHIFT},
    {33, K_F1 + 8, MOD_SHIFT},
    {34, K_F1 + 9, MOD_SHIFT},
};

// rxvt's endings of ESC [ n: '$' Shift, '^' Ctrl, '@' Ctrl-Shift.
int rxvt_mods(int final) {
    switch (final) {
    case '$':
        return MOD_SHIFT;
    case '^':
        return MOD_CTRL;
    case '@':
        return MOD_CTRL | MOD_SHIFT;
    }
    return -1;
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
int xterm_mods(uint32_t m) {
    return m <= 1 ? 0 : int((m - 1) & 15);
}

term_key ext(int code) {
    return {code & 0xFF, true, false};
}

const term_key unknown = ext(SC_UNKNOWN);

// The scan code of a key with modifiers: Alt (or Meta) wins over Ctrl, and
// Ctrl over Shift, as on the PC.
term_key with_mods(int key, int mods) {
    pc_codes c = codes_of(key);
    int code = mods & (MOD_ALT | MOD_META) ? c.alt
               : mods & MOD_CTRL           ? c.ctrl
               : mods & MOD_SHIFT          ? c.shift
                                           : c.plain;
    return {code, true, code == SC_SHIFT_F10};
}

// The row of raw_keys for ESC intro final, or null.
const raw_key *raw_row(char intro, int final) {
    for (const auto &r : raw_keys)
        if (r.seq[0] == intro && r.seq[1] == final)
            return &r;
    return nullptr;
}

// The numbered key n, or null.
const number_row *numbered_row(uint32_t n) {
    for (const auto &r : numbered)
        if (r.n == n)
            return &r;
    return nullptr;
}

// ESC [ n and its ending: "~" (or anything else but rxvt's modifier endings,
// as the console's decoding always took it) gives key n; a number no
// terminal sends keeps the code (n - 56) modulo 256.
term_key number_key(uint32_t n, int final) {
    const number_row *row = numbered_row(n);
    int mods = rxvt_mods(final);
    if (mods < 0)
        return row ? with_mods(row->key, row->mods) : ext(int((n - 56) & 0xFF));
    return row ? with_mods(row->key, row->mods | mods) : unknown;
}

// The key of a sequence without parameters.
term_key plain_key(char intro, int final) {
    if (const raw_key *r = raw_row(intro, final))
        return with_mods(r->key, r->mods);
    if (intro == 'O') {
        for (const auto &k : keypad)
            if (k.final == final)
                return {k.code, false, false};
        return unknown;
    }
    // Any other final byte after ESC [ is itself the scan code.
    return final < 0 ? unknown : ext(final);
}

// xterm's modifier forms: ESC [ 1 ; m X, ESC O m X (Konsole) and ESC [ n ; m ~.
term_key modified_key(char intro, uint32_t n, uint32_t m, int final) {
    int mods = xterm_mods(m);
    if (final == '~' && intro == '[') {
        const number_row *row = numbered_row(n);
        return row ? with_mods(row->key, row->mods | mods) : unknown;
    }
    const raw_key *r = raw_row('O', final);
    if (!r || r->mods)
        return unknown;
    return with_mods(r->key, mods);
}

} // namespace

key_seq seq_start(char intro) {
    return {intro, 0, 1, {0, 0}, false, -1};
}

void seq_add(key_seq &s, int byte) {
    s.length++;
    if (byte == ';') {
        if (++s.numbers > 2)
            s.other = true;
    } else if (byte >= '0' && byte <= '9') {
        if (s.numbers <= 2)
            s.n[s.numbers - 1] = s.n[s.numbers - 1] * 10 + uint32_t(byte - '0');
    } else {
        s.other = true;
    }
}

bool rxvt_ending(const key_seq &s) {
    return s.length > 0 && s.numbers == 1 && !s.other;
}

term_key sequence_key(const key_seq &s) {
    if (s.length == 0)
        return plain_key(s.intro, s.final);
    if (s.other)
        return unknown;
    if (s.numbers == 2)
        return modified_key(s.intro, s.n[0], s.n[1], s.final);
    if (s.intro == '[')
        return number_key(s.n[0], s.final);
    // ESC O m X: Konsole's modifiers with F1 to F4, xterm's with the arrows.
    return modified_key(s.intro, 1, s.n[0], s.final);
}
