// main.cpp -- the installer's entry point.
#include "install.h"

int main(int argc, char **argv) {
    // With arguments it is a batch run (or help, or the version): no screen.
    if (argc > 1)
        return batch_command(argc, argv);
    if (!terminfo_present())
        return 1;
    title_screen();
    return install_sequence(screen_frontend);
}
