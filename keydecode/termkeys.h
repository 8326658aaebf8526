// termkeys.h -- the keys of real terminals: which key a whole control
// sequence (ESC [ ... or ESC O ...) stands for, as the PC keyboard gives it.
#pragma once

#include <string>

// One key: a character code, or the scan code that follows the 0 of an
// extended key.
struct term_key {
    int code;
    bool extended;
    bool reader_info; // Shift-F10, the reader-information key
};

// The key of one whole sequence: intro is '[' or 'O' (the byte after ESC),
// body the parameter and intermediate bytes, final the byte that ended it,
// or -1 when a byte that can't be part of a sequence cut it off.
term_key sequence_key(char intro, const std::string &body, int final);

// True when a '$' after body ends the sequence: rxvt's Shift form of a
// numbered key (ESC [ 3 $), where the grammar would wait for a final byte.
bool rxvt_ending(const std::string &body);
