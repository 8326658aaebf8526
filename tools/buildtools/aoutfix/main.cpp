// main.cpp -- aoutfix: converts ld86 object headers, or filters as86 source with -E.
#include "aoutfix.h"

int main(int argc, char **argv) {
    return aoutfix_main(argc, argv);
}
