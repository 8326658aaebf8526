// aoutfix.cpp -- the command line of aoutfix: converts an ld86 object's
// header, or filters as86 source with -E.
#include "aoutfix.h"
#include "filter.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

// Tells how to call the program: the status 1.
static int usage(void) {
    fputs("USAGE:\n\naoutfix objfile\n"
          "  if called like above, it converts the header of a ld86 output\n"
          "  to GNU-a.out format, so you can use it later with ld as a normal\n"
          "  linkable *.o object file. But you must only have *one* segment\n"
          "  (e.g. .text or .data, but not both).\n\naoutfix -E\n"
          "  if called like above, it preprocesses stdin to stdout to support some\n"
          "  features, the as86 normally does not support\n",
          stderr);
    return 1;
}

// Makes a pipe on fd hold a whole block, so that the filter and the program
// at the other end take turns once a block, not once every 64 KiB. A pipe
// that is larger already, or that the system won't widen, stays as it is.
static void widen_pipe(int fd, size_t size) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < (int)size)
        fcntl(fd, F_SETPIPE_SZ, (int)size);
#else
    (void)fd;
    (void)size;
#endif
}

// The command line: the converter on a file, or -E for the filter.
int aoutfix_main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    // only the first argument counts
    if (strcmp(argv[1], "-E") == 0) {
        // the filter reads and writes whole blocks of its own
        setvbuf(stdin, NULL, _IONBF, 0);
        setvbuf(stdout, NULL, _IONBF, 0);
        widen_pipe(0, IOBLOCK);
        widen_pipe(1, OBLOCK);
        return preprocess(stdin, stdout);
    }
    if (change_aout(argv[1], 1) != 0) {
        fputs("conv_aout: error on converting\n", stderr);
        return 1;
    }
    return 0;
}
