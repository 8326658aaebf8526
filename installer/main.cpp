// main.cpp -- the installer's entry point.
#include <cerrno>
#include <cstdio>

#include "install.h"

// Pushes the report line out: false, after saying so on standard error, when
// it could not be written, so that a lost report never passes for a good run.
static bool report_written() {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    if (errno == 0)
        errno = EIO;
    perror("install: error writing output");
    return false;
}

int main(int argc, char **argv) {
    int status = exit_setup;
    if (argc > 1) {
        // With arguments it is a batch run (or help, or the version): no screen.
        status = batch_command(argc, argv);
    } else if (terminfo_present()) {
        title_screen();
        status = install_sequence(screen_frontend);
    }
    if (!report_written())
        status = exit_setup;
    return status;
}
