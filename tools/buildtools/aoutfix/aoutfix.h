// aoutfix.h -- the object header converter and the as86 source filter as
// functions, each giving its result instead of ending the program.
#pragma once

#include <cstdio>

// Fills a GNU a.out header from an ld86 output header: 0, or -1 (gnu left
// alone) when the magic, flags (0 or 0x10), CPU (0x10) or header-length
// bytes are not those of an ld86 i386 output.
int header_ld86out_to_gnuasout(const unsigned char *ld, unsigned char *gnu);

// Converts the ld86 object at path in place, its header and its symbol
// table into GNU's, turning its absolute symbols into external text ones
// when fixsyms is set: 0; -1 for a file refused (after a line saying why)
// or not written; the error number when it can't be opened (after perror).
int change_aout(const char *path, int fixsyms);

// Copies assembler source from in to out, expanding the .REPT blocks and the
// "!!!" line breaks: 0, or 1 after the filter's message on standard error.
int preprocess(FILE *in, FILE *out);

// The whole tool on its command line: the exit status.
int aoutfix_main(int argc, char **argv);
