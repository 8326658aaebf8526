// main.cpp -- the installer's entry point.
#include "install.h"
#include "outcheck.h"

int main(int argc, char **argv) {
    int status = exit_setup;
    if (argc > 1) {
        // With arguments it is a batch run (or help, or the version): no screen.
        status = batch_command(argc, argv);
    } else if (terminfo_present() && terminal_addressable()) {
        title_screen();
        status = install_sequence(screen_frontend);
    }
    // A lost report line must never pass for a good run.
    if (!output_written("install"))
        status = exit_setup;
    return status;
}
