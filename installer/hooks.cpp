// hooks.cpp -- upper-casing for the line editor and the reader-information hook.
#include "hooks.h"

#include <cctype>

char *strupr(char *text) {
    for (char *p = text; *p; p++)
        *p = char(toupper((unsigned char)*p));
    return text;
}

// Weak, so that a test can put a counting hook in its place.
__attribute__((weak)) void reader_info() {}
