// main.cpp -- the installer's entry point.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "install.h"

// Opens a closed standard descriptor on /dev/null, read-only: nothing the run
// opens takes its number, and what is written to it fails as it would have.
static void guard_standard_fds() {
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0) {
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

int main(int argc, char **argv) {
    guard_standard_fds();
    // With arguments it is a batch run (or help, or the version): no screen.
    if (argc > 1)
        return batch_command(argc, argv);
    std::string advice = terminfo_advice();
    if (!advice.empty()) {
        fputs(advice.c_str(), stdout);
        return exit_setup;
    }
    std::string refusal = terminal_refusal();
    if (!refusal.empty()) {
        fprintf(stderr, "%s\n", refusal.c_str());
        return exit_setup;
    }
    title_screen();
    return install_sequence(screen_frontend);
}
