// outcheck.cpp -- the check that a program's standard output took everything it printed.
#include "outcheck.h"

#include <cerrno>
#include <cstdio>

bool output_written(const char *prog) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    if (errno == 0)
        errno = EIO;
    int err = errno;
    char msg[256];
    snprintf(msg, sizeof msg, "%s: error writing output", prog);
    errno = err;
    perror(msg);
    return false;
}
