// main.cpp -- the installer's entry point.
#include "install.h"
#include "outcheck.h"

int main(int argc, char **argv) {
    int status = 1;
    if (argc > 1) {
        // With arguments it is a batch run (or help, or the version): no screen.
        status = batch_command(argc, argv);
    } else if (terminfo_present()) {
        title_screen();
        status = install_sequence(screen_frontend);
    }
    // a lost report line must never pass for a good run
    if (!output_written("install"))
        status = 1;
    return status;
}
