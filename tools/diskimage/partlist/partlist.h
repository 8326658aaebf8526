// partlist.h -- the partition lister as a function: the listing of an hdimage
// file or a raw disk on standard output.
#pragma once

// The whole tool on its command line: the exit status.
int partlist_main(int argc, char **argv);
