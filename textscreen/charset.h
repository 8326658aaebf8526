// charset.h -- the PC's characters as Unicode, for terminals that take UTF-8,
// and the UTF-8 characters typed there.
#pragma once

#include <cstdint>

// The code point of a PC character byte (code page 437), its symbols for the
// control bytes included; byte 0 shows as a blank.
uint32_t pc_unicode(unsigned char byte);

// The code point of a line-drawing character of curses' alternate character
// set, by its letter, as the Linux console shows it; 0 for a letter without one.
uint32_t acs_unicode(unsigned char letter);

// The UTF-8 character at the start of the n bytes at s: its length (2 to 4)
// with its code point in *code; 0 when the bytes begin one that is not
// complete yet; -1 when no multi-byte character starts there (an ASCII byte,
// or one that is not valid UTF-8: an overlong form, a surrogate, past U+10FFFF).
int utf8_scan(const unsigned char *s, int n, uint32_t *code);
