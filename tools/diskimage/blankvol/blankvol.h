// blankvol.h -- the blank image writer as a function: the header of an empty
// hdimage file on standard output.
#pragma once

// The whole tool on its command line: the exit status.
int blankvol_main(int argc, char **argv);
