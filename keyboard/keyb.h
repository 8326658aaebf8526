// keyb.h -- DOS-style keys from terminal bytes, and the one-line editor.
#pragma once

// The capital letters in keyboard-row order: an Alt letter's scan code
// minus its row's base is its index here.
extern char table[27];

// 1 when a byte of input comes within a tenth of a second (it stays unread).
int sk_kbhit();
// The next key code: a character, or 0 and then the scan code of an extended key.
int sk_getch();
// The next byte as it came, without any decoding.
int chr_in();

// Edits text in a field of a row; see keyb.cpp for the flags and results.
int get_string(int x, int y, int maxlen, int width, char *buf, int flags, char tattr, char eattr,
               char iattr);
