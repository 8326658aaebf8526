// main.cpp -- vbload: copies a video BIOS image into the video BIOS area of physical memory.
#include "vbload.h"

int main(int argc, char **argv) {
    // the mapped window lives as long as the program: its blocks stay reachable here
    static vbload_blocks keep;
    return vbload_main(&keep, argc, argv);
}
