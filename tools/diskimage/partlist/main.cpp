// main.cpp -- partlist: lists the partition table of an hdimage file or of a raw disk.
#include "partlist.h"

int main(int argc, char **argv) {
    return partlist_main(argc, argv);
}
