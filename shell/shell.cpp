// shell.cpp -- hands the terminal to an external command or to the user's
// shell, and takes it back for the text screen afterwards.
#include "shell.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "screen.h"

// Attribute of the banner on top of the shell screen: yellow on black.
static const char banner_attr = 0x0E;

// The exit code of a status from system(): the command's own, 128 + the
// signal that ended it, or 255 when no shell could be started.
static int exit_code(int status) {
    if (status == -1)
        return 255;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
}

// Points standard output and error at /dev/null; the descriptors they had
// are kept in saved[] so that redirections made by our caller survive.
static void silence(int saved[2]) {
    fflush(stdout);
    fflush(stderr);
    saved[0] = dup(1);
    saved[1] = dup(2);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0)
        return;
    dup2(null, 1);
    dup2(null, 2);
    close(null);
}

// Gives standard output and error back their descriptors from silence().
static void unsilence(const int saved[2]) {
    for (int fd = 1; fd <= 2; fd++) {
        if (saved[fd - 1] < 0)
            continue;
        dup2(saved[fd - 1], fd);
        close(saved[fd - 1]);
    }
}

int swapexec(const char *program, const char *arguments, int quiet) {
    // A program that never started the screen (the installer's batch run)
    // has no terminal to hand over or take back: it may not even have one.
    bool screen = stdscr != nullptr;
    char first = 0, last = 0;
    if (screen) {
        getcursorsize(&first, &last);
        EndScreen();
    }
    int saved[2] = {-1, -1};
    if (quiet) {
        silence(saved);
    } else {
        if (screen)
            printf("\x1b[0m\x1b[%d;%dH", wherey, wherex);
        fflush(stdout);
    }
    // Built to its full length: a cut command line would run another command.
    std::string cmd = std::string(program) + " " + arguments;
    int status = system(cmd.c_str());
    if (quiet)
        unsilence(saved);
    if (screen)
        InitScreen();
    signal(SIGINT, SIG_IGN);
    if (screen)
        cursorsize(first, last);
    return exit_code(status);
}

// Writes the language record's shell banner on the top row; without a
// language record the row stays empty.
static void shell_banner() {
    if (!lang)
        return;
    char line[sizeof lang->shell_banner + 1];
    size_t n = 0;
    for (; n < sizeof lang->shell_banner && lang->shell_banner[n]; n++)
        line[n] = lang->shell_banner[n];
    line[n] = 0;
    cwritexy(1, 1, line, banner_attr);
}

void shell_dos() {
    const char *shell = getenv("SHELL");
    char first = 0, last = 0;
    getcursorsize(&first, &last);
    unsigned short sx = 0, sy = 0;
    char *block = nullptr;
    save_scr(&sx, &sy, &block);
    tclrscr();
    shell_banner();
    if (!shell)
        shell = "bash";
    gotoxy(1, 2);
    cursorsize(c_height - 3, c_height - 3);
    // The directory is held open rather than recorded by name: any length of
    // path comes back, and a directory named "~" is not read as the home.
    int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The banner and the cursor reach the terminal before it is handed over.
    wrefresh(stdscr);
    changed = 0;
    EndScreen();
    fputs("\x1b[0m", stdout);
    fflush(stdout);
    int status = system(shell);
    (void)status;
    InitScreen();
    if (cwd >= 0) {
        if (fchdir(cwd) != 0) {
            // Nothing more to try: the shell stays where it left us.
        }
        close(cwd);
    }
    cursorsize(first, last);
    old_scr(sx, sy, &block);
}
