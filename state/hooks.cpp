// hooks.cpp -- upper-casing for the line editor and the reader-information hook.
#include "hooks.h"

// Letters a to z only, whatever the locale says of other bytes.
char *strupr(char *text) {
    for (char *p = text; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = char(*p - 'a' + 'A');
    return text;
}

// Weak, so that a test can put a counting hook in its place.
__attribute__((weak)) void reader_info() {}

void (*volatile ending_hook)() = nullptr;
