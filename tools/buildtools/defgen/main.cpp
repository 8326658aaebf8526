// main.cpp -- defgen: writes the emulator's build configuration header config.h.
#include "defgen.h"

int main(int argc, char **argv) {
    return defgen_main(argc, argv);
}
