// main.cpp -- the installer's entry point.
#include "install.h"

int main() {
    if (!terminfo_present())
        return 1;
    title_screen();
    return install_sequence();
}
