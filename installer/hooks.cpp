// hooks.cpp -- upper-casing for the line editor and the reader-information hook.
#include "hooks.h"

#include <cctype>

char *strupr(char *text) {
    for (char *p = text; *p; p++)
        *p = char(toupper((unsigned char)*p));
    return text;
}

void reader_info() {}
