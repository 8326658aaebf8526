// charset.h -- the PC's characters as Unicode, for terminals that take UTF-8.
#pragma once

#include <cstdint>

// The code point of a PC character byte (code page 437), its symbols for the
// control bytes included; byte 0 shows as a blank.
uint32_t pc_unicode(unsigned char byte);

// The code point of a line-drawing character of curses' alternate character
// set, by its letter, as the Linux console shows it; 0 for a letter without one.
uint32_t acs_unicode(unsigned char letter);
