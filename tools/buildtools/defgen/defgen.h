// defgen.h -- the configuration header generator as functions: config.h on
// standard output from -DNAME[=VALUE] arguments.
#pragma once

// One run of the generator.
struct defgen_state {
    int defs;   // define lines written, the include guard's not counted
    int status; // the exit status so far: 1 once an argument was refused for good
};

// Writes the opening comment and the include guard.
void head();
// Writes the build machine and the build time as quoted strings.
void host_and_time(defgen_state *st);
// Writes the define line of one -DNAME[=VALUE] argument, or complains.
void do_arg(defgen_state *st, const char *arg);
// Closes the include guard and writes the count of defines.
void foot(const defgen_state *st);

// The whole tool on its command line: the exit status.
int defgen_main(int argc, char **argv);
