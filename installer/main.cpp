// main.cpp -- the installer's entry point.
#include <curses.h>

#include "install.h"
#include "keyb.h"
#include "screen.h"

int main() {
    if (!terminfo_present())
        return 1;
    title_screen();
    wait_key();
    endwin();
    return 0;
}
