// qml -- the demo stand-in of the Quillmate mail reader, as the demo installer unpacks it.
#include "outcheck.h"

#include <cstdio>
#include <unistd.h>

#include "version.h"

// Prints the command line summary.
static void usage(FILE *to) {
    fprintf(to, "usage: qml [-h]\n");
}

// Says what this program is; the demo has no mail to read.
static void greet() {
    printf("%s offline mail reader - demo stand-in.\n", QM_PRODUCT);
    printf("Installed by the Quillmate demo installer; the full reader is not part of the demo.\n");
}

// Pushes what is printed to standard output: 0, or 1 after reporting that it could not
// be written.
static int finish_output() {
    return output_written("qml") ? 0 : 1;
}

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "h")) != -1) {
        if (c == 'h') {
            usage(stdout);
            return finish_output();
        }
        usage(stderr);
        return 1;
    }
    greet();
    return finish_output();
}
