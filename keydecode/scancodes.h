// scancodes.h -- the PC keyboard's scan codes, by name: the second code of
// an extended key, and the Alt letters in keyboard-row order.
#pragma once

// Key codes that come alone (the first and only code of a key).
enum {
    KEY_CODE_EXTENDED = 0, // an extended key: its scan code follows
    KEY_CODE_BACKSPACE = 8,
    KEY_CODE_TAB = 9,
    KEY_CODE_ENTER = 13,
    KEY_CODE_CTRL_P = 16, // the editor's "take the next key as it is"
    KEY_CODE_CTRL_X = 24, // the next key is an Alt combination
    KEY_CODE_ESCAPE = 27,
};

// Scan codes: what sk_getch returns after the 0 of an extended key. Codes
// above 127 arrive as the code minus 256.
enum {
    SC_CTRL_AT = 3, // Ctrl-@ (Ctrl-Space)
    SC_ALT_ESCAPE = 1,
    SC_ALT_BACKSPACE = 14,
    SC_SHIFT_TAB = 15,
    SC_ALT_Q = 16, // Alt-Q to Alt-P: 16 to 25
    SC_ALT_ENTER = 28,
    SC_ALT_A = 30, // Alt-A to Alt-L: 30 to 38
    SC_ALT_J = 36,
    SC_ALT_Z = 44, // Alt-Z to Alt-M: 44 to 50
    SC_F1 = 59,    // F1 to F10: 59 to 68
    SC_F5 = 63,
    SC_F10 = 68,
    SC_HOME = 71,
    SC_UP = 72,
    SC_PGUP = 73,
    SC_LEFT = 75,
    SC_CENTRE = 76, // the keypad's 5
    SC_RIGHT = 77,
    SC_END = 79,
    SC_DOWN = 80,
    SC_PGDN = 81,
    SC_INSERT = 82,
    SC_DELETE = 83,
    SC_SHIFT_F1 = 84,  // Shift-F1 to Shift-F10: 84 to 93
    SC_SHIFT_F10 = 93, // the reader-information key
    SC_CTRL_F1 = 94,   // Ctrl-F1 to Ctrl-F10: 94 to 103
    SC_ALT_F1 = 104,   // Alt-F1 to Alt-F10: 104 to 113
    SC_CTRL_LEFT = 115,
    SC_CTRL_RIGHT = 116,
    SC_CTRL_END = 117,
    SC_CTRL_PGDN = 118,
    SC_CTRL_HOME = 119,
    SC_ALT_1 = 120, // Alt-1 to Alt-9: 120 to 128
    SC_ALT_0 = 129,
    SC_CTRL_PGUP = 132,
    SC_F11 = 133,
    SC_F12 = 134,
    SC_SHIFT_F11 = 135,
    SC_SHIFT_F12 = 136,
    SC_CTRL_F11 = 137,
    SC_CTRL_F12 = 138,
    SC_ALT_F11 = 139,
    SC_ALT_F12 = 140,
    SC_CTRL_UP = 141,
    SC_CTRL_CENTRE = 143,
    SC_CTRL_INSERT = 146,
    SC_CTRL_DELETE = 147,
    SC_CTRL_DOWN = 145,
    SC_ALT_HOME = 151,
    SC_ALT_UP = 152,
    SC_ALT_PGUP = 153,
    SC_ALT_LEFT = 155,
    SC_ALT_RIGHT = 157,
    SC_ALT_END = 159,
    SC_ALT_DOWN = 160,
    SC_ALT_PGDN = 161,
    SC_ALT_INSERT = 162,
    SC_ALT_DELETE = 163,
    SC_ALT_TAB = 165,
    // A key the PC keyboard has no code for (a terminal's own keys, and
    // sequences nobody knows): an extended key that nothing acts on.
    SC_UNKNOWN = 254,
};

// The capital letters in keyboard-row order: the one table of the Alt
// letters, whose position gives each letter's scan code.
extern char table[27];

// The scan code of Alt with a lower-case letter or a digit, or -1 for any
// other byte.
int alt_scan(int ch);
// The capital letter or digit of an Alt scan code, or 0 for any other code.
char alt_char(unsigned char code);
