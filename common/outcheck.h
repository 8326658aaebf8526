// outcheck.h -- the check that a program's standard output took everything it printed.
#pragma once

// Pushes standard output out. True when all of it was written; otherwise false,
// after "PROG: error writing output" in the perror form on standard error (the
// error of an output that failed without one reads as EIO), so that a cut
// output never passes for a whole one.
bool output_written(const char *prog);
