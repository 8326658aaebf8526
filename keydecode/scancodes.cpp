// scancodes.cpp -- the Alt letters in keyboard-row order, both ways.
#include "scancodes.h"

char table[27] = "QWERTYUIOPASDFGHJKLZXCVBNM";

// The three rows of letters: where each starts in table, how many letters it
// has, and the scan code of its first. The key decoder's fuzz model and the
// Alt cases of keyb_lnx_test.cpp restate these codes on purpose as bare
// numbers: change them together.
static const struct {
    int first, count, code;
} rows[] = {{0, 10, SC_ALT_Q}, {10, 9, SC_ALT_A}, {19, 7, SC_ALT_Z}};

int alt_scan(int ch) {
    if (ch >= '1' && ch <= '9')
        return ch - '1' + SC_ALT_1;
    if (ch == '0')
        return SC_ALT_0;
    for (const auto &r : rows)
        for (int i = 0; i < r.count; i++)
            if (ch == table[r.first + i] - 'A' + 'a')
                return r.code + i;
    return -1;
}

char alt_char(unsigned char code) {
    if (code >= SC_ALT_1 && code < SC_ALT_1 + 9)
        return char(code - SC_ALT_1 + '1');
    if (code == SC_ALT_0)
        return '0';
    for (const auto &r : rows)
        if (code >= r.code && code < r.code + r.count)
            return table[r.first + code - r.code];
    return 0;
}
