// fileops.cpp -- runs one of the file layer's copy and move functions, or the
// installer's way of putting a file in place, from the command line, for the
// benchmark to time beside cp and dd.
#include "files.h"
#include "replace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Tells how to call the program, and ends it.
static void usage(void) {
    fputs("usage: fileops copy SRC DST\n"
          "       fileops replace SRC DIR NAME\n"
          "       fileops make|delete FILE POS COUNT LENGTH\n",
          stderr);
    exit(2);
}

// Makes or removes room in a file with make_space or delete_space: 0 when
// the function says true.
static int space(const char *op, char **arg) {
    FILE *fp = fopen(arg[0], "r+b");
    if (!fp) {
        perror(arg[0]);
        return 1;
    }
    unsigned long pos = strtoul(arg[1], NULL, 0), count = strtoul(arg[2], NULL, 0),
                  length = strtoul(arg[3], NULL, 0);
    bool ok = strcmp(op, "make") == 0 ? make_space(fp, pos, count, length)
                                      : delete_space(fp, pos, count, length);
    if (fclose(fp) != 0)
        ok = false;
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "copy") == 0)
        return copyfile(argv[2], argv[3]) ? 0 : 1;
    // The copy the installer makes of the reader: written whole beside the
    // old one, synced, and renamed over it.
    if (argc == 5 && strcmp(argv[1], "replace") == 0)
        return replace_file(argv[2], argv[3], argv[4], 0755) == 0 ? 0 : 1;
    if (argc == 6 && (strcmp(argv[1], "make") == 0 || strcmp(argv[1], "delete") == 0))
        return space(argv[1], argv + 2);
    usage();
}
