// termkeys.h -- the keys of real terminals: which key a whole control
// sequence (ESC [ ... or ESC O ...) stands for, as the PC keyboard gives it.
#pragma once

#include <cstdint>

// One key: a character code, or the scan code that follows the 0 of an
// extended key.
struct term_key {
    int code;
    bool extended;
    bool reader_info; // Shift-F10, the reader-information key
};

// A control sequence as it is read, kept without its bytes: the numbers of
// its parameters (digits and ';'), and whether it held anything else.
struct key_seq {
    char intro;    // the byte after ESC: '[' or 'O'
    int length;    // parameter and intermediate bytes so far
    int numbers;   // how many numbers: one more than the ';'
    uint32_t n[2]; // the first two; a long one wraps around as 32-bit arithmetic does
    bool other;    // a byte other than a digit or ';', or a third number
    int final;     // the byte that ended it, or -1 when a byte that can't be
                   // part of a sequence cut it off
};

// A sequence after ESC intro with nothing read yet.
key_seq seq_start(char intro);
// Takes one parameter or intermediate byte into the sequence.
void seq_add(key_seq &s, int byte);
// True when a '$' now ends the sequence: rxvt's Shift form of a numbered
// key (ESC [ 3 $), where the grammar would wait for a final byte.
bool rxvt_ending(const key_seq &s);
// The key of one whole sequence.
term_key sequence_key(const key_seq &s);
