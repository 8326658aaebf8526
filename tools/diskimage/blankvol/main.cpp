// main.cpp -- blankvol: writes the header of an empty hdimage file to standard output.
#include "blankvol.h"

int main(int argc, char **argv) {
    return blankvol_main(argc, argv);
}
